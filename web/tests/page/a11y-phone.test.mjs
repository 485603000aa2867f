// The phone client passes axe-core in every state a person reaches, light and dark.
import assert from 'node:assert/strict';
import net from 'node:net';
import { describe } from 'node:test';
import { WebSocketServer } from 'ws';
import { defaultBoard, desktopPages } from './harness.mjs';
import { flashAlert, tile, walkTests } from './axe.mjs';

const open = desktopPages();

/** A stand-in for the desktop's remote server, speaking the same messages; one per walk. */
async function remoteStandIn() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/ws' });
  await new Promise((r) => wss.on('listening', r));
  const remote = {
    board: defaultBoard(),
    errors: { 'sample-browser': 'アプリが見つかりません', 'sample-screenshot': 'PERMISSION: キー操作の許可がありません' },
    down: false,
    sessions: [],
    host: `127.0.0.1:${wss.address().port}`,
    close: async () => {
      for (const ws of remote.sessions) ws.terminate();
      await new Promise((r) => wss.close(r));
    },
  };
  wss.on('connection', (ws) => {
    if (remote.down) return ws.terminate();
    remote.sessions.push(ws);
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.type === 'hello' && msg.code !== '123456') {
        ws.send(JSON.stringify({ message: 'ペアリングコードが違います', type: 'error' }));
        ws.close();
      } else if (msg.type === 'hello') {
        ws.send(JSON.stringify({ config: remote.board, type: 'config' }));
      } else if (msg.type === 'run') {
        const error = remote.errors[msg.buttonId] ?? null;
        ws.send(JSON.stringify({ buttonId: msg.buttonId, error, ok: error === null, type: 'result' }));
      }
    });
  });
  return remote;
}

async function closedPort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

const WALKS = [
  {
    name: 'phone',
    fake: { platform: 'android' },
    size: { width: 390, height: 640 },
    setup: remoteStandIn,
    steps: [
      ['form', (page) => page.getByRole('form', { name: 'コンピュータに接続' }).waitFor()],
      [
        'form with a short code',
        async (page, remote) => {
          await page.getByLabel('アドレス').fill(remote.host);
          await page.getByLabel('ペアリングコード').fill('123');
          await page.getByRole('button', { name: '接続' }).click();
          await page.getByText('ペアリングコードは 6 桁の数字です').waitFor();
        },
      ],
      [
        'refused code',
        async (page) => {
          await page.getByLabel('ペアリングコード').fill('000000');
          await page.getByRole('button', { name: '接続' }).click();
          await page.getByText('ペアリングコードが違います').waitFor();
        },
      ],
      [
        'board',
        async (page) => {
          await page.getByLabel('ペアリングコード').fill('123456');
          await page.getByRole('button', { name: '接続' }).click();
          await page.getByRole('button', { name: 'スクショ' }).waitFor();
        },
      ],
      [
        'error flash',
        async (page) => {
          await tile(page, 'sample-browser').click();
          await page.locator(flashAlert('sample-browser')).waitFor();
          return flashAlert('sample-browser');
        },
      ],
      [
        'permission notice',
        async (page) => {
          await tile(page, 'sample-screenshot').click();
          await page.getByRole('dialog', { name: 'アクセシビリティの許可が必要です' }).waitFor();
        },
      ],
      [
        'reconnecting',
        async (page, remote) => {
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
          remote.down = true;
          remote.sessions.at(-1).terminate();
          await page.getByText('再接続しています').waitFor();
        },
      ],
      [
        'turned away while connected',
        async (page, remote) => {
          remote.down = false;
          const before = remote.sessions.length;
          await page.waitForFunction(() => !document.querySelector('[data-testid="phone-status"]'), null, { timeout: 10_000 });
          assert.equal(remote.sessions.length, before + 1);
          remote.sessions.at(-1).send(JSON.stringify({ message: 'リモート操作がオフになりました', type: 'error' }));
          await page.getByText('リモート操作がオフになりました').waitFor();
        },
      ],
    ],
  },
  {
    name: 'phone with an unreachable address',
    fake: { platform: 'android' },
    size: { width: 390, height: 640 },
    steps: [
      [
        'unreachable address',
        async (page) => {
          // Nothing listens on that port; the state is whatever the page shows once the
          // first attempt has failed.
          await page.getByLabel('アドレス').fill(`127.0.0.1:${await closedPort()}`);
          await page.getByLabel('ペアリングコード').fill('123456');
          const failed = new Promise((resolve) => page.once('websocket', (ws) => ws.on('close', resolve)));
          await page.getByRole('button', { name: '接続' }).click();
          await failed;
        },
      ],
    ],
  },
];

describe('phone accessibility (axe-core, WCAG 2.1 A and AA)', () => walkTests(open, WALKS));
