import { ArrowLeft, ArrowRight, FileText, Folder, FolderOpen, Play, Trash2 } from '../icons/ui';
import { ACTION_LABELS, emptyAction } from '../lib/board';
import { actionKeysFromEvent, actionKeysLabel, isAppleSystem, modifierKeysHint } from '../lib/keys';
import { bridge, type QuorrelBridge } from '../lib/bridge';
import type { Action, ActionType, BoardButton, Page } from '../lib/types';
import { IconPicker } from './IconPicker';
import { KeyCapture } from './KeyCapture';
import { Btn, Field, Segmented, Select, inputClass } from './ui';

const STYLE_OPTIONS = [
  { value: 'solid', label: '塗り' },
  { value: 'muted', label: '控えめ' },
  { value: 'outline', label: '枠線' },
];

type OpenOptions = Parameters<QuorrelBridge['dialog']['open']>[0];

// Off Apple systems applications are desktop entries and programs; the
// chooser starts among the installed ones.
const LINUX_APP_PICKER: OpenOptions = {
  defaultPath: '/usr/share/applications',
  filters: [
    { name: 'アプリとプログラム', extensions: ['desktop'], executables: true },
    { name: 'すべてのファイル', extensions: ['*'] },
  ],
};

async function pickPath(options: OpenOptions): Promise<string | null> {
  const b = bridge();
  if (!b) return null;
  try {
    return await b.dialog.open({ ...options, multiple: false });
  } catch {
    return null;
  }
}

function ActionEditor({ action, onChange }: { action: Action | null; onChange: (a: Action | null) => void }) {
  const kinds = Object.entries(ACTION_LABELS).map(([value, label]) => ({ value, label }));
  return (
    <div className="space-y-3">
      <Field label="アクション" htmlFor="action-kind">
        <Select
          id="action-kind"
          label="アクションの種類"
          value={action?.type ?? 'none'}
          onValueChange={(v) => onChange(v === 'none' ? null : action?.type === v ? action : emptyAction(v as ActionType))}
          options={[{ value: 'none', label: 'なし' }, ...kinds]}
        />
      </Field>
      {action?.type === 'hotkey' && (
        <Field label="キー" htmlFor="action-keys" hint={`押したキーと修飾キー（${modifierKeysHint()}）を記録します`}>
          <KeyCapture
            id="action-keys"
            display={actionKeysLabel(action.keys)}
            placeholder="クリックしてキーを記録"
            recordingText="キーを押してください…"
            capture={(e) => {
              const keys = actionKeysFromEvent(e);
              if (!keys) return false;
              onChange({ type: 'hotkey', keys });
              return true;
            }}
            onClear={() => onChange({ type: 'hotkey', keys: [] })}
          />
        </Field>
      )}
      {action?.type === 'launchApp' && (
        <Field label="アプリ" htmlFor="action-app">
          <div className="flex gap-2">
            <input id="action-app" className={inputClass} value={action.app} placeholder={isAppleSystem() ? '例: Safari' : '例: firefox'} onChange={(e) => onChange({ type: 'launchApp', app: e.target.value })} />
            <Btn
              aria-label="アプリを選ぶ"
              className="shrink-0"
              onClick={async () => {
                const p = await pickPath({ title: 'アプリを選ぶ', ...(isAppleSystem() ? {} : LINUX_APP_PICKER) });
                if (p) onChange({ type: 'launchApp', app: p });
              }}
            >
              <FolderOpen className="h-4 w-4" />
              選ぶ…
            </Btn>
          </div>
        </Field>
      )}
      {action?.type === 'open' && (
        <Field label="開く場所" htmlFor="action-target" hint="ウェブのアドレス、ファイル、フォルダ">
          <input id="action-target" className={inputClass} value={action.target} placeholder="https://… または ~/Documents" onChange={(e) => onChange({ type: 'open', target: e.target.value })} />
          <div className="flex gap-2 pt-1">
            <Btn
              size="sm"
              onClick={async () => {
                const p = await pickPath({ title: 'ファイルを選ぶ' });
                if (p) onChange({ type: 'open', target: p });
              }}
            >
              <FileText className="h-3.5 w-3.5" />
              ファイル…
            </Btn>
            <Btn
              size="sm"
              onClick={async () => {
                const p = await pickPath({ title: 'フォルダを選ぶ', directory: true });
                if (p) onChange({ type: 'open', target: p });
              }}
            >
              <Folder className="h-3.5 w-3.5" />
              フォルダ…
            </Btn>
          </div>
        </Field>
      )}
      {action?.type === 'typeText' && (
        <Field label="入力する文字" htmlFor="action-text">
          <textarea id="action-text" rows={3} className={inputClass} value={action.text} onChange={(e) => onChange({ type: 'typeText', text: e.target.value })} />
        </Field>
      )}
    </div>
  );
}

export function ButtonInspector({
  button,
  onChange,
  onDelete,
  onTest,
  testing,
}: {
  button: BoardButton;
  onChange: (patch: Partial<Omit<BoardButton, 'id'>>) => void;
  onDelete: () => void;
  onTest: () => void;
  testing: boolean;
}) {
  return (
    <div className="space-y-4" data-testid="button-inspector">
      <Field label="ラベル" htmlFor="button-label">
        <input id="button-label" className={inputClass} value={button.label} onChange={(e) => onChange({ label: e.target.value })} />
      </Field>
      <Field label="アイコン" htmlFor="button-icon">
        <IconPicker id="button-icon" value={button.icon} onChange={(icon) => onChange({ icon })} />
      </Field>
      <Field label="スタイル">
        <Segmented label="スタイル" value={button.color} onValueChange={(color) => onChange({ color })} options={STYLE_OPTIONS} />
      </Field>
      <ActionEditor action={button.action} onChange={(action) => onChange({ action })} />
      <p className="text-xs text-zinc-500 dark:text-zinc-400">ドラッグ、または Alt + 矢印キーで移動できます。</p>
      <div className="flex gap-2 border-t border-zinc-200 pt-4 dark:border-zinc-800">
        <Btn variant="primary" onClick={onTest} disabled={testing || !button.action}>
          <Play className="h-4 w-4" />
          テスト
        </Btn>
        <Btn variant="danger" onClick={onDelete} className="ml-auto">
          <Trash2 className="h-4 w-4" />
          削除
        </Btn>
      </div>
    </div>
  );
}

export function PageInspector({
  page,
  index,
  count,
  onRename,
  onMove,
  onDelete,
}: {
  page: Page;
  index: number;
  count: number;
  onRename: (name: string) => void;
  onMove: (delta: -1 | 1) => void;
  onDelete: () => void;
}) {
  return (
    <div className="space-y-4" data-testid="page-inspector">
      <Field label="ページの名前" htmlFor="page-name">
        <input id="page-name" className={inputClass} value={page.name} onChange={(e) => onRename(e.target.value)} />
      </Field>
      <div className="flex flex-wrap gap-2">
        <Btn size="sm" onClick={() => onMove(-1)} disabled={index === 0}>
          <ArrowLeft className="h-3.5 w-3.5" />
          左へ
        </Btn>
        <Btn size="sm" onClick={() => onMove(1)} disabled={index === count - 1}>
          右へ
          <ArrowRight className="h-3.5 w-3.5" />
        </Btn>
        <Btn size="sm" variant="danger" onClick={onDelete} className="ml-auto">
          <Trash2 className="h-3.5 w-3.5" />
          ページを削除
        </Btn>
      </div>
      <p className="text-xs leading-relaxed text-zinc-500 dark:text-zinc-400">
        空いているマスの ＋ でボタンを追加し、ボタンを選ぶと編集できます。
      </p>
    </div>
  );
}
