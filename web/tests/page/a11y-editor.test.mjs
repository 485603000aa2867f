// The board in edit mode, with its inspector, action editors, icon picker and settings,
// and the board left without pages, passes axe-core in every state a person reaches,
// light and dark.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { desktopPages } from './harness.mjs';
import { richBoard, tile, walkTests } from './axe.mjs';

const open = desktopPages();

async function selectButton(page, id) {
  await tile(page, id).click();
  await page.locator(`[data-button-id="${id}"][aria-pressed="true"]`).waitFor();
  await page.getByTestId('button-inspector').waitFor();
}

/** The field's button is named by the field's label, then by what it shows. */
async function namedByLabelAndText(page, id, label) {
  const shown = (await page.locator(`#${id}`).innerText()).replace(/\s+/g, ' ').trim();
  assert.equal(await page.getByRole('button', { name: `${label} ${shown}`, exact: true }).count(), 1, `${id} is not named "${label} ${shown}"`);
}

const WALKS = [
  {
    name: 'desktop editor',
    fake: { config: richBoard() },
    size: { width: 900, height: 620 },
    steps: [
      [
        'edit mode',
        async (page) => {
          await page.getByRole('button', { name: '編集' }).click();
          await page.getByTestId('page-inspector').waitFor();
        },
      ],
      ['key action', (page) => selectButton(page, 'sample-screenshot')],
      [
        'recording keys',
        async (page) => {
          await page.locator('#action-keys').click();
          await page.locator('#action-keys[data-recording]').waitFor();
        },
      ],
      [
        'action kinds open',
        async (page) => {
          await page.locator('#button-label').click();
          await page.locator('#action-kind').click();
          await page.getByRole('listbox').waitFor();
        },
      ],
      [
        'app action',
        async (page) => {
          await page.keyboard.press('Escape');
          await page.getByRole('listbox').waitFor({ state: 'detached' });
          await selectButton(page, 'sample-browser');
        },
      ],
      ['text action', (page) => selectButton(page, 'sample-text')],
      ['open action', (page) => selectButton(page, 'open-docs')],
      [
        'no action',
        async (page) => {
          await selectButton(page, 'nothing');
          await namedByLabelAndText(page, 'button-icon', 'アイコン');
        },
      ],
      [
        'key action without keys',
        async (page) => {
          await page.locator('#action-kind').click();
          await page.getByRole('option', { name: 'キーボードショートカット' }).click();
          await page.getByText('クリックしてキーを記録').waitFor();
          await namedByLabelAndText(page, 'action-keys', 'キー');
        },
      ],
      [
        'icon picker',
        async (page) => {
          await page.locator('#button-icon').click();
          await page.getByRole('listbox', { name: 'アイコン' }).waitFor();
        },
      ],
      [
        'icon picker without a match',
        async (page) => {
          await page.getByLabel('アイコンを検索').fill('zzzzzz');
          await page.getByText('見つかりません').waitFor();
        },
      ],
      [
        'save error',
        async (page) => {
          await page.keyboard.press('Escape');
          await page.evaluate(() => (window.__fake.saveError = 'Read-only file system (os error 30)'));
          await page.locator('#button-label').fill('変更');
          await page.getByTestId('save-error').waitFor();
        },
      ],
      [
        'settings',
        async (page) => {
          await page.evaluate(() => (window.__fake.saveError = null));
          await page.getByRole('button', { name: '設定', exact: true }).click();
          await page.getByRole('dialog', { name: '設定' }).waitFor();
          await page.waitForFunction(() => document.querySelector('[data-testid="remote-addresses"]')?.textContent.includes('/'));
          await namedByLabelAndText(page, 'toggle-hotkey', '表示・非表示のキー');
        },
      ],
      [
        'recording the show/hide key',
        async (page) => {
          await page.locator('#toggle-hotkey').click();
          await page.locator('#toggle-hotkey[data-recording]').waitFor();
        },
      ],
      [
        'no show/hide key',
        async (page) => {
          await page.getByRole('button', { name: 'クリア' }).click();
          await page.getByText('なし（クリックして記録）').waitFor();
        },
      ],
      [
        'every page deleted',
        async (page) => {
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
          for (const name of ['メイン', '音楽']) {
            await page.getByRole('tab', { name }).click();
            await page.getByRole('button', { name: 'ページを削除' }).click();
            await page.getByRole('tab', { name }).waitFor({ state: 'detached' });
          }
          await page.getByText('上の ＋ でページを追加してください').waitFor();
        },
      ],
      [
        'board without pages',
        async (page) => {
          await page.getByRole('button', { name: '完了' }).click();
          await page.getByText('ページがありません').waitFor();
        },
      ],
    ],
  },
];

describe('editor accessibility (axe-core, WCAG 2.1 A and AA)', () => walkTests(open, WALKS));
