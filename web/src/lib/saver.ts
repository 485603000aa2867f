import type { Config } from './types';

export const SAVE_DELAY_MS = 300;

export interface SaverTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type SaveOutcome = { ok: true } | { ok: false; error: string };

/**
 * Saves the board 300 ms after the last change. Saves run one after another in the
 * order they were asked for, so an older board never lands after a newer one.
 */
export class Saver {
  private timer: unknown = null;
  private latest: Config | null = null;
  private chain: Promise<SaveOutcome> = Promise.resolve({ ok: true });

  constructor(
    private readonly save: (config: Config) => Promise<unknown>,
    private readonly report: (outcome: SaveOutcome) => void,
    private readonly timers: SaverTimers = globalThis as unknown as SaverTimers,
    private readonly delayMs: number = SAVE_DELAY_MS,
  ) {}

  /** Every change restarts the wait. */
  schedule(config: Config): void {
    this.latest = config;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.saveLatest();
    }, this.delayMs);
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  /** Cancels a running wait and saves at once; otherwise waits for a save under way. */
  async flush(): Promise<SaveOutcome> {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
      return this.saveLatest();
    }
    return this.chain;
  }

  /** Cancels any wait and saves the given board now (the editor's test press). */
  saveNow(config: Config): Promise<SaveOutcome> {
    this.latest = config;
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
    return this.saveLatest();
  }

  private saveLatest(): Promise<SaveOutcome> {
    const config = this.latest;
    if (!config) return this.chain;
    const next = this.chain.then(async (): Promise<SaveOutcome> => {
      try {
        await this.save(config);
        return { ok: true };
      } catch (err) {
        return { ok: false, error: errorText(err) };
      }
    });
    this.chain = next.then((outcome) => {
      this.report(outcome);
      return outcome;
    });
    return this.chain;
  }
}

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

/** The editor's test press: save at once, then press only if the save went through. */
export async function testPress(
  saver: Saver,
  config: Config,
  run: () => Promise<void>,
): Promise<SaveOutcome> {
  const saved = await saver.saveNow(config);
  if (saved.ok) await run();
  return saved;
}
