import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { WebSocketServer } from 'ws';
import { WEB_DIR, defaultBoard, launchBrowser, openPage, screenshot, serve } from './harness.mjs';

let server;
let chrome;
let wss;
let port;
const sessions = [];
let behaviour;

before(async () => {
  server = await serve(path.join(WEB_DIR, 'dist'));
  chrome = await launchBrowser();
  wss = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/ws' });
  await new Promise((r) => wss.on('listening', r));
  port = wss.address().port;
  // A stand-in for the desktop's remote server, speaking the same messages.
  wss.on('connection', (ws) => {
    const session = { ws, received: [] };
    sessions.push(session);
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      session.received.push(msg);
      if (msg.type === 'hello') {
        if (msg.code !== '123456') {
          ws.send(JSON.stringify({ message: 'ペアリングコードが違います', type: 'error' }));
          ws.close();
          return;
        }
        ws.send(JSON.stringify({ config: behaviour.board, type: 'config' }));
      } else if (msg.type === 'run') {
        const error = behaviour.errors[msg.buttonId] ?? null;
        if (error === 'silent') return;
        ws.send(JSON.stringify({ buttonId: msg.buttonId, error, ok: error === null, type: 'result' }));
      } else if (msg.type === 'ping') {
        ws.send(JSON.stringify({ type: 'pong' }));
      }
    });
  });
});
after(async () => {
  for (const s of sessions) s.ws.terminate();
  await new Promise((r) => wss.close(r));
  await chrome?.close();
  await server?.close();
});

async function phone(opts = {}) {
  const ctx = await openPage(chrome.browser, server.url, { platform: 'android' }, { width: 390, height: 640, ...opts });
  await ctx.page.getByRole('form', { name: 'コンピュータに接続' }).waitFor();
  return ctx;
}

describe('phone client', () => {
  it('checks the form, connects with hello, shows the board, presses and keeps the address', async () => {
    behaviour = { board: defaultBoard(), errors: { 'sample-text': 'PERMISSION: キー操作の許可がありません' } };
    const { page } = await phone();
    await screenshot(page, 'phone-form-light');
    await page.getByLabel('アドレス').fill(`127.0.0.1:${port}`);
    await page.getByLabel('ペアリングコード').fill('12a34');
    assert.equal(await page.getByLabel('ペアリングコード').inputValue(), '1234');
    await page.getByRole('button', { name: '接続' }).click();
    await page.getByText('ペアリングコードは 6 桁の数字です').waitFor();
    await page.getByLabel('ペアリングコード').fill('123456');
    await page.getByRole('button', { name: '接続' }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    const session = sessions.at(-1);
    assert.deepEqual(session.received[0], { type: 'hello', code: '123456' });
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('quorrel.remote'))), { host: `127.0.0.1:${port}`, code: '123456' });
    await screenshot(page, 'phone-light');

    await page.locator('[data-button-id="sample-browser"]').click();
    await page.waitForSelector('[data-button-id="sample-browser"][data-flash="ok"]');
    assert.deepEqual(session.received.at(-1), { type: 'run', buttonId: 'sample-browser' });

    await page.locator('[data-button-id="sample-text"]').click();
    await page.getByRole('dialog', { name: 'アクセシビリティの許可が必要です' }).waitFor();
    assert.equal(await page.getByTestId('permission-detail').innerText(), 'キー操作の許可がありません');
    assert.equal(await page.getByRole('button', { name: '設定を開く' }).count(), 0);
    await page.keyboard.press('Escape');
    await page.context().close();
  });

  it('reconnects after a dropped connection and says hello again', async () => {
    const board = defaultBoard();
    board.settings.theme = 'dark';
    behaviour = { board, errors: {} };
    const { page } = await phone({ colorScheme: 'dark' });
    await page.getByLabel('アドレス').fill(`127.0.0.1:${port}`);
    await page.getByLabel('ペアリングコード').fill('123456');
    await page.getByRole('button', { name: '接続' }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    await screenshot(page, 'phone-dark');
    const before = sessions.length;
    sessions.at(-1).ws.terminate();
    await page.getByText('接続が切れました。再接続しています…').waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid="phone-status"]'), null, { timeout: 5000 });
    assert.equal(sessions.length, before + 1);
    assert.deepEqual(sessions.at(-1).received[0], { type: 'hello', code: '123456' });
    await page.context().close();
  });

  it('shows the refusal and does not reconnect', async () => {
    behaviour = { board: defaultBoard(), errors: {} };
    const { page } = await phone();
    await page.getByLabel('アドレス').fill(`127.0.0.1:${port}`);
    await page.getByLabel('ペアリングコード').fill('000000');
    const before = sessions.length;
    await page.getByRole('button', { name: '接続' }).click();
    await page.getByTestId('phone-notice').waitFor();
    assert.equal(await page.getByTestId('phone-notice').innerText(), 'ペアリングコードが違います');
    await page.waitForTimeout(2600);
    assert.equal(sessions.length, before + 1);
    await page.context().close();
  });

  it('gives up on a press after 8 seconds', async () => {
    behaviour = { board: defaultBoard(), errors: { 'sample-browser': 'silent' } };
    const { page } = await phone();
    await page.evaluate((p) => localStorage.setItem('quorrel.remote', JSON.stringify({ host: `127.0.0.1:${p}`, code: '123456' })), port);
    await page.reload();
    await page.getByRole('button', { name: 'Safari' }).waitFor();
    await page.locator('[data-button-id="sample-browser"]').click();
    const alert = page.locator('[data-button-id="sample-browser"] [role="alert"]');
    await alert.waitFor({ timeout: 10_000 });
    assert.equal(await alert.innerText(), 'Mac から返事がありません');
    await page.context().close();
  });
});
