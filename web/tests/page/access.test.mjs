import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { defaultBoard, desktopPages, screenshot } from './harness.mjs';

const open = desktopPages();

async function editing(config = defaultBoard(), opts = {}) {
  const ctx = await open({ config }, { width: 900, height: 620, ...opts });
  await ctx.page.getByRole('button', { name: '編集' }).click();
  await ctx.page.getByTestId('page-inspector').waitFor();
  return ctx;
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return { id: el?.dataset.buttonId ?? null, cell: el?.dataset.cell ?? null, label: el?.getAttribute('aria-label') ?? null, tag: el?.tagName };
  });

// The contrast ratio of an element's text against the dialog's background, as drawn.
const contrast = (page, selector) =>
  page.evaluate((selector) => {
    const el = document.querySelector(selector);
    const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgb = (color) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = color;
      ctx.fillRect(0, 0, 1, 1);
      return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    let bg = el;
    while (bg && getComputedStyle(bg).backgroundColor.match(/^rgba\(0, 0, 0, 0\)$|transparent/)) bg = bg.parentElement;
    const lum = ([r, g, b]) => {
      const c = [r, g, b].map((v) => v / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(rgb(getComputedStyle(bg).backgroundColor))];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }, selector);

describe('keyboard', () => {
  it('a button added with Enter takes the focus; after 削除 it goes to the next button, the one before, then the empty cell', async () => {
    const { page } = await editing();
    await page.getByRole('button', { name: '2 行 1 列にボタンを追加' }).focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('button-inspector').waitFor();
    const added = await focused(page);
    assert.ok(added.id?.startsWith('btn-'), `focus is on ${JSON.stringify(added)}`);
    assert.equal(added.cell, '1-0');

    // 削除 with the keyboard: the next button in reading order.
    await page.locator('[data-button-id="sample-browser"]').click();
    await page.getByRole('button', { name: '削除' }).focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('page-inspector').waitFor();
    assert.equal((await focused(page)).id, 'sample-text');

    // The last button: the one before it.
    await page.locator(`[data-button-id="${added.id}"]`).click();
    await page.getByRole('button', { name: '削除' }).click();
    await page.getByTestId('page-inspector').waitFor();
    assert.equal((await focused(page)).id, 'sample-text');

    await page.locator('[data-button-id="sample-text"]').click();
    await page.getByRole('button', { name: '削除' }).click();
    await page.locator('[data-button-id="sample-screenshot"]').click();
    await page.getByRole('button', { name: '削除' }).click();
    await page.getByTestId('page-inspector').waitFor();
    assert.deepEqual(await focused(page), { id: null, cell: '0-0', label: '1 行 1 列にボタンを追加', tag: 'BUTTON' });
    await page.context().close();
  });

  it('the icon list is one tab stop: arrows move in it, Enter picks, Tab goes on to the text field', async () => {
    const { page } = await editing();
    await page.locator('[data-button-id="sample-screenshot"]').click();
    await page.locator('#button-icon').click();
    const search = page.getByLabel('アイコンを検索');
    await search.fill('arrow');
    // From the search field one Tab reaches the list, a second the text field.
    await page.keyboard.press('Tab');
    const first = await page.evaluate(() => document.activeElement.getAttribute('role'));
    assert.equal(first, 'option');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'アイコンの代わりに表示する文字');
    await page.keyboard.press('Shift+Tab');

    const names = await page.getByRole('option').evaluateAll((os) => os.map((o) => o.getAttribute('aria-label')));
    const at = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    assert.equal(await at(), names[0]);
    await page.keyboard.press('ArrowRight');
    assert.equal(await at(), names[1]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await at(), names[9]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await at(), names[0]);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await at(), names[0], 'the first stays put');
    await page.keyboard.press('End');
    assert.equal(await at(), names.at(-1));
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => window.__fake.config?.pages[0].buttons[0].icon === n, names[1]);

    // Back in, the chosen icon is the list's tab stop; ArrowDown from the search field enters the list.
    await page.locator('#button-icon').click();
    await page.getByLabel('アイコンを検索').fill('arrow');
    await page.keyboard.press('ArrowDown');
    assert.equal(await at(), names[1]);
    await page.context().close();
  });
});

describe('screen readers and contrast', () => {
  it('a button with an icon and no label is called by the icon', async () => {
    const board = defaultBoard();
    board.pages[0].buttons.push(
      { id: 'icon-only', row: 1, col: 0, label: '', icon: 'music', color: 'solid', action: null },
      { id: 'text-only', row: 1, col: 1, label: '', icon: 'A1', color: 'muted', action: null },
      { id: 'bare', row: 1, col: 2, label: '', icon: '', color: 'muted', action: null },
    );
    const { page } = await open({ config: board });
    await page.getByRole('button', { name: 'music', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'A1', exact: true }).getAttribute('data-button-id'), 'text-only');
    assert.equal(await page.getByRole('button', { name: 'ラベルのないボタン' }).getAttribute('data-button-id'), 'bare');
    assert.equal(await page.getByRole('button', { name: 'スクショ', exact: true }).getAttribute('aria-label'), null);
    await page.context().close();
  });

  for (const colorScheme of ['light', 'dark']) {
    it(`the warning about hidden buttons is readable (${colorScheme})`, async () => {
      const board = defaultBoard();
      board.settings.theme = colorScheme;
      board.pages[0].buttons.push({ id: 'far', row: 2, col: 4, label: '遠い', icon: '', color: 'solid', action: null });
      const { page } = await editing(board, { colorScheme });
      await page.getByRole('button', { name: '設定' }).click();
      await page.getByLabel('行の数').click();
      await page.getByRole('option', { name: '2', exact: true }).click();
      const warning = page.getByTestId('outside-warning');
      await warning.waitFor();
      const ratio = await contrast(page, '[data-testid="outside-warning"]');
      assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)}:1`);
      await page.context().close();
    });
  }

  it('tabs past the window show that they are there and scroll with a vertical wheel', async () => {
    const board = defaultBoard();
    for (let i = 2; i <= 12; i++) board.pages.push({ id: `p${i}`, name: `ページ ${i}`, buttons: [] });
    const { page } = await open({ config: board }, { width: 560, height: 380 });
    const list = page.getByRole('tablist', { name: 'ページ' });
    await list.waitFor();
    await page.waitForFunction(() => document.querySelector('[role="tablist"]').dataset.overflow === 'end');
    assert.match(await list.evaluate((l) => getComputedStyle(l).maskImage || getComputedStyle(l).webkitMaskImage), /linear-gradient/);
    await screenshot(page, 'tabs-overflow');

    const box = await list.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 200);
    await page.waitForFunction(() => document.querySelector('[role="tablist"]').scrollLeft > 0);
    assert.equal(await list.getAttribute('data-overflow'), 'both');
    await page.mouse.wheel(0, 10_000);
    await page.waitForFunction(() => document.querySelector('[role="tablist"]').dataset.overflow === 'start');
    assert.ok(await page.getByRole('tab', { name: 'ページ 12' }).isVisible());
    await page.mouse.wheel(-10_000, 0);
    await page.waitForFunction(() => document.querySelector('[role="tablist"]').dataset.overflow === 'end');

    // The current tab is kept in view when it is chosen from the keyboard.
    await page.getByRole('tab', { name: 'メイン' }).focus();
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.querySelector('[role="tablist"]').dataset.overflow === 'start');
    await page.context().close();
  });
});
