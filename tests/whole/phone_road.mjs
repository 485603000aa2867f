// Drives the real program's remote server on port 47321 with two clients
// that this project did not write: the "ws" package and Chromium's own
// WebSocket inside the page's phone build.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, '../../web');
const require = createRequire(path.join(webDir, 'package.json'));
const WebSocket = require('ws');
const { serve, launchBrowser } = await import(path.join(webDir, 'tests/page/harness.mjs'));

const URL_WS = 'ws://127.0.0.1:47321/ws';

// A client that keeps every message and every close.
function connect() {
  const ws = new WebSocket(URL_WS);
  const messages = [];
  const waiters = [];
  let closed = null;
  ws.on('message', (data, isBinary) => {
    assert.equal(isBinary, false);
    messages.push(String(data));
    waiters.splice(0).forEach((w) => w());
  });
  ws.on('close', (code, reason) => {
    closed = { code, reason: String(reason) };
    waiters.splice(0).forEach((w) => w());
  });
  const until = async (pred, what) => {
    const deadline = Date.now() + 10000;
    while (!pred()) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => {
        waiters.push(r);
        setTimeout(r, 200);
      });
    }
  };
  return {
    ws,
    messages,
    get closed() {
      return closed;
    },
    opened: new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    }),
    async next(n) {
      await until(() => messages.length >= n, `message ${n}`);
      return JSON.parse(messages[n - 1]);
    },
    async closedNow() {
      await until(() => closed !== null, 'close');
      return closed;
    },
  };
}

// Keys sorted at every level, as the server writes every message.
function assertSorted(text) {
  const check = (v) => {
    if (Array.isArray(v)) return v.forEach(check);
    if (v && typeof v === 'object') {
      const keys = Object.keys(v);
      assert.deepEqual(keys, [...keys].sort(), `keys out of order in ${text.slice(0, 80)}`);
      keys.forEach((k) => check(v[k]));
    }
  };
  check(JSON.parse(text));
}

// 1. A wrong code: an error message, then a close without status code.
{
  const c = connect();
  await c.opened;
  c.ws.send(JSON.stringify({ type: 'hello', code: '000000' }));
  const msg = await c.next(1);
  assert.deepEqual(msg, { message: 'ペアリングコードが違います', type: 'error' });
  const closed = await c.closedNow();
  assert.equal(closed.code, 1005, 'close frame without status code');
  console.log('ok: a wrong code is refused and the socket closed');
}

// 2. The right code with white space around it: the board, then presses.
{
  const c = connect();
  await c.opened;
  c.ws.send(JSON.stringify({ code: ' 123456\n', type: 'hello' }));
  const first = await c.next(1);
  assert.equal(first.type, 'config');
  assertSorted(c.messages[0]);
  assert.ok(c.messages[0].startsWith('{"config":{"grid":{"cols":3,"rows":2},"pages":['));
  const onDisk = JSON.parse(fs.readFileSync(process.env.CONFIG_FILE, 'utf8'));
  assert.deepEqual(first.config, onDisk);
  console.log('ok: pairing gives the board as stored');

  c.ws.send(JSON.stringify({ type: 'ping' }));
  assert.deepEqual(await c.next(2), { type: 'pong' });

  c.ws.send(JSON.stringify({ type: 'run', buttonId: 'nope' }));
  assert.deepEqual(await c.next(3), { buttonId: 'nope', error: 'ボタンが見つかりません', ok: false, type: 'result' });
  c.ws.send(JSON.stringify({ buttonId: 'n1', type: 'run' }));
  assert.deepEqual(await c.next(4), { buttonId: 'n1', error: 'このボタンにはまだアクションがありません', ok: false, type: 'result' });
  c.ws.send(JSON.stringify({ type: 'run', buttonId: 'o1' }));
  assert.deepEqual(await c.next(5), { buttonId: 'o1', error: null, ok: true, type: 'result' });
  c.messages.slice(1).forEach(assertSorted);
  console.log('ok: ping, presses of an unknown id, an empty button and an open button');
  c.ws.close();
}

// 3. The phone build of the page in Chromium pairs and presses the text button.
{
  const server = await serve(process.env.PHONE_PAGE ?? path.join(webDir, 'dist-phone'));
  const chrome = await launchBrowser();
  try {
    const context = await chrome.browser.newContext({ viewport: { width: 390, height: 640 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(server.url);
    await page.getByLabel('アドレス').fill('127.0.0.1');
    await page.getByLabel('ペアリングコード').fill('123456');
    await page.getByRole('button', { name: '接続' }).click();
    const button = page.locator('[data-button-id="t1"]');
    await button.waitFor({ timeout: 15000 });
    if (process.env.SCREENSHOTS) {
      fs.mkdirSync(process.env.SCREENSHOTS, { recursive: true });
      await page.screenshot({ path: path.join(process.env.SCREENSHOTS, 'phone-real-server.png') });
    }
    await button.click();
    await page.waitForSelector('[data-button-id="t1"][data-flash="ok"]', { timeout: 10000 });
    assert.deepEqual(errors, []);
    console.log('ok: the phone build pairs with the real program and presses a text button');
  } finally {
    await chrome.close();
    await server.close();
  }
}
