import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NO_ANSWER,
  PhoneClient,
  isPairingCode,
  loadSavedConnection,
  parseAddress,
  saveConnection,
  socketUrl,
  type PhoneState,
  type RunResult,
  type SocketLike,
} from '../../src/phone/client';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: unknown[] = [];
  closedByClient = false;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.closedByClient = true;
  }
  // what the server side does
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(msg: unknown) {
    this.onmessage?.({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

const BOARD = { version: 1, grid: { rows: 1, cols: 1 }, pages: [], settings: { toggleHotkey: '', alwaysOnTop: true, theme: 'dark', remote: { enabled: true, code: '123456' } } };

describe('PhoneClient', () => {
  let sockets: FakeSocket[];
  let states: PhoneState[];
  let results: RunResult[];
  let client: PhoneClient;
  const last = () => sockets[sockets.length - 1];

  beforeEach(() => {
    vi.useFakeTimers();
    sockets = [];
    states = [];
    results = [];
    client = new PhoneClient(
      (url) => {
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      },
      (s) => states.push(s),
      (r) => results.push(r),
    );
  });
  afterEach(() => vi.useRealTimers());

  const pair = () => {
    client.connect({ host: '192.168.0.10', port: 47321 }, '012345');
    last().open();
    last().receive({ config: BOARD, type: 'config' });
  };

  it('says hello on open and shows the board from the config message', () => {
    client.connect({ host: '192.168.0.10', port: 47321 }, '012345');
    expect(last().url).toBe('ws://192.168.0.10:47321/ws');
    expect(states.at(-1)?.status).toBe('connecting');
    last().open();
    expect(last().sent).toEqual([{ type: 'hello', code: '012345' }]);
    last().receive({ config: BOARD, type: 'config' });
    expect(states.at(-1)).toEqual({ status: 'connected', config: BOARD, message: null });
    expect(client.connected).toBe(true);
  });

  it('pings every 15 s while open and ignores pong', () => {
    pair();
    vi.advanceTimersByTime(14_999);
    expect(last().sent).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(last().sent.at(-1)).toEqual({ type: 'ping' });
    last().receive({ type: 'pong' });
    vi.advanceTimersByTime(15_000);
    expect(last().sent.filter((m) => (m as { type: string }).type === 'ping')).toHaveLength(2);
    expect(states.at(-1)?.status).toBe('connected');
  });

  it('answers a press with its result, and gives up after 8 s', () => {
    pair();
    expect(client.run('b1')).toBe(true);
    expect(last().sent.at(-1)).toEqual({ type: 'run', buttonId: 'b1' });
    last().receive({ buttonId: 'b1', error: null, ok: true, type: 'result' });
    expect(results).toEqual([{ buttonId: 'b1', ok: true, error: null }]);

    client.run('b2');
    last().receive({ buttonId: 'b2', error: 'PERMISSION: キー操作の許可がありません', ok: false, type: 'result' });
    expect(results.at(-1)).toEqual({ buttonId: 'b2', ok: false, error: 'PERMISSION: キー操作の許可がありません' });

    client.run('b3');
    vi.advanceTimersByTime(7_999);
    expect(results).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(results.at(-1)).toEqual({ buttonId: 'b3', ok: false, error: NO_ANSWER });
    last().receive({ buttonId: 'b3', error: null, ok: true, type: 'result' });
    expect(results).toHaveLength(3); // a late result is ignored
  });

  it('sends no press while the socket is not open', () => {
    client.connect({ host: 'h', port: 1 }, '000000');
    expect(client.run('b1')).toBe(false);
    expect(last().sent).toEqual([]);
  });

  it('reconnects 2 s after a close and says hello again', () => {
    pair();
    last().drop();
    expect(states.at(-1)).toMatchObject({ status: 'reconnecting', config: BOARD });
    vi.advanceTimersByTime(1_999);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().sent).toEqual([{ type: 'hello', code: '012345' }]);
  });

  it('a desktop never reached is unreachable, not reconnecting, through every retry; its board ends that', () => {
    client.connect({ host: '192.168.0.99', port: 47321 }, '012345');
    last().drop(); // refused: nothing listens there
    expect(states.at(-1)).toEqual({ status: 'unreachable', config: null, message: null });
    for (let attempt = 2; attempt <= 4; attempt++) {
      vi.advanceTimersByTime(1_999);
      expect(sockets).toHaveLength(attempt - 1);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(attempt);
      expect(states.map((s) => s.status).slice(1)).not.toContain('connecting');
      last().drop();
    }
    // A socket that opened but closed before any board is still a desktop not reached.
    vi.advanceTimersByTime(2_000);
    last().open();
    last().drop();
    expect(states.at(-1)?.status).toBe('unreachable');
    vi.advanceTimersByTime(2_000);
    last().open();
    last().receive({ config: BOARD, type: 'config' });
    expect(states.at(-1)).toEqual({ status: 'connected', config: BOARD, message: null });
    last().drop();
    expect(states.at(-1)).toMatchObject({ status: 'reconnecting', config: BOARD });
  });

  it('stops retrying an unreachable address once the user stops or connects elsewhere', () => {
    client.connect({ host: '192.168.0.99', port: 47321 }, '012345');
    last().drop();
    client.disconnect();
    expect(states.at(-1)?.status).toBe('idle');
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);

    client.connect({ host: '192.168.0.99', port: 47321 }, '012345');
    last().drop();
    client.connect({ host: '192.168.0.10', port: 47321 }, '012345');
    expect(states.at(-1)?.status).toBe('connecting');
    vi.advanceTimersByTime(10_000);
    expect(sockets.map((s) => s.url)).toEqual(['ws://192.168.0.99:47321/ws', 'ws://192.168.0.99:47321/ws', 'ws://192.168.0.10:47321/ws']);
  });

  it('after an error message and the close it shows the message and stays away', () => {
    client.connect({ host: '192.168.0.10', port: 47321 }, '999999');
    last().open();
    last().receive({ message: 'ペアリングコードが違います', type: 'error' });
    last().drop();
    expect(states.at(-1)).toEqual({ status: 'refused', config: null, message: 'ペアリングコードが違います' });
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });

  it('stops pinging and reconnecting once disconnected by the user', () => {
    pair();
    client.disconnect();
    expect(last().closedByClient).toBe(true);
    expect(states.at(-1)?.status).toBe('idle');
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(last().sent).toHaveLength(1);
  });

  it('ignores malformed messages', () => {
    pair();
    last().receive('not json');
    last().receive('[1,2]');
    last().receive({ type: 'config' });
    expect(states.at(-1)).toEqual({ status: 'connected', config: BOARD, message: null });
  });
});

describe('address and code', () => {
  it.each([
    ['192.168.0.10', { host: '192.168.0.10', port: 47321 }],
    ['  192.168.0.10:5000 ', { host: '192.168.0.10', port: 5000 }],
    ['ws://my-mac.local:47321/ws', { host: 'my-mac.local', port: 47321 }],
    ['[fe80::1]:47000', { host: 'fe80::1', port: 47000 }],
    ['fe80::1', { host: 'fe80::1', port: 47321 }],
    ['', 'コンピュータのアドレスを入れてください'],
    ['host:99999', 'ポート番号が正しくありません'],
    ['host:abc', 'ポート番号が正しくありません'],
  ])('parses %j', (text, expected) => {
    expect(parseAddress(text)).toEqual(expected);
  });

  it('writes IPv6 hosts in brackets', () => {
    expect(socketUrl({ host: 'fe80::1', port: 47321 })).toBe('ws://[fe80::1]:47321/ws');
  });

  it.each([
    ['123456', true],
    ['000000', true],
    ['12345', false],
    ['1234567', false],
    ['12a456', false],
    ['１２３４５６', false],
  ])('code %s is valid: %s', (code, ok) => {
    expect(isPairingCode(code)).toBe(ok);
  });

  it('keeps the connection under quorrel.remote and survives junk there', () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    saveConnection({ host: '192.168.0.10', code: '123456' }, storage);
    expect(JSON.parse(store.get('quorrel.remote')!)).toEqual({ host: '192.168.0.10', code: '123456' });
    expect(loadSavedConnection(storage)).toEqual({ host: '192.168.0.10', code: '123456' });
    store.set('quorrel.remote', '{broken');
    expect(loadSavedConnection(storage)).toBeNull();
  });
});
