import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { clippedTexts, cutPlaceholders, errorBandFaults, halfCoveredFaces, wrappedButtons } from './clipping.mjs';
import { defaultBoard, desktopPages, screenshot } from './harness.mjs';

const open = desktopPages();

// Error texts of the action runner, the longest first, and one longer than any tile.
const ERRORS = [
  'このボタンにはまだアクションがありません',
  'ボタンが見つかりません',
  'No such file or directory (os error 2)',
  'Unable to start the application "org.example.Editor": the desktop entry could not be found in any folder of XDG_DATA_HOME or XDG_DATA_DIRS, and no program of that name was found on PATH; check that the application is installed',
  "Unable to find application named 'Safari'",
];

describe('nothing is cut', () => {
  for (const [width, height] of [
    [360, 260],
    [370, 270],
    [560, 380],
    [700, 500],
  ]) {
    it(`at ${width} x ${height} the labels can be read whole, the error texts stay in their tiles`, async () => {
      const board = defaultBoard();
      board.pages[0].buttons.push(
        { id: 'long', row: 1, col: 0, label: '画面を録画する', icon: 'music', color: 'solid', action: null },
        { id: 'text-icon', row: 1, col: 1, label: 'メモ', icon: 'A1', color: 'muted', action: null },
        { id: 'e2', row: 2, col: 3, label: 'x', icon: 'mail', color: 'outline', action: null },
        { id: 'e3', row: 2, col: 4, label: 'y', icon: 'globe', color: 'solid', action: null },
        { id: 'e4', row: 1, col: 4, label: 'エディタ', icon: 'type', color: 'muted', action: null },
      );
      const errors = { long: ERRORS[0], e2: ERRORS[1], e3: ERRORS[2], e4: ERRORS[3], 'sample-browser': ERRORS[4] };
      const { page } = await open({ config: board, runErrors: errors }, { width, height });
      await page.getByRole('button', { name: 'スクショ' }).waitFor();
      await screenshot(page, `board-${width}x${height}`);
      assert.deepEqual(await clippedTexts(page, '[data-testid="grid"]'), []);

      // An error stays 2.5 s; on a busy machine three clicks and the checks after
      // them can take longer than that. Keep the errors up while they are measured.
      await page.evaluate(() => {
        const later = window.setTimeout;
        window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 2500 ? 600_000 : ms, ...rest);
      });
      for (const id of Object.keys(errors)) await page.locator(`[data-button-id="${id}"]`).click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="grid"] [role="alert"]').length === n, Object.keys(errors).length);
      // A pressed tile shrinks for a moment; its face is measured against its band at rest.
      await page.waitForFunction(() => document.getAnimations().length === 0);
      await screenshot(page, `board-${width}x${height}-errors`);
      assert.deepEqual(await errorBandFaults(page, '[data-testid="grid"]', 11), []);
      assert.deepEqual(await halfCoveredFaces(page, '[data-testid="grid"]'), []);
      // The text longer than any tile is cut (and ends in an ellipsis, checked above).
      const cut = await page.evaluate(() => [...document.querySelectorAll('[role="alert"]')].filter((b) => b.scrollHeight > b.clientHeight + 1).map((b) => b.id));
      assert.ok(cut.includes('err-e4'), `cut: ${cut}`);
      // Screen readers read the text once: as the tile's description, not in its name.
      for (const [id, text] of Object.entries(errors)) {
        assert.equal(await page.locator(`#err-${id}`).textContent(), text);
        assert.equal(await page.locator(`[data-button-id="${id}"]`).getAttribute('aria-describedby'), `err-${id}`);
      }
      await page.getByRole('button', { name: 'エディタ', exact: true }).waitFor();
      await page.getByRole('button', { name: '画面を録画する', exact: true }).waitFor();
      await page.context().close();
    });
  }

  it('in edit mode: the inspector buttons keep one line, the icon search shows its whole placeholder', async () => {
    const { page } = await open({ config: defaultBoard() }, { width: 900, height: 620 });
    await page.getByRole('button', { name: '編集' }).click();
    await page.locator('[data-button-id="sample-browser"]').click();
    await page.getByRole('button', { name: 'アプリを選ぶ' }).waitFor();
    await screenshot(page, 'layout-edit');
    assert.deepEqual(await wrappedButtons(page, 'aside'), []);
    assert.deepEqual(await clippedTexts(page, 'aside'), []);
    await page.locator('#button-icon').click();
    await page.getByRole('listbox', { name: 'アイコン' }).waitFor();
    const popover = '[data-radix-popper-content-wrapper]';
    await screenshot(page, 'layout-edit-icon-picker');
    assert.deepEqual(await cutPlaceholders(page, popover), []);
    assert.deepEqual(await wrappedButtons(page, popover), []);
    await page.context().close();
  });
});

/** The largest difference of one colour channel between two pictures of the same size (PNG). */
async function largestDifference(page, pictures) {
  return page.evaluate(async (pngs) => {
    const pixels = await Promise.all(
      pngs.map(async (b64) => {
        const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height).data;
      }),
    );
    let most = pixels[0].length === pixels[1].length ? 0 : 255;
    for (let i = 0; i < Math.min(pixels[0].length, pixels[1].length); i++) most = Math.max(most, Math.abs(pixels[0][i] - pixels[1][i]));
    return most;
  }, pictures.map((p) => p.toString('base64')));
}

describe('an error band over a whole tile', () => {
  for (const [width, height] of [
    [560, 380],
    [460, 340],
  ]) {
    it(`at ${width} x ${height} covers the tile's rounded edge wholly: no line of the tile's colour shows`, async () => {
      const tiles = ['sample-screenshot', 'sample-browser'];
      const { page } = await open({ config: defaultBoard(), runErrors: Object.fromEntries(tiles.map((id) => [id, ERRORS[3]])) }, { width, height });
      await page.getByRole('button', { name: 'スクショ' }).waitFor();
      await page.evaluate(() => {
        const later = window.setTimeout;
        window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 2500 ? 600_000 : ms, ...rest);
      });
      for (const id of tiles) await page.locator(`[data-button-id="${id}"]`).click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="grid"] [role="alert"]').length === n, tiles.length);
      await page.mouse.move(0, height - 1);
      await page.waitForFunction(() => document.getAnimations().length === 0);
      for (const id of tiles) {
        const tile = page.locator(`[data-button-id="${id}"]`);
        const [t, b] = [await tile.boundingBox(), await page.locator(`#err-${id}`).boundingBox()];
        assert.ok(Math.abs(b.height - t.height) < 1 && Math.abs(b.y - t.y) < 1, `${id}: the band (${b.y}, ${b.height}) does not cover the tile (${t.y}, ${t.height})`);
        // The tile painted in two very different colours looks the same under its band.
        const pictures = [];
        for (const colour of ['rgb(0, 255, 0)', 'rgb(0, 0, 255)']) {
          await page.evaluate(
            ([sel, colour]) => {
              const el = document.querySelector(sel);
              el.style.setProperty('transition', 'none', 'important');
              el.style.setProperty('background-color', colour, 'important');
            },
            [`[data-button-id="${id}"]`, colour],
          );
          await page.waitForFunction(([sel, colour]) => getComputedStyle(document.querySelector(sel)).backgroundColor === colour, [`[data-button-id="${id}"]`, colour]);
          pictures.push(await page.screenshot({ clip: { x: t.x - 2, y: t.y - 2, width: t.width + 4, height: t.height + 4 }, animations: 'disabled' }));
        }
        // Smoothing may differ by a shade or two; a line of the tile's colour differs by far more.
        const difference = await largestDifference(page, pictures);
        assert.ok(difference <= 8, `${id}: the tile's colour shows along the band's edge at ${width} x ${height} (by ${difference} of 255)`);
      }
      await screenshot(page, `band-whole-tile-${width}x${height}`);
      await page.context().close();
    });
  }
});
