import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { clippedTexts } from './clipping.mjs';
import { defaultBoard, screenshot } from './harness.mjs';
import { closedPort, phoneSetUp } from './phone-harness.mjs';

const env = phoneSetUp();
const phone = (opts) => env.phone(opts);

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
    env.behaviour = { board, errors: { 'sample-text': 'ボタンが見つかりません', 'sample-browser': 'このボタンにはまだアクションがありません' } };
    const { page } = await phone(tall);
    assert.match(await page.getByRole('form', { name: 'コンピュータに接続' }).innerText(), /設定の「iPhone から操作」に出ている/);
    await screenshot(page, 'phone-form-390x844');
    await fill(page, `127.0.0.1:${env.port}`);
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

    // The error texts are read whole. An error stays 2.5 s; on a busy machine two
    // clicks, a screenshot and the reads after them can take longer than that, so
    // the errors are kept up while they are read.
    await page.evaluate(() => {
      const later = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 2500 ? 600_000 : ms, ...rest);
    });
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
    env.behaviour = { board: defaultBoard(), errors: {} };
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
    const late = await env.standIn(nowhere);
    try {
      await page.getByRole('button', { name: 'スクショ' }).waitFor({ timeout: 6000 });
      assert.deepEqual(env.sessions.at(-1).received[0], { type: 'hello', code: '123456' });
    } finally {
      for (const client of late.clients) client.terminate();
      await new Promise((r) => late.close(r));
    }
    await page.context().close();
  });

  it('on the unreachable screen the address and code stay editable, and やめる stops trying', async () => {
    env.behaviour = { board: defaultBoard(), errors: {} };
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
    await fill(page, `127.0.0.1:${env.port}`);
    const before = env.sessions.length;
    await page.getByRole('button', { name: 'この内容で接続' }).click();
    await page.getByRole('button', { name: 'スクショ' }).waitFor();
    assert.equal(env.sessions.length, before + 1);
    assert.deepEqual(env.sessions.at(-1).received[0], { type: 'hello', code: '123456' });
    await page.context().close();
  });

  it('keeps the header and the board clear of the notch and the home indicator', async () => {
    env.behaviour = { board: defaultBoard(), errors: {} };
    const { page } = await phone(tall);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setSafeAreaInsetsOverride', { insets: { top: 47, bottom: 34, left: 12, right: 12 } });
    const form = await page.getByRole('form', { name: 'コンピュータに接続' }).boundingBox();
    assert.ok(form.y >= 47 && form.x >= 12 && form.x + form.width <= 390 - 12, `the form at ${JSON.stringify(form)}`);
    await fill(page, `127.0.0.1:${env.port}`);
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
