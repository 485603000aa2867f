// Checks page states with axe-core (WCAG 2.1 A and AA rules): a table of walks, each one
// page session whose steps bring up the states a person reaches, each checked in light and
// dark; a serious or critical finding fails the walk.
import assert from 'node:assert/strict';
import path from 'node:path';
import { it } from 'node:test';
import { WEB_DIR, defaultBoard } from './harness.mjs';

const AXE = path.join(WEB_DIR, 'node_modules/axe-core/axe.min.js');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const BLOCKING = new Set(['serious', 'critical']);

/** Waits until no finite animation or transition runs, so colours are read at rest. */
const settle = (page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
  );

/** Every axe finding on the page as it is now: rule, impact, target and summary. */
export async function axeFindings(page) {
  await settle(page);
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.flatMap((v) =>
      v.nodes.map((n) => ({ rule: v.id, impact: n.impact ?? v.impact, target: n.target.join(' '), summary: n.failureSummary })),
    );
  }, TAGS);
}

/**
 * One test per walk and colour scheme. A walk is { name, fake, size, steps, setup }:
 * `open(fake, options)` opens its page, `setup()` may give a helper (closed after the test
 * with its `close`) that each step gets after the page, and each step is [state, fn].
 * A step may return a selector that must still be there after the check (a flash that
 * ends by itself); when it has gone, the step runs again.
 */
export function walkTests(open, walks) {
  for (const walk of walks) {
    for (const colorScheme of ['light', 'dark']) {
      it(`${walk.name}, ${colorScheme}: no serious or critical finding`, async (t) => {
        const helper = walk.setup ? await walk.setup() : undefined;
        if (helper) t.after(() => helper.close());
        const { page, context } = await open(walk.fake, { ...(walk.size ?? {}), colorScheme });
        t.after(() => context.close());
        const blocking = [];
        for (const [state, step] of walk.steps) {
          for (let attempt = 1; ; attempt++) {
            const mustStay = await step(page, helper);
            const found = await axeFindings(page);
            if (mustStay && (await page.locator(mustStay).count()) === 0) {
              assert.ok(attempt < 3, `${state}: the state ended before the check could finish`);
              continue;
            }
            blocking.push(...found.filter((f) => BLOCKING.has(f.impact)).map((f) => ({ state, ...f })));
            break;
          }
        }
        if (blocking.length > 0) {
          const lines = blocking.map((f) => `[${f.state}] ${f.impact} ${f.rule} at ${f.target}\n    ${f.summary.replace(/\n/g, '\n    ')}`);
          assert.fail(`${blocking.length} serious or critical finding(s):\n${lines.join('\n')}`);
        }
      });
    }
  }
}

/** The default board with a second page, buttons for the actions it lacks, and remote control on. */
export function richBoard() {
  const board = defaultBoard();
  board.pages[0].buttons.push(
    { id: 'open-docs', row: 1, col: 0, label: '書類', icon: 'folder', color: 'solid', action: { type: 'open', target: '~/Documents' } },
    { id: 'nothing', row: 1, col: 1, label: 'メモ', icon: 'A1', color: 'muted', action: null },
  );
  board.pages.push({ id: 'page-2', name: '音楽', buttons: [] });
  board.settings.remote.enabled = true;
  return board;
}

export const tile = (page, id) => page.locator(`[data-button-id="${id}"]`);
export const flashAlert = (id) => `#err-${id}[role="alert"]`;
