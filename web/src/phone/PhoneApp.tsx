import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { ArrowLeft, Link2, LoaderCircle, Smartphone, Unplug, WifiOff } from '../icons/ui';
import { Grid, useTileSizes } from '../components/Grid';
import { Header } from '../components/Header';
import { PermissionNotice } from '../components/PermissionNotice';
import { Btn, Field, inputClass } from '../components/ui';
import { isPermissionError, permissionDetail, useFlashes } from '../lib/flash';
import { useTheme } from '../lib/theme';
import type { BoardButton } from '../lib/types';
import {
  PhoneClient,
  isPairingCode,
  loadSavedConnection,
  parseAddress,
  saveConnection,
  type PhoneState,
  type SocketLike,
  type RunResult,
} from './client';

type FormStatus = 'idle' | 'connecting' | 'unreachable' | 'refused';

function ConnectForm({
  initialHost,
  initialCode,
  status,
  target,
  notice,
  onConnect,
  onStop,
}: {
  initialHost: string;
  initialCode: string;
  status: FormStatus;
  /** The address being tried, as the user wrote it. */
  target: string;
  notice: string | null;
  onConnect: (host: string, code: string) => void;
  onStop: () => void;
}) {
  const [host, setHost] = useState(initialHost);
  const [code, setCode] = useState(initialCode);
  const [error, setError] = useState<string | null>(null);
  const trying = status === 'connecting' || status === 'unreachable';

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const address = parseAddress(host);
    if (typeof address === 'string') return setError(address);
    if (!isPairingCode(code)) return setError('ペアリングコードは 6 桁の数字です');
    setError(null);
    onConnect(host.trim(), code);
  };

  return (
    <div className="flex flex-1 items-start justify-center overflow-y-auto p-4 sm:items-center sm:p-6">
      <form onSubmit={submit} className="w-full max-w-sm space-y-5 rounded-2xl border border-zinc-200 bg-white p-5 shadow-sm sm:p-6 dark:border-zinc-800 dark:bg-zinc-900" aria-label="コンピュータに接続">
        <div className="flex items-center gap-3">
          <div className="shrink-0 rounded-xl bg-indigo-600 p-2 text-white">
            <Smartphone className="h-5 w-5" />
          </div>
          <div>
            <h1 className="text-base font-semibold">コンピュータに接続</h1>
            <p className="text-xs text-zinc-600 dark:text-zinc-400">設定の「iPhone から操作」に出ているアドレスとコードを入れてください</p>
          </div>
        </div>
        {status === 'refused' && notice && (
          <p role="alert" data-testid="phone-notice" className="rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800 dark:bg-amber-950/60 dark:text-amber-200">
            {notice}
          </p>
        )}
        {status === 'unreachable' && (
          <div role="alert" data-testid="phone-unreachable" className="space-y-1 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:bg-amber-950/60 dark:text-amber-200">
            <p className="flex items-start gap-2 font-medium">
              <WifiOff className="mt-0.5 h-4 w-4 shrink-0" />
              <span>
                {target} のコンピュータに接続できません。アドレスが正しいか、コンピュータで quorrel が動いているかを確かめてください。
              </span>
            </p>
            <p className="text-xs">2 秒ごとに接続し直しています…</p>
          </div>
        )}
        {status === 'connecting' && (
          <p role="status" data-testid="phone-connecting" className="flex items-center gap-2 text-sm text-zinc-600 dark:text-zinc-300">
            <LoaderCircle className="h-4 w-4 animate-spin" />
            {target} に接続しています…
          </p>
        )}
        <Field label="アドレス" htmlFor="remote-host" hint="ポートを省くと 47321 を使います">
          <input id="remote-host" className={inputClass} value={host} onChange={(e) => setHost(e.target.value)} placeholder="192.168.0.10" inputMode="url" autoComplete="off" autoCapitalize="off" spellCheck={false} />
        </Field>
        <Field label="ペアリングコード" htmlFor="remote-code">
          <input
            id="remote-code"
            className={`${inputClass} font-mono text-lg tracking-[0.4em]`}
            value={code}
            onChange={(e) => setCode(e.target.value.replace(/[^0-9]/g, '').slice(0, 6))}
            placeholder="000000"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={6}
          />
        </Field>
        {error && (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        )}
        <div className="flex gap-2">
          {trying && (
            <Btn onClick={onStop} className="flex-1">
              <ArrowLeft className="h-4 w-4" />
              やめる
            </Btn>
          )}
          <Btn type="submit" variant="primary" className="flex-1">
            <Link2 className="h-4 w-4" />
            {trying ? 'この内容で接続' : '接続'}
          </Btn>
        </div>
      </form>
    </div>
  );
}

// The page fills the whole screen (viewport-fit=cover): keep clear of the
// notch, the rounded corners and the home indicator.
const SAFE_ALL = {
  paddingTop: 'env(safe-area-inset-top)',
  paddingBottom: 'env(safe-area-inset-bottom)',
  paddingLeft: 'env(safe-area-inset-left)',
  paddingRight: 'env(safe-area-inset-right)',
};
const SAFE_STRIP = { paddingLeft: 'max(1rem, env(safe-area-inset-left))', paddingRight: 'max(1rem, env(safe-area-inset-right))' };
const SAFE_BOARD = {
  paddingBottom: 'calc(0.75rem + env(safe-area-inset-bottom))',
  paddingLeft: 'calc(0.75rem + env(safe-area-inset-left))',
  paddingRight: 'calc(0.75rem + env(safe-area-inset-right))',
};

export function PhoneApp({ socketFactory }: { socketFactory?: (url: string) => WebSocket }) {
  const saved = useMemo(() => loadSavedConnection(), []);
  const [state, setState] = useState<PhoneState>({ status: 'idle', config: null, message: null });
  const [form, setForm] = useState<{ host: string; code: string }>(saved ?? { host: '', code: '' });
  const [pageId, setPageId] = useState<string | null>(null);
  const [permission, setPermission] = useState<string | null>(null);
  const { flashes, flash } = useFlashes();
  const clientRef = useRef<PhoneClient | null>(null);

  const onResult = useCallback(
    (r: RunResult) => {
      if (r.ok) return flash(r.buttonId, { kind: 'ok' });
      const text = r.error ?? '失敗しました';
      if (isPermissionError(text)) {
        flash(r.buttonId, { kind: 'error', text: permissionDetail(text) });
        setPermission(text);
      } else {
        flash(r.buttonId, { kind: 'error', text });
      }
    },
    [flash],
  );

  if (!clientRef.current) {
    clientRef.current = new PhoneClient((url) => (socketFactory ? socketFactory(url) : new WebSocket(url)) as unknown as SocketLike, (s) => setState({ ...s }), (r) => onResultRef.current(r));
  }
  const onResultRef = useRef(onResult);
  onResultRef.current = onResult;
  const client = clientRef.current;

  const connect = useCallback(
    (host: string, code: string) => {
      const address = parseAddress(host);
      if (typeof address === 'string') return;
      saveConnection({ host, code });
      setForm({ host, code });
      client.connect(address, code);
    },
    [client],
  );

  useEffect(() => {
    if (saved && isPairingCode(saved.code) && typeof parseAddress(saved.host) !== 'string') connect(saved.host, saved.code);
    return () => client.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useTheme(state.config?.settings.theme);

  const config = state.config;
  const boardRef = useRef<HTMLElement>(null);
  useTileSizes(boardRef, config?.grid.rows ?? 0, config?.grid.cols ?? 0, true);
  const page = config ? (config.pages.find((p) => p.id === pageId) ?? config.pages[0] ?? null) : null;

  const onPress = useCallback(
    (b: BoardButton) => {
      if (!client.run(b.id)) flash(b.id, { kind: 'error', text: '接続されていません' });
    },
    [client, flash],
  );

  // Until a board has arrived the phone stays on the form, whatever happens to
  // the connection, so the address and code can be corrected there.
  const formStatus: FormStatus | null = config ? null : state.status === 'connected' || state.status === 'reconnecting' ? 'connecting' : state.status;

  return (
    <div className="flex h-full flex-col bg-zinc-50 text-zinc-900 dark:bg-zinc-950 dark:text-zinc-100" data-testid="phone">
      {formStatus ? (
        <div className="flex min-h-0 flex-1 flex-col" style={SAFE_ALL}>
          <ConnectForm initialHost={form.host} initialCode={form.code} status={formStatus} target={form.host} notice={state.message} onConnect={connect} onStop={() => client.disconnect()} />
        </div>
      ) : (
        <>
          <Header
            draggable={false}
            safeArea
            pages={config?.pages ?? []}
            currentId={page?.id ?? null}
            onSelect={setPageId}
            right={
              <Btn variant="ghost" size="sm" className="shrink-0" onClick={() => client.disconnect()}>
                <Unplug className="h-3.5 w-3.5" />
                接続先を変更
              </Btn>
            }
          />
          {state.status !== 'connected' && (
            <div role="status" data-testid="phone-status" style={SAFE_STRIP} className="flex items-center gap-2 border-b border-zinc-200 bg-amber-50 px-4 py-2 text-xs font-medium text-amber-800 dark:border-zinc-800 dark:bg-amber-950/60 dark:text-amber-200">
              {state.status === 'refused' ? (
                <>
                  <WifiOff className="h-3.5 w-3.5" />
                  <span className="flex-1">{state.message}</span>
                  <Btn size="sm" onClick={() => client.disconnect()}>
                    接続し直す
                  </Btn>
                </>
              ) : (
                <>
                  <LoaderCircle className="h-3.5 w-3.5 animate-spin" />
                  {state.status === 'reconnecting' ? '接続が切れました。再接続しています…' : '接続しています…'}
                </>
              )}
            </div>
          )}
          <main ref={boardRef} className="min-h-0 flex-1 overflow-y-auto p-3" style={SAFE_BOARD}>
            {page && config ? (
              <Grid config={config} page={page} editing={false} selectedId={null} flashes={flashes} onPress={onPress} label={`${page.name} のボタン`} square />
            ) : (
              <div className="flex h-full items-center justify-center gap-2 text-sm text-zinc-500 dark:text-zinc-400" role="status">
                {config ? 'ページがありません' : (<><LoaderCircle className="h-4 w-4 animate-spin" />接続しています…</>)}
              </div>
            )}
          </main>
        </>
      )}
      <PermissionNotice
        open={permission !== null}
        onOpenChange={(o) => !o && setPermission(null)}
        detail={permission ? permissionDetail(permission) : ''}
        body="コンピュータ側でキー操作が許可されていません。コンピュータの画面で、アクセシビリティの許可を与えてください。"
      />
    </div>
  );
}
