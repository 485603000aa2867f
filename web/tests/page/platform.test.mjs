import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, defaultBoard, desktopPages, screenshot } from './harness.mjs';

const open = desktopPages();

async function inspect(apple, id) {
  const ctx = await open({ config: defaultBoard() }, { width: 900, height: 620, apple });
  await ctx.page.getByRole('button', { name: '編集' }).click();
  await ctx.page.locator(`[data-button-id="${id}"]`).click();
  return ctx;
}

describe('texts and pickers follow the system', () => {
  for (const [apple, keys, hint, show] of [
    [false, 'Super + Shift + 4', '押したキーと修飾キー（Ctrl Alt Shift Super）を記録します', 'Ctrl + Shift + Space'],
    [true, '⌘ ⇧ 4', '押したキーと修飾キー（⌃ ⌥ ⇧ ⌘）を記録します', '⌘ + Shift + Space'],
  ]) {
    it(`${apple ? 'on a Mac' : 'off Apple systems'} the keys read ${keys}`, async () => {
      const { page } = await inspect(apple, 'sample-screenshot');
      const capture = page.locator('#action-keys');
      assert.equal(await capture.innerText(), keys);
      assert.equal(await page.getByText(/^押したキーと修飾キー/).innerText(), hint);
      await page.getByRole('button', { name: '設定' }).click();
      assert.equal(await page.locator('#toggle-hotkey').innerText(), show);
      await page.context().close();
    });
  }

  it('a recorded Super key reads Super off Apple systems and is saved as cmd', async () => {
    const { page } = await inspect(false, 'sample-screenshot');
    await page.locator('#action-keys').click();
    await page.keyboard.press('Meta+Alt+KeyC');
    await page.waitForFunction(() => window.__fake.config?.pages[0].buttons[0].action.keys.includes('c'));
    assert.deepEqual((await page.evaluate(() => window.__fake.config)).pages[0].buttons[0].action.keys, ['option', 'cmd', 'c']);
    assert.equal(await page.locator('#action-keys').innerText(), 'Alt + Super + C');
    await page.context().close();
  });

  it('off Apple systems the app picker starts among the installed applications and offers desktop entries and programs', async () => {
    const { page } = await inspect(false, 'sample-browser');
    assert.equal(await page.getByLabel('アプリ', { exact: true }).getAttribute('placeholder'), '例: firefox');
    await page.evaluate(() => (window.__fake.openResult = '/usr/share/applications/firefox-esr.desktop'));
    await page.getByRole('button', { name: 'アプリを選ぶ' }).click();
    await page.waitForFunction(() => window.__fake.config?.pages[0].buttons[1].action.app.endsWith('.desktop'));
    assert.deepEqual((await calls(page, 'dialog.open'))[0].args, {
      title: 'アプリを選ぶ',
      defaultPath: '/usr/share/applications',
      filters: [
        { name: 'アプリとプログラム', extensions: ['desktop'], executables: true },
        { name: 'すべてのファイル', extensions: ['*'] },
      ],
      multiple: false,
    });
    await page.context().close();
  });

  it('on a Mac the app picker is the plain file dialog', async () => {
    const { page } = await inspect(true, 'sample-browser');
    assert.equal(await page.getByLabel('アプリ', { exact: true }).getAttribute('placeholder'), '例: Safari');
    await page.getByRole('button', { name: 'アプリを選ぶ' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'dialog.open'));
    assert.deepEqual((await calls(page, 'dialog.open'))[0].args, { title: 'アプリを選ぶ', multiple: false });
    await page.context().close();
  });

  it('off Apple systems the permission notice says what is refused here and offers no Mac settings', async () => {
    const { page } = await open({ config: defaultBoard(), runErrors: { 'sample-screenshot': 'PERMISSION: キー操作の許可がありません' } });
    await page.locator('[data-button-id="sample-screenshot"]').click();
    const dialog = page.getByRole('dialog', { name: 'キーを送れません' });
    await dialog.waitFor();
    const text = await dialog.innerText();
    assert.match(text, /キー操作の許可がありません/);
    assert.match(text, /X ディスプレイに届く必要があります/);
    assert.doesNotMatch(text, /アクセシビリティ|プライバシー|システム設定/);
    assert.equal(await dialog.getByRole('button', { name: '設定を開く' }).count(), 0);
    await screenshot(page, 'permission-linux');
    await dialog.getByRole('button', { name: '閉じる' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'open_accessibility_settings')).length, 0);
    await page.context().close();
  });
});
