// An independent WebSocket client (the npm "ws" package) that speaks the
// phone protocol to a running server:
//   node tests/server/ws_client.mjs [port] [code] [host]
// It pairs with the right code, checks the board and ping/pong, runs an
// unknown button, then checks that a wrong code gets the refusal and a Close
// frame without status. Prints one line per step; exits 0 when all passed.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromWeb = createRequire(path.join(here, '..', '..', 'web', 'package.json'));
const WebSocket = requireFromWeb('ws');

const port = Number(process.argv[2] ?? 47321);
const code = process.argv[3] ?? '';
const host = process.argv[4] ?? '127.0.0.1';
const url = `ws://${host}:${port}/ws`;

let failures = 0;
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : `: ${detail}`}`);
  if (!ok) failures += 1;
}

// Keys of every object in byte order, as the server writes them.
function sortedEverywhere(value) {
  if (Array.isArray(value)) return value.every(sortedEverywhere);
  if (value === null || typeof value !== 'object') return true;
  const keys = Object.keys(value);
  const bytes = keys.map((k) => Buffer.from(k, 'utf8'));
  for (let i = 1; i < bytes.length; i += 1) {
    if (Buffer.compare(bytes[i - 1], bytes[i]) >= 0) return false;
  }
  return keys.every((k) => sortedEverywhere(value[k]));
}

// Opens a socket and gives a reader of its next text message or close.
function open() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    const queue = [];
    const waiters = [];
    const push = (item) => {
      const waiter = waiters.shift();
      if (waiter) waiter(item);
      else queue.push(item);
    };
    ws.on('message', (data, isBinary) => push({ kind: isBinary ? 'binary' : 'text', data: data.toString('utf8') }));
    ws.on('close', (closeCode, reason) => push({ kind: 'close', code: closeCode, reason: reason.toString() }));
    ws.on('error', (err) => push({ kind: 'error', error: err }));
    ws.on('open', () => resolve({
      ws,
      next: (ms = 5000) => new Promise((res) => {
        if (queue.length) return res(queue.shift());
        const waiter = (item) => { clearTimeout(timer); res(item); };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          res({ kind: 'timeout' });
        }, ms);
        waiters.push(waiter);
      }),
    }));
    ws.on('unexpected-response', (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
    ws.once('error', reject);
  });
}

async function pairedSession() {
  const phone = await open();
  check('no extension or subprotocol agreed', phone.ws.extensions === '' && phone.ws.protocol === '');
  phone.ws.send(JSON.stringify({ type: 'hello', code }));
  const first = await phone.next();
  let board = null;
  try { board = JSON.parse(first.data); } catch { /* checked below */ }
  check('first message is the board', first.kind === 'text' && board?.type === 'config', JSON.stringify(first).slice(0, 200));
  check('board text begins with "config" and ends with "type"',
    first.data?.startsWith('{"config":') && first.data?.endsWith('"type":"config"}'));
  check('keys sorted at every level', board !== null && sortedEverywhere(board));
  check('board is compact', first.data === JSON.stringify(board));

  phone.ws.send(JSON.stringify({ type: 'ping' }));
  const pong = await phone.next();
  check('ping answered with pong', pong.kind === 'text' && pong.data === '{"type":"pong"}', JSON.stringify(pong));

  const pinged = new Promise((res) => phone.ws.once('pong', (data) => res(data.toString())));
  phone.ws.ping('probe');
  check('protocol ping answered by the layer', (await pinged) === 'probe');

  const id = 'no-such-button \u3042';
  phone.ws.send(JSON.stringify({ type: 'run', buttonId: id }));
  const result = await phone.next(10000);
  check('run of an unknown id answered',
    result.kind === 'text' &&
      result.data === JSON.stringify({ buttonId: id, error: 'ボタンが見つかりません', ok: false, type: 'result' }),
    JSON.stringify(result));

  phone.ws.send(JSON.stringify({ type: 'hello', code: 'again' }));
  check('second hello gets no answer', (await phone.next(300)).kind === 'timeout');

  phone.ws.close();
  const closed = await phone.next();
  // The layer answers the phone's Close frame; its status is the layer's own.
  check('closing handshake completes', closed.kind === 'close', JSON.stringify(closed));
}

async function wrongCode() {
  const phone = await open();
  phone.ws.send(JSON.stringify({ type: 'hello', code: `${code}x` }));
  const refusal = await phone.next();
  check('wrong code refused',
    refusal.kind === 'text' && refusal.data === '{"message":"ペアリングコードが違います","type":"error"}',
    JSON.stringify(refusal));
  const closed = await phone.next();
  // 1005: the Close frame carried no status code.
  check('then a Close frame without status', closed.kind === 'close' && closed.code === 1005, JSON.stringify(closed));
}

try {
  await pairedSession();
  await wrongCode();
} catch (err) {
  check('connection', false, String(err));
}
process.exit(failures === 0 ? 0 : 1);
