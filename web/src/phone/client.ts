import type { Config } from '../lib/types';

export const REMOTE_PORT = 47321;
export const RESULT_TIMEOUT_MS = 8000;
export const PING_INTERVAL_MS = 15000;
export const RECONNECT_DELAY_MS = 2000;
export const NO_ANSWER = 'Mac から返事がありません';
export const STORAGE_KEY = 'quorrel.remote';

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

export interface ClientTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/**
 * idle: not connecting. connecting: the first try for an address. connected: the
 * board arrived. reconnecting: the board was here and the connection dropped.
 * unreachable: the board never arrived from this address; retrying every 2 s.
 * refused: the desktop turned the phone away.
 */
export type PhoneStatus = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'unreachable' | 'refused';

export interface PhoneState {
  status: PhoneStatus;
  config: Config | null;
  /** The desktop's own words when it turned the phone away; no reconnect follows. */
  message: string | null;
}

export interface RunResult {
  buttonId: string;
  ok: boolean;
  error: string | null;
}

export interface Address {
  host: string;
  port: number;
}

const OPEN = 1;

export function parseAddress(text: string): Address | string {
  let t = text.trim().replace(/^(wss?|https?):\/\//i, '');
  const slash = t.indexOf('/');
  if (slash >= 0) t = t.slice(0, slash);
  if (!t) return 'コンピュータのアドレスを入れてください';
  let host = t;
  let portText: string | null = null;
  const bracketed = /^\[([^\]]+)\](?::(.*))?$/.exec(t);
  if (bracketed) {
    host = bracketed[1];
    portText = bracketed[2] ?? null;
  } else if (t.split(':').length === 2) {
    [host, portText] = t.split(':');
  }
  if (!host || /\s/.test(host)) return 'アドレスが正しくありません';
  let port = REMOTE_PORT;
  if (portText !== null) {
    if (!/^\d{1,5}$/.test(portText) || +portText < 1 || +portText > 65535) return 'ポート番号が正しくありません';
    port = +portText;
  }
  return { host, port };
}

export function isPairingCode(code: string): boolean {
  return /^[0-9]{6}$/.test(code);
}

export function socketUrl({ host, port }: Address): string {
  const h = host.includes(':') ? `[${host}]` : host;
  return `ws://${h}:${port}/ws`;
}

/**
 * The phone's side of the remote protocol: hello on open, the board from "config"
 * messages, one 8-second wait per press, a ping every 15 s, and a reconnect 2 s after
 * any close that did not follow an "error" message.
 */
export class PhoneClient {
  private socket: SocketLike | null = null;
  private generation = 0;
  private address: Address | null = null;
  private code = '';
  private pingTimer: unknown = null;
  private reconnectTimer: unknown = null;
  private refusal: string | null = null;
  private readonly waits = new Map<string, unknown>();
  state: PhoneState = { status: 'idle', config: null, message: null };

  constructor(
    private readonly openSocket: SocketFactory,
    private readonly onState: (state: PhoneState) => void,
    private readonly onResult: (result: RunResult) => void,
    private readonly timers: ClientTimers = globalThis as unknown as ClientTimers,
  ) {}

  connect(address: Address, code: string): void {
    this.stop();
    this.address = address;
    this.code = code;
    this.state = { status: 'connecting', config: null, message: null };
    this.emit();
    this.open();
  }

  /** Ends the connection for good (the user leaves the board). */
  disconnect(): void {
    this.stop();
    this.state = { status: 'idle', config: null, message: null };
    this.emit();
  }

  get connected(): boolean {
    return this.socket?.readyState === OPEN && this.state.status === 'connected';
  }

  /** Sends a press; false when there is no open connection to send it on. */
  run(buttonId: string): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return false;
    socket.send(JSON.stringify({ type: 'run', buttonId }));
    const old = this.waits.get(buttonId);
    if (old !== undefined) this.timers.clearTimeout(old);
    this.waits.set(
      buttonId,
      this.timers.setTimeout(() => {
        this.waits.delete(buttonId);
        this.onResult({ buttonId, ok: false, error: NO_ANSWER });
      }, RESULT_TIMEOUT_MS),
    );
    return true;
  }

  private stop(): void {
    this.generation++;
    this.clearPing();
    if (this.reconnectTimer !== null) this.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    for (const t of this.waits.values()) this.timers.clearTimeout(t);
    this.waits.clear();
    this.refusal = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
  }

  private open(): void {
    if (!this.address) return;
    const gen = this.generation;
    let socket: SocketLike;
    try {
      socket = this.openSocket(socketUrl(this.address));
    } catch {
      this.closed(gen);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (gen !== this.generation) return;
      socket.send(JSON.stringify({ type: 'hello', code: this.code }));
      this.clearPing();
      this.pingTimer = this.timers.setInterval(() => {
        if (socket.readyState === OPEN) socket.send(JSON.stringify({ type: 'ping' }));
      }, PING_INTERVAL_MS);
    };
    socket.onmessage = (ev) => {
      if (gen === this.generation) this.message(socket, ev.data);
    };
    socket.onclose = () => this.closed(gen);
    // An error is always followed by a close event, which does the work.
    socket.onerror = () => {};
  }

  private message(socket: SocketLike, data: unknown): void {
    if (typeof data !== 'string') return;
    let msg: unknown;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    const m = msg as Record<string, unknown>;
    switch (m.type) {
      case 'config':
        if (m.config && typeof m.config === 'object') {
          this.state = { status: 'connected', config: m.config as Config, message: null };
          this.emit();
        }
        break;
      case 'result': {
        const buttonId = typeof m.buttonId === 'string' ? m.buttonId : null;
        if (buttonId === null) break;
        const wait = this.waits.get(buttonId);
        if (wait === undefined) break; // given up on already
        this.timers.clearTimeout(wait);
        this.waits.delete(buttonId);
        const ok = m.ok === true;
        this.onResult({ buttonId, ok, error: ok ? null : typeof m.error === 'string' ? m.error : null });
        break;
      }
      case 'error':
        this.refusal = typeof m.message === 'string' ? m.message : '';
        // The desktop closes right after; closing here too makes sure no reconnect waits on it.
        try {
          socket.close();
        } catch {
          // ignore
        }
        break;
      default:
        break; // "pong" and anything unknown
    }
  }

  private closed(gen: number): void {
    if (gen !== this.generation) return;
    this.generation++;
    this.clearPing();
    this.socket = null;
    const config = this.state.config;
    if (this.refusal !== null) {
      this.state = { status: 'refused', config, message: this.refusal };
      this.emit();
      return;
    }
    // A desktop that never sent its board was not reached at all: say so, and
    // keep saying it through the retries rather than flickering.
    const reached = config !== null;
    this.state = { status: reached ? 'reconnecting' : 'unreachable', config, message: null };
    this.emit();
    const next = this.generation;
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = null;
      if (next !== this.generation) return;
      if (reached) {
        this.state = { ...this.state, status: 'connecting' };
        this.emit();
      }
      this.open();
    }, RECONNECT_DELAY_MS);
  }

  private clearPing(): void {
    if (this.pingTimer !== null) this.timers.clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private emit(): void {
    this.onState(this.state);
  }
}

export interface SavedConnection {
  host: string;
  code: string;
}

export function loadSavedConnection(storage: Pick<Storage, 'getItem'> = localStorage): SavedConnection | null {
  try {
    const raw = storage.getItem(STORAGE_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw) as Partial<SavedConnection>;
    if (typeof v.host === 'string' && typeof v.code === 'string') return { host: v.host, code: v.code };
  } catch {
    // unreadable: start with an empty form
  }
  return null;
}

export function saveConnection(conn: SavedConnection, storage: Pick<Storage, 'setItem'> = localStorage): void {
  try {
    storage.setItem(STORAGE_KEY, JSON.stringify(conn));
  } catch {
    // storage full or disabled: the form still works for this visit
  }
}
