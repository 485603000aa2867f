// The desktop board outside edit mode passes axe-core in every state a person reaches,
// light and dark.
import { describe } from 'node:test';
import { defaultBoard, desktopPages } from './harness.mjs';
import { flashAlert, richBoard, tile, walkTests } from './axe.mjs';

const open = desktopPages();

const ERRORS = {
  'sample-text': '入力する文字が入っていません',
  'sample-screenshot': 'PERMISSION: キー操作の許可がありません',
};

const WALKS = [
  {
    name: 'desktop while loading',
    fake: { config: defaultBoard(), loadDelayMs: 600_000 },
    steps: [['loading', (page) => page.getByText('読み込み中…').waitFor()]],
  },
  {
    name: 'desktop load error',
    fake: { loadError: 'ボードが壊れています' },
    steps: [['load error', (page) => page.getByTestId('load-error').waitFor()]],
  },
  {
    name: 'desktop board',
    fake: { config: richBoard(), runErrors: ERRORS },
    steps: [
      ['board', (page) => page.getByRole('button', { name: 'スクショ' }).waitFor()],
      [
        'error flash',
        async (page) => {
          await tile(page, 'sample-text').click();
          await page.locator(flashAlert('sample-text')).waitFor();
          return flashAlert('sample-text');
        },
      ],
      [
        'permission notice',
        async (page) => {
          await tile(page, 'sample-screenshot').click();
          // The browser runs on Linux: the notice says what is refused there.
          await page.getByRole('dialog', { name: 'キーを送れません' }).waitFor();
        },
      ],
    ],
  },
];

describe('board accessibility (axe-core, WCAG 2.1 A and AA)', () => walkTests(open, WALKS));
