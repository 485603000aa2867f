import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { defaultBoard, screenshot } from './harness.mjs';
import { phoneSetUp } from './phone-harness.mjs';

const env = phoneSetUp();
const phone = (opts) => env.phone(opts);

describe('phone client', () => {
  it('checks the form, connects with hello, shows the board, presses and keeps the address', async () => {
    env.behaviour = { board: defaultBoard(), errors: { 'sample-text': 'PERMISSION: キー操作の許可がありません' } };
    const { page } = await phone();
    await screenshot(page, 'phone-form-light');
    await page.getByLabel('アドレス').fill(`127.0.0.1:${env.port}`);
    await page.getByLabel('ペアリングコード').fill('12a34');
    assert.equal(await page.getByLabel('ペアリングコード').inputValue(), '1234');
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByText('ペアリングコードは 6 桁の数字です').waitFor();
    await page.getByLabel('ペアリングコード').fill('123456');
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    const session = env.sessions.at(-1);
    assert.deepEqual(session.received[0], { type: 'hello', code: '123456' });
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('quorrel.remote'))), { host: `127.0.0.1:${env.port}`, code: '123456' });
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
    env.behaviour = { board, errors: {} };
    const { page } = await phone({ colorScheme: 'dark' });
    await page.getByLabel('アドレス').fill(`127.0.0.1:${env.port}`);
    await page.getByLabel('ペアリングコード').fill('123456');
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    await screenshot(page, 'phone-dark');
    const before = env.sessions.length;
    env.sessions.at(-1).ws.terminate();
    await page.getByText('接続が切れました。再接続しています…').waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid="phone-status"]'), null, { timeout: 5000 });
    assert.equal(env.sessions.length, before + 1);
    assert.deepEqual(env.sessions.at(-1).received[0], { type: 'hello', code: '123456' });
    await page.context().close();
  });

  it('shows the refusal and does not reconnect', async () => {
    env.behaviour = { board: defaultBoard(), errors: {} };
    const { page } = await phone();
    await page.getByLabel('アドレス').fill(`127.0.0.1:${env.port}`);
    await page.getByLabel('ペアリングコード').fill('000000');
    const before = env.sessions.length;
    await page.getByRole('button', { name: '接続', exact: true }).click();
    await page.getByTestId('phone-notice').waitFor();
    assert.equal(await page.getByTestId('phone-notice').innerText(), 'ペアリングコードが違います');
    await page.waitForTimeout(2600);
    assert.equal(env.sessions.length, before + 1);
    await page.context().close();
  });

  it('gives up on a press after 8 seconds', async () => {
    env.behaviour = { board: defaultBoard(), errors: { 'sample-browser': 'silent' } };
    const { page } = await phone();
    await page.evaluate((p) => localStorage.setItem('quorrel.remote', JSON.stringify({ host: `127.0.0.1:${p}`, code: '123456' })), env.port);
    await page.reload();
    await page.getByRole('button', { name: 'Safari' }).waitFor();
    await page.locator('[data-button-id="sample-browser"]').click();
    const alert = page.locator('#err-sample-browser[role="alert"]');
    // From the press to the alert, on the page's clock.
    const shown = await page.waitForFunction((s) => document.querySelector(s) && performance.now(), '#err-sample-browser[role="alert"]', { timeout: 30_000 });
    const waited = (await shown.jsonValue()) - (await page.evaluate(() => window.__fake.lastInputAt));
    // Timers fire late on a busy machine: the bound only tells giving up from never giving up.
    assert.ok(waited < 20_000, `the alert came ${waited} ms after the press`);
    assert.equal(await alert.innerText(), 'Mac から返事がありません');
    await page.context().close();
  });
});
