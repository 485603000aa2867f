import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { createServer } from 'node:net';
import { WebSocketServer } from 'ws';
import { clippedTexts } from './clipping.mjs';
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
  wss = await standIn(0);
  port = wss.address().port;
});

// A stand-in for the desktop's remote server on loopback, speaking the same messages.
async function standIn(onPort) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: onPort, path: '/ws' });
  await new Promise((r) => server.on('listening', r));
  server.on('connection', (ws) => {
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
  return server;
}

// A loopback port where nothing listens (taken and given back at once).
async function closedPort() {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const { port: free } = probe.address();
  await new Promise((r) => probe.close(r));
  return free;
}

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
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByText('ペアリングコードは 6 桁の数字です').waitFor();
    await page.getByLabel('ペアリングコード').fill('123456');
    await page.getByRole('button', { name: '接続', exact: true }).click();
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
    await page.getByRole('button', { name: '接続', exact: true }).click();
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
    await page.getByRole('button', { name: '接続', exact: true }).click();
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

describe('phone at 390 x 844', () => {
  const tall = { width: 390, height: 844 };
  const fill = async (page, address, code = '123456') => {
    await page.getByLabel('アドレス').fill(address);
    await page.getByLabel('ペアリングコード').fill(code);
  };

  it('names the switch of the settings as the desktop does, and gives the board near-square tiles that scroll', async () => {
    const board = defaultBoard();
    board.grid = { rows: 12, cols: 5 };
    board.pages[0].buttons.push({ id: 'bottom', row: 11, col: 4, label: '最後', icon: 'star', color: 'solid', action: null });
    behaviour = { board, errors: { 'sample-text': 'ボタンが見つかりません', 'sample-browser': 'このボタンにはまだアクションがありません' } };
    const { page } = await phone(tall);
    assert.match(await page.getByRole('form', { name: 'コンピュータに接続' }).innerText(), /設定の「iPhone から操作」に出ている/);
    await screenshot(page, 'phone-form-390x844');
    await fill(page, `127.0.0.1:${port}`);
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();

    const sizes = await page.locator('[data-testid="grid"] > div').evaluateAll((cells) => cells.map((c) => c.getBoundingClientRect()).map((r) => r.height / r.width));
    assert.equal(sizes.length, 60);
    for (const ratio of sizes) assert.ok(ratio > 0.9 && ratio < 1.1, `a tile ${ratio.toFixed(2)} times as tall as wide`);
    await screenshot(page, 'phone-board-390x844');
    const main = page.locator('main');
    assert.ok(await main.evaluate((m) => m.scrollHeight > m.clientHeight), 'twelve rows of square tiles go past the screen');
    await page.locator('[data-button-id="bottom"]').scrollIntoViewIfNeeded();
    assert.ok(await page.locator('[data-button-id="bottom"]').isVisible());
    await main.evaluate((m) => m.scrollTo(0, 0));

    // The error texts are read whole before they fade.
    await page.locator('[data-button-id="sample-text"]').click();
    await page.locator('[data-button-id="sample-browser"]').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="grid"] [role="alert"]').length === 2);
    await screenshot(page, 'phone-error-390x844');
    assert.equal(await page.locator('#err-sample-text').innerText(), 'ボタンが見つかりません');
    assert.equal(await page.locator('#err-sample-browser').innerText(), 'このボタンにはまだアクションがありません');
    assert.deepEqual(await clippedTexts(page, '[data-testid="grid"] [role="alert"]'), []);

    // The way back to the form reads what it does.
    const back = page.getByRole('button', { name: '接続先を変更' });
    assert.equal(await back.innerText(), '接続先を変更');
    await back.click();
    await page.getByRole('form', { name: 'コンピュータに接続' }).waitFor();
    await page.context().close();
  });

  it('says truthfully when no desktop answers at the address, keeps trying every 2 s, and lets the address be corrected', async () => {
    behaviour = { board: defaultBoard(), errors: {} };
    const { page } = await phone(tall);
    const nowhere = await closedPort();
    await fill(page, `127.0.0.1:${nowhere}`);
    await page.getByRole('button', { name: '接続', exact: true }).click();
    const alert = page.getByTestId('phone-unreachable');
    await alert.waitFor();
    assert.match(await alert.innerText(), new RegExp(`127\\.0\\.0\\.1:${nowhere} のコンピュータに接続できません`));
    assert.match(await alert.innerText(), /2 秒ごとに接続し直しています/);
    assert.equal(await page.getByText('接続が切れました').count(), 0);
    await screenshot(page, 'phone-unreachable-390x844');

    // Nothing listened, so nothing was said; once the desktop is there the phone gets in by itself.
    const late = await standIn(nowhere);
    try {
      await page.getByRole('button', { name: 'スクショ' }).waitFor({ timeout: 6000 });
      assert.deepEqual(sessions.at(-1).received[0], { type: 'hello', code: '123456' });
    } finally {
      for (const client of late.clients) client.terminate();
      await new Promise((r) => late.close(r));
    }
    await page.context().close();
  });

  it('on the unreachable screen the address and code stay editable, and やめる stops trying', async () => {
    behaviour = { board: defaultBoard(), errors: {} };
    const { page } = await phone(tall);
    const nowhere = await closedPort();
    await fill(page, `127.0.0.1:${nowhere}`, '654321');
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByTestId('phone-unreachable').waitFor();

    await page.getByRole('button', { name: 'やめる' }).click();
    await page.getByTestId('phone-unreachable').waitFor({ state: 'detached' });
    assert.equal(await page.getByLabel('アドレス').inputValue(), `127.0.0.1:${nowhere}`);

    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByTestId('phone-unreachable').waitFor();
    await fill(page, `127.0.0.1:${port}`);
    const before = sessions.length;
    await page.getByRole('button', { name: 'この内容で接続' }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    assert.equal(sessions.length, before + 1);
    assert.deepEqual(sessions.at(-1).received[0], { type: 'hello', code: '123456' });
    await page.context().close();
  });

  it('keeps the header and the board clear of the notch and the home indicator', async () => {
    behaviour = { board: defaultBoard(), errors: {} };
    const { page } = await phone(tall);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setSafeAreaInsetsOverride', { insets: { top: 47, bottom: 34, left: 12, right: 12 } });
    const form = await page.getByRole('form', { name: 'コンピュータに接続' }).boundingBox();
    assert.ok(form.y >= 47 && form.x >= 12 && form.x + form.width <= 390 - 12, `the form at ${JSON.stringify(form)}`);
    await fill(page, `127.0.0.1:${port}`);
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    const header = await page.getByTestId('header').evaluate((h) => ({ top: parseFloat(getComputedStyle(h).paddingTop), height: h.getBoundingClientRect().height }));
    assert.deepEqual(header, { top: 47, height: 48 + 47 });
    const tab = await page.getByRole('tab', { name: 'メイン' }).boundingBox();
    assert.ok(tab.y >= 47 && tab.x >= 12, `the first tab at ${JSON.stringify(tab)}`);
    const main = await page.locator('main').evaluate((m) => ({ bottom: parseFloat(getComputedStyle(m).paddingBottom), left: parseFloat(getComputedStyle(m).paddingLeft) }));
    assert.deepEqual(main, { bottom: 12 + 34, left: 12 + 12 });
    const tile = await page.locator('[data-button-id="sample-screenshot"]').boundingBox();
    assert.ok(tile.x >= 24, `the first tile at ${JSON.stringify(tile)}`);
    await screenshot(page, 'phone-safe-area-390x844');
    await page.context().close();
  });
});
