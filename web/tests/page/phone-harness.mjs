// The phone's page tests share this: the page, Chromium, and a stand-in for the
// desktop's remote server on loopback that speaks the same messages.
import path from 'node:path';
import { createServer } from 'node:net';
import { after, before } from 'node:test';
import { WebSocketServer } from 'ws';
import { WEB_DIR, launchBrowser, openPage, serve } from './harness.mjs';

/**
 * Starts the page server, Chromium and a stand-in for the tests of one file. Set
 * `env.behaviour` to { board, errors } before a test: the board sent after a right
 * code (123456) and per button id the error text of a press ('silent': no answer).
 */
export function phoneSetUp() {
  let server;
  let chrome;
  let wss;
  const env = {
    port: 0,
    sessions: [],
    behaviour: null,
    /** Opens the phone client (the page as an Android phone) at its form. */
    async phone(opts = {}) {
      const ctx = await openPage(chrome.browser, server.url, { platform: 'android' }, { width: 390, height: 640, ...opts });
      await ctx.page.getByRole('form', { name: 'コンピュータに接続' }).waitFor();
      return ctx;
    },
    /** Another stand-in, on the given port (0: any free one). */
    standIn: (onPort) => standIn(env, onPort),
  };
  before(async () => {
    server = await serve(path.join(WEB_DIR, 'dist'));
    chrome = await launchBrowser();
    wss = await env.standIn(0);
    env.port = wss.address().port;
  });
  after(async () => {
    for (const s of env.sessions) s.ws.terminate();
    await new Promise((r) => wss.close(r));
    await chrome?.close();
    await server?.close();
  });
  return env;
}

async function standIn(env, onPort) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: onPort, path: '/ws' });
  await new Promise((r) => server.on('listening', r));
  server.on('connection', (ws) => {
    const session = { ws, received: [] };
    env.sessions.push(session);
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      session.received.push(msg);
      if (msg.type === 'hello') {
        if (msg.code !== '123456') {
          ws.send(JSON.stringify({ message: 'ペアリングコードが違います', type: 'error' }));
          ws.close();
          return;
        }
        ws.send(JSON.stringify({ config: env.behaviour.board, type: 'config' }));
      } else if (msg.type === 'run') {
        const error = env.behaviour.errors[msg.buttonId] ?? null;
        if (error === 'silent') return;
        ws.send(JSON.stringify({ buttonId: msg.buttonId, error, ok: error === null, type: 'result' }));
      } else if (msg.type === 'ping') {
        ws.send(JSON.stringify({ type: 'pong' }));
      }
    });
  });
  return server;
}

/** A loopback port where nothing listens (taken and given back at once). */
export async function closedPort() {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}
