// Front-end benchmark: the script's gzipped size, and in Chromium the time to render the
// board and to switch pages for a large board (15 pages x 40 buttons) next to the default
// board, printed as ratios. Run with `npm run bench` in web/.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { WEB_DIR, defaultBoard, largeBoard, launchBrowser, openPage, serve } from '../../web/tests/page/harness.mjs';

const dist = path.join(WEB_DIR, 'dist');
if (process.env.QUORREL_BENCH_NO_BUILD !== '1') {
  const r = spawnSync(path.join(WEB_DIR, 'node_modules/.bin/vite'), ['build', '--logLevel', 'warn'], { cwd: WEB_DIR, stdio: 'inherit' });
  if (r.status !== 0) process.exit(1);
}

const script = fs.readFileSync(path.join(dist, 'assets/index.js'));
const gz = zlib.gzipSync(script, { level: 9 }).length;
const SIZE_GOAL = 200 * 1024;
console.log(`script: ${(script.length / 1024).toFixed(1)} KiB, gzipped ${(gz / 1024).toFixed(1)} KiB (goal <= ${SIZE_GOAL / 1024} KiB): ${gz <= SIZE_GOAL ? 'ok' : 'OVER'}`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(browser, url, board, rounds) {
  const renders = [];
  const switches = [];
  for (let i = 0; i < rounds; i++) {
    const { page, context } = await openPage(browser, url, { config: board }, { width: 900, height: 620 });
    await page.waitForSelector('[data-button-id]');
    renders.push(await page.evaluate(() => window.__fake.firstTilesAt - window.__fake.loadAnsweredAt));
    switches.push(
      ...(await page.evaluate(async () => {
        const tabs = [...document.querySelectorAll('[role="tab"]')];
        const times = [];
        for (let k = 1; k <= 30; k++) {
          const t0 = performance.now();
          const tab = tabs[k % tabs.length];
          tab.click();
          // React applies the click's update in a microtask; wait for it, then lay out.
          for (let n = 0; n < 1000 && tab.getAttribute('aria-selected') !== 'true'; n++) await Promise.resolve();
          if (tab.getAttribute('aria-selected') !== 'true') await new Promise((r) => setTimeout(r, 0));
          void document.body.offsetHeight;
          times.push(performance.now() - t0);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        }
        return times;
      })),
    );
    await context.close();
  }
  return { render: median(renders), switch: median(switches) };
}

const small = defaultBoard();
// The default board has one page; a second copy of it gives something to switch to.
small.pages.push({ ...small.pages[0], id: 'page-2', name: '2', buttons: small.pages[0].buttons.map((b) => ({ ...b, id: `${b.id}-2` })) });
const large = largeBoard(15, 5, 8);

const server = await serve(dist);
const chrome = await launchBrowser();
try {
  const rounds = 5;
  const s = await measure(chrome.browser, server.url, small, rounds);
  const l = await measure(chrome.browser, server.url, large, rounds);
  console.log(`render: default board ${s.render.toFixed(1)} ms, large board ${l.render.toFixed(1)} ms, ratio ${(l.render / s.render).toFixed(2)}`);
  const ratio = l.switch / s.switch;
  console.log(`switch pages: default board ${s.switch.toFixed(2)} ms, large board ${l.switch.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (goal <= 2.00): ${ratio <= 2 ? 'ok' : 'OVER'}`);
} finally {
  await chrome.close();
  await server.close();
}
