import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Link2, LoaderCircle, Smartphone, Unplug, WifiOff } from '../icons/ui';
import { Grid } from '../components/Grid';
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

function ConnectForm({ initialHost, initialCode, notice, onConnect }: { initialHost: string; initialCode: string; notice: string | null; onConnect: (host: string, code: string) => void }) {
  const [host, setHost] = useState(initialHost);
  const [code, setCode] = useState(initialCode);
  const [error, setError] = useState<string | null>(null);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const address = parseAddress(host);
    if (typeof address === 'string') return setError(address);
    if (!isPairingCode(code)) return setError('ペアリングコードは 6 桁の数字です');
    setError(null);
    onConnect(host.trim(), code);
  };

  return (
    <div className="flex flex-1 items-center justify-center overflow-y-auto p-6">
      <form onSubmit={submit} className="w-full max-w-sm space-y-5 rounded-2xl border border-zinc-200 bg-white p-6 shadow-sm dark:border-zinc-800 dark:bg-zinc-900" aria-label="コンピュータに接続">
        <div className="flex items-center gap-3">
          <div className="rounded-xl bg-indigo-600 p-2 text-white">
            <Smartphone className="h-5 w-5" />
          </div>
          <div>
            <h1 className="text-base font-semibold">コンピュータに接続</h1>
            <p className="text-xs text-zinc-500 dark:text-zinc-400">設定の「スマートフォンから操作」に出ているアドレスとコードを入れてください</p>
          </div>
        </div>
        {notice && (
          <p role="alert" data-testid="phone-notice" className="rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800 dark:bg-amber-950/60 dark:text-amber-200">
            {notice}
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
        <Btn type="submit" variant="primary" className="w-full">
          <Link2 className="h-4 w-4" />
          接続
        </Btn>
      </form>
    </div>
  );
}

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
  const page = config ? (config.pages.find((p) => p.id === pageId) ?? config.pages[0] ?? null) : null;

  const onPress = useCallback(
    (b: BoardButton) => {
      if (!client.run(b.id)) flash(b.id, { kind: 'error', text: '接続されていません' });
    },
    [client, flash],
  );

  const showForm = state.status === 'idle' || (state.status === 'refused' && !config) || (!config && state.status !== 'connecting' && state.status !== 'reconnecting');

  return (
    <div className="flex h-full flex-col bg-zinc-50 text-zinc-900 dark:bg-zinc-950 dark:text-zinc-100" data-testid="phone">
      {showForm ? (
        <ConnectForm initialHost={form.host} initialCode={form.code} notice={state.message} onConnect={connect} />
      ) : (
        <>
          <Header
            draggable={false}
            pages={config?.pages ?? []}
            currentId={page?.id ?? null}
            onSelect={setPageId}
            right={
              <Btn variant="ghost" size="icon" aria-label="接続先を変更" title="接続先を変更" onClick={() => client.disconnect()}>
                <Unplug className="h-4 w-4" />
              </Btn>
            }
          />
          {state.status !== 'connected' && (
            <div role="status" data-testid="phone-status" className="flex items-center gap-2 border-b border-zinc-200 bg-amber-50 px-4 py-2 text-xs font-medium text-amber-800 dark:border-zinc-800 dark:bg-amber-950/60 dark:text-amber-200">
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
          <main className="min-h-0 flex-1 p-3">
            {page && config ? (
              <Grid config={config} page={page} editing={false} selectedId={null} flashes={flashes} onPress={onPress} label={`${page.name} のボタン`} />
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
