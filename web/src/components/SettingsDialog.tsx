import { useEffect, useRef, useState } from 'react';
import { Monitor, Moon, RefreshCw, Sun } from '../icons/ui';
import { MAX_GRID, countOutside } from '../lib/board';
import { acceleratorFromEvent, acceleratorLabel, isAppleSystem } from '../lib/keys';
import { commands } from '../lib/bridge';
import type { Config, Settings } from '../lib/types';
import { KeyCapture } from './KeyCapture';
import { Btn, Field, Modal, Segmented, Select, Switch } from './ui';

const NO_NETWORK = 'Wi-Fi に接続してください';

export function SettingsDialog({
  open,
  onOpenChange,
  config,
  onGrid,
  onSettings,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  config: Config;
  onGrid: (rows: number, cols: number) => void;
  onSettings: (patch: (s: Settings) => Settings) => void;
}) {
  const { settings, grid } = config;
  const [addresses, setAddresses] = useState<string | null>(null);
  const [renewing, setRenewing] = useState(false);
  const recording = useRef(false);
  const apple = isAppleSystem();

  const fetchAddresses = () => {
    setAddresses(null);
    commands.remoteInfo().then(
      (info) => setAddresses(Array.isArray(info?.addresses) && info.addresses.length > 0 ? info.addresses.join(' / ') : NO_NETWORK),
      () => setAddresses(NO_NETWORK),
    );
  };

  useEffect(() => {
    if (open && settings.remote.enabled) fetchAddresses();
    // only when the dialog opens; switching remote on asks again below
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const sizes = Array.from({ length: MAX_GRID }, (_, i) => ({ value: String(i + 1), label: String(i + 1) }));
  const outside = countOutside(config, grid.rows, grid.cols);

  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      title="設定"
      width="max-w-lg"
      onEscapeKeyDown={(e) => {
        // Escape is a key that can be recorded; it must not close the dialog then.
        if (recording.current) e.preventDefault();
      }}
    >
      <div className="space-y-5">
        <section className="grid grid-cols-2 gap-3">
          <Field label="行" htmlFor="grid-rows">
            <Select id="grid-rows" label="行の数" value={String(grid.rows)} options={sizes} onValueChange={(v) => onGrid(+v, grid.cols)} />
          </Field>
          <Field label="列" htmlFor="grid-cols">
            <Select id="grid-cols" label="列の数" value={String(grid.cols)} options={sizes} onValueChange={(v) => onGrid(grid.rows, +v)} />
          </Field>
          {outside > 0 && (
            <p data-testid="outside-warning" className="col-span-2 text-xs text-amber-800 dark:text-amber-400">
              {outside} 個のボタンがグリッドの外にあり、表示されません。グリッドを広げると戻ります。
            </p>
          )}
        </section>

        <Field label="表示・非表示のキー" htmlFor="toggle-hotkey" hint="どのアプリを使っていてもボードを出し入れできます">
          <KeyCapture
            id="toggle-hotkey"
            display={acceleratorLabel(settings.toggleHotkey)}
            placeholder="なし（クリックして記録）"
            recordingText="修飾キーを押しながらキーを押してください…"
            onRecordingChange={(r) => (recording.current = r)}
            capture={(e) => {
              const text = acceleratorFromEvent(e, apple);
              if (!text) return false;
              onSettings((s) => ({ ...s, toggleHotkey: text }));
              return true;
            }}
            onClear={() => onSettings((s) => ({ ...s, toggleHotkey: '' }))}
          />
        </Field>

        <div className="flex items-center justify-between gap-4">
          <label htmlFor="always-on-top" className="text-sm font-medium">
            常に手前に表示
          </label>
          <Switch id="always-on-top" label="常に手前に表示" checked={settings.alwaysOnTop} onCheckedChange={(v) => onSettings((s) => ({ ...s, alwaysOnTop: v }))} />
        </div>

        <Field label="テーマ">
          <Segmented
            label="テーマ"
            value={settings.theme}
            onValueChange={(theme) => onSettings((s) => ({ ...s, theme }))}
            options={[
              { value: 'system', label: 'システム', icon: <Monitor className="h-3.5 w-3.5" /> },
              { value: 'light', label: 'ライト', icon: <Sun className="h-3.5 w-3.5" /> },
              { value: 'dark', label: 'ダーク', icon: <Moon className="h-3.5 w-3.5" /> },
            ]}
          />
        </Field>

        <section className="space-y-3 rounded-xl border border-zinc-200 p-4 dark:border-zinc-800">
          <div className="flex items-center justify-between gap-4">
            <div>
              <label htmlFor="remote-enabled" className="text-sm font-medium">
                iPhone から操作
              </label>
              <p className="text-xs text-zinc-500 dark:text-zinc-400">同じネットワークのスマートフォンからボタンを押せます</p>
            </div>
            <Switch
              id="remote-enabled"
              label="iPhone から操作"
              checked={settings.remote.enabled}
              onCheckedChange={(v) => {
                onSettings((s) => ({ ...s, remote: { ...s.remote, enabled: v } }));
                if (v) fetchAddresses();
              }}
            />
          </div>
          {settings.remote.enabled && (
            <div className="grid grid-cols-[auto_1fr] items-center gap-x-4 gap-y-2 text-sm">
              <span className="text-xs font-semibold text-zinc-500 dark:text-zinc-400">アドレス</span>
              <span data-testid="remote-addresses" className="font-mono text-sm select-text">
                {addresses ?? '…'}
              </span>
              <span className="text-xs font-semibold text-zinc-500 dark:text-zinc-400">コード</span>
              <div className="flex items-center gap-3">
                <span data-testid="pairing-code" className="font-mono text-2xl font-semibold tracking-[0.25em] select-text">
                  {settings.remote.code}
                </span>
                <Btn
                  size="sm"
                  variant="ghost"
                  disabled={renewing}
                  onClick={async () => {
                    setRenewing(true);
                    try {
                      const code = await commands.newPairingCode();
                      if (typeof code === 'string') onSettings((s) => ({ ...s, remote: { ...s.remote, code } }));
                    } catch {
                      // the old code stays in force
                    } finally {
                      setRenewing(false);
                    }
                  }}
                >
                  <RefreshCw className="h-3.5 w-3.5" />
                  コードを作り直す
                </Btn>
              </div>
            </div>
          )}
        </section>
      </div>
    </Modal>
  );
}
