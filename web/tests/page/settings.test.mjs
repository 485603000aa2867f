import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, defaultBoard, desktopPages, screenshot } from './harness.mjs';

const open = desktopPages();

async function settings(fake = {}, opts = {}) {
  const ctx = await open({ config: defaultBoard(), ...fake }, { width: 900, height: 680, ...opts });
  await ctx.page.getByRole('button', { name: '編集' }).click();
  await ctx.page.getByRole('button', { name: '設定' }).click();
  await ctx.page.getByRole('dialog', { name: '設定' }).waitFor();
  return ctx;
}
const saved = (page) => page.evaluate(() => window.__fake.config);

describe('settings dialog', () => {
  it('asks for the addresses only while remote control is on, and shows them joined', async () => {
    const { page } = await settings();
    assert.equal((await calls(page, 'remote_info')).length, 0);
    await page.getByRole('switch', { name: 'iPhone から操作' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="remote-addresses"]')?.textContent.includes('/'));
    assert.equal(await page.getByTestId('remote-addresses').innerText(), '192.168.0.10 / 10.0.0.2');
    assert.equal((await calls(page, 'remote_info')).length, 1);
    await page.waitForFunction(() => window.__fake.config.settings.remote.enabled === true);
    await screenshot(page, 'settings-light');
    await page.getByRole('button', { name: 'コードを作り直す' }).click();
    await page.waitForFunction(() => window.__fake.config.settings.remote.code === '654321');
    assert.equal(await page.getByTestId('pairing-code').innerText(), '654321');
    await page.context().close();
  });

  it('says Wi-Fi に接続してください with no address or a failed call; a failed new code keeps the old one', async () => {
    const board = defaultBoard();
    board.settings.remote.enabled = true;
    board.settings.theme = 'dark';
    const { page } = await settings({ config: board, remoteInfo: { addresses: [], port: 47321 }, pairingCodeError: 'x' });
    await page.waitForFunction(() => document.querySelector('[data-testid="remote-addresses"]')?.textContent === 'Wi-Fi に接続してください');
    assert.equal((await calls(page, 'remote_info')).length, 1);
    await screenshot(page, 'settings-dark');
    await page.getByRole('button', { name: 'コードを作り直す' }).click();
    await page.waitForTimeout(500);
    assert.equal(await page.getByTestId('pairing-code').innerText(), '123456');
    assert.equal((await calls(page, 'save_config')).length, 0);
    await page.keyboard.press('Escape');
    await page.evaluate(() => (window.__fake.remoteInfoError = 'boom'));
    await page.getByRole('button', { name: '設定' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="remote-addresses"]')?.textContent === 'Wi-Fi に接続してください');
    await page.context().close();
  });

  it('records the show/hide key only with a modifier held, and clears it', async () => {
    const { page } = await settings();
    const capture = page.getByLabel('表示・非表示のキー');
    await capture.click();
    await page.keyboard.press('KeyK');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog', { name: '設定' }).count(), 1, 'Escape while recording does not close');
    await page.keyboard.press('Meta+Shift+KeyK');
    await page.waitForFunction(() => window.__fake.config.settings.toggleHotkey !== 'CommandOrControl+Shift+Space');
    assert.equal((await saved(page)).settings.toggleHotkey, 'Super+Shift+KeyK');
    await capture.click();
    await page.keyboard.press('Control+Alt+F5');
    await page.waitForFunction(() => window.__fake.config.settings.toggleHotkey === 'Control+Alt+F5');
    await page.getByRole('button', { name: 'クリア' }).click();
    await page.waitForFunction(() => window.__fake.config.settings.toggleHotkey === '');
    await page.context().close();
  });

  it('changes grid size, always on top and theme; Escape closes and gives focus back', async () => {
    const { page } = await settings();
    await page.getByLabel('行の数').click();
    await page.getByRole('option', { name: '4', exact: true }).click();
    await page.getByLabel('列の数').click();
    await page.getByRole('option', { name: '6', exact: true }).click();
    await page.getByRole('switch', { name: '常に手前に表示' }).click();
    await page.getByRole('radio', { name: 'ダーク' }).click();
    await page.waitForFunction(() => window.__fake.config.settings.theme === 'dark' && window.__fake.config.grid.cols === 6);
    const s = await saved(page);
    assert.deepEqual(s.grid, { rows: 4, cols: 6 });
    assert.equal(s.settings.alwaysOnTop, false);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === '設定', null, { timeout: 2000 });
    assert.equal(await page.locator('[data-testid="grid"] > div').count(), 24);
    await page.context().close();
  });

  it("tells the window at once: the theme chosen, before it is saved, and that a dialog covers the window's buttons", async () => {
    const { page } = await settings();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'window.setControlsCovered' && c.args.covered === true));
    await page.getByRole('radio', { name: 'ダーク' }).click();
    await page.waitForFunction(() => window.__fake.config.settings.theme === 'dark');
    const names = (await calls(page)).map((c) => (c.name === 'window.setTheme' ? `theme ${c.args.theme}` : c.name));
    const darkAt = names.indexOf('theme dark');
    assert.ok(darkAt >= 0, names.join(', '));
    assert.ok(darkAt < names.lastIndexOf('save_config'), names.join(', '));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'window.setControlsCovered').at(-1)?.args.covered === false);
    await page.context().close();
  });
});
