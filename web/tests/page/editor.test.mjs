import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, defaultBoard, desktopPages, screenshot } from './harness.mjs';

const open = desktopPages();

async function editing(fake = {}, opts = {}) {
  const ctx = await open({ config: defaultBoard(), ...fake }, { width: 900, height: 620, ...opts });
  await ctx.page.getByRole('button', { name: '編集' }).click();
  await ctx.page.getByTestId('page-inspector').waitFor();
  return ctx;
}

const saved = (page) => page.evaluate(() => window.__fake.config);

describe('edit mode', () => {
  it('tells the shell, then grows the window and gives the old size back afterwards', async () => {
    const { page } = await editing();
    const names = (await calls(page)).map((c) => c.name);
    assert.ok(names.indexOf('set_edit_mode') < names.indexOf('window.setSize'));
    assert.deepEqual((await calls(page, 'set_edit_mode'))[0].args, { editing: true });
    assert.deepEqual((await calls(page, 'window.setSize'))[0].args, { width: 900, height: 620 });
    await screenshot(page, 'edit-light');
    await page.getByRole('button', { name: '完了' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'window.setSize').length === 2);
    assert.deepEqual((await calls(page, 'set_edit_mode'))[1].args, { editing: false });
    assert.deepEqual((await calls(page, 'window.setSize'))[1].args, { width: 560, height: 380 });
    await page.context().close();
  });

  it('a failing set_edit_mode is ignored', async () => {
    const { page, errors } = await editing({ editModeError: 'ウインドウがありません' });
    assert.equal((await calls(page, 'window.setSize')).length, 1);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('adds, relabels, styles and gives an icon to a button, saving 300 ms after the last change', async () => {
    const board = defaultBoard();
    board.settings.theme = 'dark';
    const { page } = await editing({ config: board }, { colorScheme: 'dark' });
    await page.getByRole('button', { name: '2 行 1 列にボタンを追加' }).click();
    const label = page.getByLabel('ラベル');
    await label.fill('録音');
    await page.getByRole('radio', { name: '枠線' }).click();
    await page.getByRole('button', { name: 'アイコン なし' }).click();
    await page.getByLabel('アイコンを検索').fill('mic');
    await screenshot(page, 'edit-icon-picker-dark');
    await page.getByRole('option', { name: 'mic', exact: true }).click();
    // Both times on the page's clock: the click that made the last change and the save.
    const changedAt = await page.evaluate(() => window.__fake.lastInputAt);
    const savesSince = async () => (await calls(page, 'save_config')).filter((c) => c.at >= changedAt);
    await page.waitForFunction((t) => window.__calls.some((c) => c.name === 'save_config' && c.at >= t), changedAt);
    assert.ok((await savesSince())[0].at - changedAt >= 150);
    await page.waitForTimeout(500);
    assert.equal((await savesSince()).length, 1);
    const b = (await saved(page)).pages[0].buttons[3];
    assert.match(b.id, /^btn-[0-9a-z]+-[0-9a-z]{5}$/);
    assert.deepEqual({ ...b, id: 'x' }, { id: 'x', row: 1, col: 0, label: '録音', icon: 'mic', color: 'outline', action: null });
    await screenshot(page, 'edit-dark');
    await page.context().close();
  });

  it('edits the four kinds of action: recorded keys, app and target from the file dialog, text', async () => {
    const { page } = await editing();
    await page.locator('[data-button-id="sample-screenshot"]').click();
    await page.getByRole('button', { name: /^キー / }).click();
    await page.keyboard.press('Control+Shift+KeyK');
    await page.waitForFunction(() => window.__fake.saves >= 1);
    assert.deepEqual((await saved(page)).pages[0].buttons[0].action, { type: 'hotkey', keys: ['ctrl', 'shift', 'k'] });

    await page.locator('[data-button-id="sample-browser"]').click();
    await page.getByRole('button', { name: 'アプリを選ぶ' }).click();
    await page.waitForFunction(() => window.__fake.saves >= 2);
    assert.deepEqual((await saved(page)).pages[0].buttons[1].action, { type: 'launchApp', app: '/Applications/Notes.app' });
    assert.equal((await calls(page, 'dialog.open'))[0].args.title, 'アプリを選ぶ');

    await page.getByLabel('アクションの種類').click();
    await page.getByRole('option', { name: 'アドレス・ファイルを開く' }).click();
    await page.evaluate(() => (window.__fake.openResult = '/home/me/Documents'));
    await page.getByRole('button', { name: 'フォルダ…' }).click();
    // The kind's own save may land first on a slow machine: wait for the folder's.
    await page.waitForFunction(() => window.__fake.config.pages[0].buttons[1].action.target === '/home/me/Documents');
    assert.deepEqual((await saved(page)).pages[0].buttons[1].action, { type: 'open', target: '/home/me/Documents' });
    assert.equal((await calls(page, 'dialog.open'))[1].args.directory, true);

    await page.locator('[data-button-id="sample-text"]').click();
    await page.getByLabel('入力する文字').fill('よろしくお願いします');
    await page.waitForFunction(() => window.__fake.config.pages[0].buttons[2].action.text === 'よろしくお願いします');
    await page.getByLabel('アクションの種類').click();
    await page.getByRole('option', { name: 'なし' }).click();
    await page.waitForFunction(() => window.__fake.config.pages[0].buttons[2].action === null);
    await page.context().close();
  });

  it('moves buttons by drag and drop and with Alt + arrow keys, and deletes them', async () => {
    const { page } = await editing();
    await page.locator('[data-button-id="sample-text"]').dragTo(page.getByRole('button', { name: '3 行 5 列にボタンを追加' }));
    await page.waitForFunction(() => window.__fake.config.pages[0].buttons[2].row === 2);
    assert.deepEqual((await saved(page)).pages[0].buttons.map((b) => [b.row, b.col]), [[0, 0], [0, 1], [2, 4]]);
    await page.locator('[data-button-id="sample-screenshot"]').focus();
    await page.keyboard.press('Alt+ArrowRight');
    await page.waitForFunction(() => window.__fake.config.pages[0].buttons[0].col === 1);
    assert.deepEqual((await saved(page)).pages[0].buttons.map((b) => [b.row, b.col]), [[0, 1], [0, 0], [2, 4]]);
    await page.locator('[data-button-id="sample-browser"]').click();
    await page.getByRole('button', { name: '削除' }).click();
    await page.waitForFunction(() => window.__fake.config.pages[0].buttons.length === 2);
    await page.context().close();
  });

  it('adds, renames, reorders and deletes pages, asking first', async () => {
    const { page } = await editing();
    await page.getByRole('button', { name: 'ページを追加' }).click();
    await page.getByLabel('ページの名前').fill('音楽');
    await page.getByRole('button', { name: '左へ' }).click();
    await page.waitForFunction(() => window.__fake.config.pages[0].name === '音楽');
    assert.match((await saved(page)).pages[0].id, /^page-[0-9a-z]+-[0-9a-z]{5}$/);
    await page.evaluate(() => (window.__fake.confirmResult = false));
    await page.getByRole('button', { name: 'ページを削除' }).click();
    await page.waitForTimeout(400);
    assert.equal((await saved(page)).pages.length, 2);
    await page.evaluate(() => (window.__fake.confirmResult = true));
    await page.getByRole('button', { name: 'ページを削除' }).click();
    await page.waitForFunction(() => window.__fake.config.pages.length === 1);
    assert.match((await calls(page, 'dialog.confirm'))[0].args.text, /音楽/);
    assert.equal(await page.getByRole('tab', { name: 'メイン' }).getAttribute('aria-selected'), 'true');
    await page.context().close();
  });

  it('test press saves at once and presses after; with a failed save it shows the error and does not press', async () => {
    const { page } = await editing({ saveDelayMs: 150 });
    await page.locator('[data-button-id="sample-browser"]').click();
    await page.getByLabel('ラベル').fill('ブラウザ');
    await page.getByRole('button', { name: 'テスト' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'run_action'));
    const names = (await calls(page)).map((c) => c.name).filter((n) => n === 'save_config' || n === 'run_action');
    assert.deepEqual(names.slice(-2), ['save_config', 'run_action']);
    assert.equal((await saved(page)).pages[0].buttons[1].label, 'ブラウザ');

    await page.evaluate(() => (window.__fake.saveError = 'Read-only file system (os error 30)'));
    await page.getByLabel('ラベル').fill('ブラウザ2');
    await page.getByRole('button', { name: 'テスト' }).click();
    await page.getByTestId('save-error').waitFor();
    assert.equal(await page.getByTestId('save-error').innerText(), '保存できませんでした：Read-only file system (os error 30)');
    await page.waitForTimeout(500);
    assert.equal((await calls(page, 'run_action')).length, 1);
    await page.context().close();
  });

  it('quorrelFlush saves a pending edit at once and resolves when it is done', async () => {
    const { page } = await editing({ saveDelayMs: 100 });
    // On a busy machine the 300 ms wait could run out before the flush is
    // called. The waits are held back instead, and recorded, so that the test
    // sees whether the flush cancels the one under way.
    await page.evaluate(() => {
      const later = window.setTimeout;
      const cancel = window.clearTimeout;
      const waits = (window.__saveWaits = { started: [], cleared: [] });
      window.setTimeout = (fn, ms, ...rest) => {
        const handle = later(fn, ms === 300 ? 600_000 : ms, ...rest);
        if (ms === 300) waits.started.push(handle);
        return handle;
      };
      window.clearTimeout = (handle) => {
        if (waits.started.includes(handle)) waits.cleared.push(handle);
        return cancel(handle);
      };
    });
    await page.getByLabel('ページの名前').fill('閉じる前');
    const result = await page.evaluate(async () => {
      const before = window.__fake.saves || 0;
      await window.quorrelFlush();
      return { before, after: window.__fake.saves, name: window.__fake.config.pages[0].name };
    });
    assert.deepEqual(result, { before: 0, after: 1, name: '閉じる前' });
    const waits = await page.evaluate(() => window.__saveWaits);
    assert.ok(waits.started.length >= 1, 'the edit did not start the 300 ms wait');
    assert.deepEqual(waits.started.filter((h) => !waits.cleared.includes(h)), [], 'the flush left a wait that would save again');
    assert.equal((await calls(page, 'save_config')).length, 1);
    assert.equal(await page.evaluate(() => window.quorrelFlush().then(() => 'done')), 'done');
    await page.context().close();
  });
});

// Every cell of the board while editing: its size, and whether a click at its centre
// reaches it (nothing lies over it).
const cellReach = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="grid"]:not([hidden] *) [data-cell]')].map((cell) => {
      const r = cell.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { cell: cell.dataset.cell, width: r.width, height: r.height, reached: cell.contains(hit) };
    }),
  );

describe('edit mode in a small window', () => {
  for (const [width, height, below] of [
    [360, 260, true],
    [560, 380, true],
    [900, 620, false],
  ]) {
    it(`at ${width} x ${height} every tile keeps 44 px and takes clicks; the panel is ${below ? 'under' : 'beside'} the board`, async () => {
      const board = defaultBoard();
      board.settings.theme = width === 560 ? 'dark' : 'light';
      // The window keeps the size it is given: the user made it this small.
      const { page } = await open({ config: board }, { width, height, colorScheme: board.settings.theme });
      await page.getByRole('button', { name: '編集' }).click();
      await page.getByTestId('page-inspector').waitFor();
      assert.equal(await page.locator('[data-panel="below"]').count(), below ? 1 : 0);
      const cells = await cellReach(page);
      assert.equal(cells.length, 15);
      for (const c of cells) {
        assert.ok(c.width >= 44 && c.height >= 44, `cell ${c.cell} is ${c.width} x ${c.height}`);
        assert.ok(c.reached, `cell ${c.cell} does not take clicks`);
      }
      await screenshot(page, `edit-${width}x${height}`);
      // A tile chosen at this size opens its editor, which can be reached and used.
      await page.locator('[data-button-id="sample-browser"]').click();
      await page.getByLabel('ラベル').fill('ブラウザ');
      await page.waitForFunction(() => window.__fake.config.pages[0].buttons[1].label === 'ブラウザ');
      await screenshot(page, `edit-${width}x${height}-button`);
      await page.getByRole('button', { name: '2 行 1 列にボタンを追加' }).click();
      await page.waitForFunction(() => window.__fake.config.pages[0].buttons.length === 4);
      await page.context().close();
    });
  }
});
