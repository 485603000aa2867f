import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { WEB_DIR, calls, defaultBoard, desktopPages, screenshot } from './harness.mjs';

const DIST = path.join(WEB_DIR, 'dist');

// Presses a tile in the page and measures, there, how long its flash stays on: from the
// bridge's answer, which starts the flash, to the moment the flash leaves the tile.
const flashLength = (page, id) =>
  page.evaluate(async (id) => {
    const tile = document.querySelector(`[data-button-id="${id}"]`);
    let kind;
    const end = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (tile.dataset.flash) kind = tile.dataset.flash;
        else if (kind) {
          watch.disconnect();
          resolve(performance.now());
        }
      });
      watch.observe(tile, { attributes: true, attributeFilter: ['data-flash'] });
    });
    tile.click();
    const ms = (await end) - window.__fake.runAnsweredAt;
    return { kind, ms };
  }, id);
const open = desktopPages();

describe('build output', () => {
  it('is exactly index.html, one script and one style sheet, with relative links and no outside fonts', () => {
    const files = [];
    const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).forEach((e) => (e.isDirectory() ? walk(path.join(d, e.name)) : files.push(path.relative(DIST, path.join(d, e.name)))));
    walk(DIST);
    assert.deepEqual(files.sort(), ['assets/index.css', 'assets/index.js', 'index.html']);
    const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
    assert.match(html, /src="\.\/assets\/index\.js"/);
    assert.match(html, /href="\.\/assets\/index\.css"/);
    const css = fs.readFileSync(path.join(DIST, 'assets/index.css'), 'utf8');
    assert.doesNotMatch(css + html, /@font-face|@import|url\(\s*['"]?(https?:)?\/\//);
    assert.match(css, /"Noto Sans CJK JP",\s*sans-serif/);
  });
});

describe('board', () => {
  it('shows 読み込み中… until the board arrives, then the buttons with icons and labels', async () => {
    const { page, errors } = await open({ config: defaultBoard(), holdLoad: true });
    await page.getByText('読み込み中…').waitFor();
    await page.evaluate(() => window.__fake.releaseLoad());
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    assert.equal(await page.locator('[data-button-id="sample-screenshot"] svg[data-icon="camera"]').count(), 1);
    assert.equal(await page.locator('[data-button-id="sample-browser"] svg[data-icon="compass"]').count(), 1);
    assert.equal(await page.getByRole('tab', { name: 'メイン' }).getAttribute('aria-selected'), 'true');
    // Of the commands, only these two; the window is told the board's theme.
    assert.deepEqual((await calls(page)).map((c) => c.name), ['platform', 'load_config', 'window.setTheme']);
    await screenshot(page, 'board-light');
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('draws the board dark under a dark theme, and short texts in place of icons', async () => {
    const board = defaultBoard();
    board.settings.theme = 'dark';
    board.pages[0].buttons.push({ id: 'x', row: 1, col: 0, label: '文字', icon: 'A1', color: 'solid', action: null });
    const { page } = await open({ config: board });
    await page.getByRole('button', { name: /文字/ }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    assert.equal(await page.locator('[data-button-id="x"]').innerText(), 'A1\n文字');
    await screenshot(page, 'board-dark');
    await page.context().close();
  });

  it('follows the system setting under the "system" theme', async () => {
    const { page } = await open({ config: defaultBoard() }, { colorScheme: 'dark' });
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.context().close();
  });

  it('shows the load error in place of the board and does not retry', async () => {
    const { page } = await open({ loadError: 'ボードが壊れています' });
    await page.getByTestId('load-error').waitFor();
    assert.equal(await page.getByTestId('load-error').innerText(), 'ボードが壊れています');
    await page.waitForTimeout(500);
    assert.equal((await calls(page, 'load_config')).length, 1);
    await page.context().close();
  });

  it('without the desktop bridge counts as a plain browser and shows the load error', async () => {
    const { page } = await open({}, { bridge: false });
    await page.getByTestId('load-error').waitFor();
    await page.context().close();
  });

  it('runs a pressed button and flashes ok for 900 ms', async () => {
    const { page } = await open({ config: defaultBoard() });
    await page.locator('[data-button-id="sample-browser"]').waitFor();
    const { kind, ms } = await flashLength(page, 'sample-browser');
    assert.equal(kind, 'ok');
    // A busy machine runs the page's timer late; under 2000 ms it is still no error flash.
    assert.ok(ms > 850 && ms < 2000, `ok flash lasted ${ms} ms`);
    assert.deepEqual((await calls(page, 'run_action')).map((c) => c.args), [{ buttonId: 'sample-browser' }]);
    await page.context().close();
  });

  it('flashes an error for 2500 ms with its text', async () => {
    const { page } = await open({ config: defaultBoard(), runErrors: { 'sample-text': '入力する文字が入っていません' } });
    await page.locator('[data-button-id="sample-text"]').waitFor();
    const measured = flashLength(page, 'sample-text');
    const alert = page.locator('#err-sample-text[role="alert"]');
    await alert.waitFor();
    assert.equal(await alert.innerText(), '入力する文字が入っていません');
    const { kind, ms } = await measured;
    assert.equal(kind, 'error');
    assert.ok(ms > 2400 && ms < 3500, `error flash lasted ${ms} ms`);
    await page.context().close();
  });

  it('on a Mac brings up the Accessibility notice for a PERMISSION: error; 設定を開く calls the command and a failure is ignored', async () => {
    const { page, errors } = await open({ config: defaultBoard(), runErrors: { 'sample-screenshot': 'PERMISSION: キー操作の許可がありません' } }, { apple: true });
    await page.locator('[data-button-id="sample-screenshot"]').click();
    const dialog = page.getByRole('dialog', { name: 'アクセシビリティの許可が必要です' });
    await dialog.waitFor();
    assert.equal(await page.getByTestId('permission-detail').innerText(), 'キー操作の許可がありません');
    await screenshot(page, 'permission-light');
    await dialog.getByRole('button', { name: '設定を開く' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'open_accessibility_settings')).length, 1);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('drags the window from the header but not from its controls; double click maximizes', async () => {
    const { page } = await open({ config: defaultBoard() });
    await page.getByRole('tab', { name: 'メイン' }).waitFor();
    const header = page.getByTestId('header');
    const box = await header.boundingBox();
    await page.mouse.move(box.x + 30, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await calls(page, 'window.startDragging')).length, 1);
    await page.getByRole('tab', { name: 'メイン' }).click();
    await page.getByRole('button', { name: '編集' }).hover();
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    assert.equal((await calls(page, 'window.startDragging')).length, 1);
    await page.mouse.dblclick(box.x + 300, box.y + box.height / 2);
    assert.equal((await calls(page, 'window.toggleMaximize')).length, 1);
    await page.context().close();
  });

  it('is one tab stop with arrow keys; Enter and Space press', async () => {
    const { page } = await open({ config: defaultBoard() });
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    const tabbable = await page.locator('[data-testid="grid"] [tabindex="0"]').count();
    assert.equal(tabbable, 1);
    await page.locator('[data-button-id="sample-screenshot"]').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.buttonId), 'sample-browser');
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.buttonId), 'sample-text');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'run_action').length === 2);
    assert.deepEqual((await calls(page, 'run_action')).map((c) => c.args.buttonId), ['sample-text', 'sample-browser']);
    assert.equal(await page.locator('[data-testid="grid"] [tabindex="0"]').getAttribute('data-button-id'), 'sample-browser');
    await page.context().close();
  });
});
