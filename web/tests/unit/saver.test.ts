import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Saver, testPress, type SaveOutcome } from '../../src/lib/saver';
import type { Config } from '../../src/lib/types';

const board = (version: number): Config => ({
  version,
  grid: { rows: 1, cols: 1 },
  pages: [],
  settings: { toggleHotkey: '', alwaysOnTop: true, theme: 'system', remote: { enabled: false, code: '000000' } },
});

describe('Saver', () => {
  let log: string[];
  let outcomes: SaveOutcome[];
  let fail: string | null;
  let saver: Saver;

  beforeEach(() => {
    vi.useFakeTimers();
    log = [];
    outcomes = [];
    fail = null;
    saver = new Saver(
      async (c) => {
        log.push(`save ${c.version}`);
        if (fail) throw fail;
      },
      (o) => outcomes.push(o),
    );
  });
  afterEach(() => vi.useRealTimers());

  it('saves once, 300 ms after the last change, with the newest board', async () => {
    saver.schedule(board(1));
    await vi.advanceTimersByTimeAsync(200);
    saver.schedule(board(2));
    await vi.advanceTimersByTimeAsync(299);
    expect(log).toEqual([]);
    expect(saver.pending).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['save 2']);
    expect(outcomes).toEqual([{ ok: true }]);
    expect(saver.pending).toBe(false);
  });

  it('reports a failed save with its text', async () => {
    fail = 'Permission denied (os error 13)';
    saver.schedule(board(1));
    await vi.advanceTimersByTimeAsync(300);
    expect(outcomes).toEqual([{ ok: false, error: 'Permission denied (os error 13)' }]);
  });

  it('flush cancels the wait and resolves when the save has finished, failed or not', async () => {
    saver.schedule(board(3));
    fail = 'disk full';
    const flushed = await saver.flush();
    expect(flushed).toEqual({ ok: false, error: 'disk full' });
    expect(log).toEqual(['save 3']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(['save 3']);
  });

  it('flush with nothing waiting saves nothing', async () => {
    expect(await saver.flush()).toEqual({ ok: true });
    expect(log).toEqual([]);
  });

  it('test press: saves at once, then presses; a failed save means no press', async () => {
    saver.schedule(board(4));
    const run = vi.fn(async () => {
      log.push('run');
    });
    await testPress(saver, board(5), run);
    expect(log).toEqual(['save 5', 'run']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(['save 5', 'run']);

    fail = 'read-only';
    const outcome = await testPress(saver, board(6), run);
    expect(outcome).toEqual({ ok: false, error: 'read-only' });
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('runs saves in order even when one is slow', async () => {
    const done: number[] = [];
    const slow = new Saver(
      (c) => new Promise((r) => setTimeout(() => (done.push(c.version), r(null)), c.version === 1 ? 500 : 10)),
      () => {},
    );
    void slow.saveNow(board(1));
    void slow.saveNow(board(2));
    await vi.advanceTimersByTimeAsync(600);
    expect(done).toEqual([1, 2]);
  });
});
