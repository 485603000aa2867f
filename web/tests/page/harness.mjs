import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { installFakeBridge } from './fake-bridge.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(here, '../..');
export const SCREENSHOT_DIR = path.resolve(WEB_DIR, '../build/web-screenshots');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

/** A tiny static server for a built folder, on a free loopback port. */
export async function serve(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.join(dir, path.normalize(rel));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  // Playwright starts Chromium with a fresh, empty profile folder of its own (it refuses
  // a --user-data-dir argument), which it removes on close.
  const args = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args, headless: true });
  return {
    browser,
    close: () => browser.close(),
  };
}

/**
 * Opens the page with the fake bridge installed before any page script runs.
 * The browser runs on Linux; `apple` makes the page believe it runs on a Mac.
 */
export async function openPage(browser, url, fake, { width = 560, height = 380, colorScheme = 'light', bridge = true, apple = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, deviceScaleFactor: 1 });
  if (apple) await context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
  if (bridge) await context.addInitScript(installFakeBridge, fake);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(url);
  return { page, context, errors };
}

export async function calls(page, name) {
  const all = await page.evaluate(() => window.__calls);
  return name ? all.filter((c) => c.name === name) : all;
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`) });
}

export function defaultBoard() {
  return {
    version: 1,
    grid: { rows: 3, cols: 5 },
    pages: [
      {
        id: 'page-main',
        name: 'メイン',
        buttons: [
          { id: 'sample-screenshot', row: 0, col: 0, label: 'スクショ', icon: 'camera', color: 'solid', action: { type: 'hotkey', keys: ['cmd', 'shift', '4'] } },
          { id: 'sample-browser', row: 0, col: 1, label: 'Safari', icon: 'compass', color: 'muted', action: { type: 'launchApp', app: 'Safari' } },
          { id: 'sample-text', row: 0, col: 2, label: 'あいさつ', icon: 'type', color: 'outline', action: { type: 'typeText', text: 'お疲れさまです。' } },
        ],
      },
    ],
    settings: { toggleHotkey: 'CommandOrControl+Shift+Space', alwaysOnTop: true, theme: 'system', remote: { enabled: false, code: '123456' } },
  };
}

/** A board of `pages` pages, each full of `rows` x `cols` buttons, for the large-board checks. */
export function largeBoard(pages = 15, rows = 5, cols = 8) {
  const icons = ['camera', 'compass', 'type', 'music', 'mic', 'mail', 'calendar', 'folder', 'globe', 'terminal', 'star', 'heart'];
  const styles = ['solid', 'muted', 'outline'];
  const board = defaultBoard();
  board.grid = { rows, cols };
  board.pages = [];
  for (let p = 0; p < pages; p++) {
    const buttons = [];
    for (let r = 0; r < rows; r++)
      for (let c = 0; c < cols; c++) {
        const n = r * cols + c;
        buttons.push({ id: `b-${p}-${n}`, row: r, col: c, label: `ボタン ${p + 1}-${n + 1}`, icon: icons[(p + n) % icons.length], color: styles[n % 3], action: { type: 'typeText', text: `text ${n}` } });
      }
    board.pages.push({ id: `page-${p}`, name: `ページ ${p + 1}`, buttons });
  }
  return board;
}

/**
 * Serves the desktop build and starts Chromium for the tests of one file
 * (closed after them); gives a function that opens the page with a fake bridge.
 */
export function desktopPages() {
  let server;
  let chrome;
  before(async () => {
    server = await serve(path.join(WEB_DIR, 'dist'));
    chrome = await launchBrowser();
  });
  after(async () => {
    await chrome?.close();
    await server?.close();
  });
  return (fake, options) => openPage(chrome.browser, server.url, fake, options);
}
