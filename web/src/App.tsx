import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Check, LoaderCircle, Pencil, Settings as SettingsIcon, TriangleAlert } from './icons/ui';
import { MemoGrid, TILE_GAP, useTileSizes } from './components/Grid';
import { Header } from './components/Header';
import { ButtonInspector, PageInspector } from './components/Inspector';
import { PermissionNotice } from './components/PermissionNotice';
import { SettingsDialog } from './components/SettingsDialog';
import { Btn, cx } from './components/ui';
import * as board from './lib/board';
import { bridge, commands } from './lib/bridge';
import { isPermissionError, permissionDetail, useFlashes } from './lib/flash';
import { isAppleSystem } from './lib/keys';
import { useWindowLayers } from './lib/layers';
import { Saver, errorText, testPress } from './lib/saver';
import { useTheme } from './lib/theme';
import type { BoardButton, Config, Settings } from './lib/types';

export const EDIT_MIN_SIZE = { width: 900, height: 620 };

// The smallest a tile may get while editing (a comfortable target for a
// pointer), the side panel's width (w-80) and the board's padding (p-3).
export const MIN_TILE = 44;
const PANEL_WIDTH = 320;
const BOARD_PAD = 24;

/**
 * Whether the editor's panel goes under the board: when the window is too
 * narrow for the panel beside a board whose tiles keep MIN_TILE.
 */
function usePanelBelow(ref: React.RefObject<HTMLElement | null>, editing: boolean, cols: number): boolean {
  const [below, setBelow] = useState(false);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box || !editing) return;
    const needs = cols * MIN_TILE + Math.max(0, cols - 1) * TILE_GAP + BOARD_PAD + PANEL_WIDTH;
    const fit = () => setBelow(box.clientWidth < needs);
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    return () => observer.disconnect();
  }, [ref, editing, cols]);
  return editing && below;
}

// What the permission notice says: macOS asks for the Accessibility permission;
// elsewhere keys go out through the X display, and nothing can be granted.
function permissionTexts(apple: boolean) {
  return apple
    ? {
        title: 'アクセシビリティの許可が必要です',
        body: 'キーを送るには、システム設定の「プライバシーとセキュリティ」→「アクセシビリティ」で quorrel を許可してください。',
      }
    : {
        title: 'キーを送れません',
        body: 'キーを送るには、quorrel から X ディスプレイに届く必要があります。X11 のデスクトップ（Wayland では XWayland）の中で quorrel を起動してください。',
      };
}

/** Where focus goes when a button is deleted: the next button, else the one before, else its empty cell. */
export function focusAfterDelete(buttons: readonly BoardButton[], deleted: BoardButton, cols: number, rows: number): string {
  const order = (b: BoardButton) => b.row * cols + b.col;
  const shown = buttons.filter((b) => b.id !== deleted.id && b.row < rows && b.col < cols).sort((a, b) => order(a) - order(b));
  const next = shown.find((b) => order(b) > order(deleted)) ?? shown.filter((b) => order(b) < order(deleted)).at(-1);
  return next ? `[data-button-id="${CSS.escape(next.id)}"]` : `[data-cell="${deleted.row}-${deleted.col}"]`;
}

/** The board's saver, reachable by the shell's close handler through window.quorrelFlush. */
export const activeSaver: { current: Saver | null } = { current: null };

async function resizeForEditing(editing: boolean, previous: { current: { width: number; height: number } | null }) {
  const w = bridge()?.window;
  if (!w) return;
  try {
    if (editing) {
      // A maximised window is already as big as it gets, and what it gives
      // back on restore is the person's own size.
      if (await w.isMaximized()) {
        previous.current = null;
        return;
      }
      const [size, scale] = await Promise.all([w.innerSize(), w.scaleFactor()]);
      const s = scale > 0 ? scale : 1;
      const logical = { width: Math.round(size.width / s), height: Math.round(size.height / s) };
      previous.current = logical;
      await w.setSize(Math.max(logical.width, EDIT_MIN_SIZE.width), Math.max(logical.height, EDIT_MIN_SIZE.height));
    } else if (previous.current) {
      const p = previous.current;
      previous.current = null;
      await w.setSize(p.width, p.height);
    }
  } catch {
    // the window keeps its size
  }
}

export function App() {
  const [config, setConfig] = useState<Config | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [pageId, setPageId] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [permission, setPermission] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const { flashes, flash } = useFlashes();
  const configRef = useRef<Config | null>(null);
  // An element of the current page to focus once the next render is on screen.
  const focusNext = useRef<string | null>(null);
  const previousSize = useRef<{ width: number; height: number } | null>(null);
  const boardRef = useRef<HTMLElement>(null);
  const editAreaRef = useRef<HTMLDivElement>(null);

  const saver = useMemo(
    () =>
      new Saver(commands.saveConfig, (outcome) => setSaveError(outcome.ok ? null : outcome.error)),
    [],
  );
  useEffect(() => {
    activeSaver.current = saver;
    return () => {
      if (activeSaver.current === saver) activeSaver.current = null;
    };
  }, [saver]);

  useEffect(() => {
    commands.loadConfig().then(
      (c) => {
        configRef.current = c;
        setConfig(c);
      },
      (err) => setLoadError(errorText(err)),
    );
  }, []);

  useTheme(config?.settings.theme);
  useWindowLayers();
  useTileSizes(boardRef, config?.grid.rows ?? 0, config?.grid.cols ?? 0);
  const panelBelow = usePanelBelow(editAreaRef, editing, config?.grid.cols ?? 0);

  useEffect(() => {
    const selector = focusNext.current;
    if (!selector) return;
    focusNext.current = null;
    document.querySelector<HTMLElement>(`[data-testid="grid"]:not([hidden] *) ${selector}`)?.focus();
  });

  const update = useCallback(
    (fn: (c: Config) => Config) => {
      const current = configRef.current;
      if (!current) return;
      const next = fn(current);
      if (next === current) return;
      configRef.current = next;
      setConfig(next);
      saver.schedule(next);
    },
    [saver],
  );

  const page = config ? (config.pages.find((p) => p.id === pageId) ?? config.pages[0] ?? null) : null;
  const selected = page && selectedId ? (page.buttons.find((b) => b.id === selectedId) ?? null) : null;

  const runButton = useCallback(
    async (b: BoardButton) => {
      try {
        await commands.runAction(b.id);
        flash(b.id, { kind: 'ok' });
      } catch (err) {
        const text = errorText(err);
        flash(b.id, { kind: 'error', text: isPermissionError(text) ? permissionDetail(text) : text });
        if (isPermissionError(text)) setPermission(text);
      }
    },
    [flash],
  );

  const onPress = useCallback(
    (b: BoardButton) => {
      if (editing) setSelectedId(b.id);
      else void runButton(b);
    },
    [editing, runButton],
  );

  const setEditMode = async (on: boolean) => {
    setEditing(on);
    setSelectedId(null);
    if (!on) setSettingsOpen(false);
    try {
      await commands.setEditMode(on);
    } catch {
      // without focus the editor still works with the mouse
    }
    if (!on) void saver.flush();
    await resizeForEditing(on, previousSize);
  };

  const onAdd = useCallback(
    (pageId: string, row: number, col: number) => {
      const current = configRef.current;
      if (!current) return;
      const { config: next, button } = board.addButton(current, pageId, row, col);
      focusNext.current = `[data-button-id="${CSS.escape(button.id)}"]`;
      update(() => next);
      setSelectedId(button.id);
    },
    [update],
  );
  const onMove = useCallback(
    (pageId: string, id: string, row: number, col: number) => update((c) => board.moveButton(c, pageId, id, row, col)),
    [update],
  );

  const onTest = async () => {
    if (!selected || !configRef.current) return;
    setTesting(true);
    try {
      await testPress(saver, configRef.current, () => runButton(selected));
    } finally {
      setTesting(false);
    }
  };

  const confirm = async (text: string, title: string) => {
    try {
      return (await bridge()?.dialog.confirm(text, { title })) ?? false;
    } catch {
      return false;
    }
  };

  if (loadError !== null) {
    return (
      <Shell>
        <Header pages={[]} currentId={null} onSelect={() => {}} />
        <div className="flex flex-1 items-center justify-center p-6" role="alert">
          <div className="max-w-sm text-center">
            <TriangleAlert className="mx-auto mb-3 h-8 w-8 text-red-500" />
            <p className="text-sm font-semibold">ボードを読み込めませんでした</p>
            <p data-testid="load-error" className="mt-1 text-sm break-words text-zinc-600 dark:text-zinc-400">
              {loadError}
            </p>
          </div>
        </div>
      </Shell>
    );
  }

  if (!config) {
    return (
      <Shell>
        <Header pages={[]} currentId={null} onSelect={() => {}} />
        <div className="flex flex-1 items-center justify-center gap-2 text-sm text-zinc-500 dark:text-zinc-400" role="status">
          <LoaderCircle className="h-4 w-4 animate-spin" />
          読み込み中…
        </div>
      </Shell>
    );
  }

  const pageIndex = page ? config.pages.indexOf(page) : -1;
  const apple = isAppleSystem();

  return (
    <Shell>
      <Header
        pages={config.pages}
        currentId={page?.id ?? null}
        onSelect={(id) => {
          setPageId(id);
          setSelectedId(null);
        }}
        onAddPage={
          editing
            ? () => {
                const { config: next, page: p } = board.addPage(config);
                update(() => next);
                setPageId(p.id);
                setSelectedId(null);
              }
            : undefined
        }
        right={
          editing ? (
            <>
              <Btn variant="ghost" size="icon" aria-label="設定" title="設定" onClick={() => setSettingsOpen(true)}>
                <SettingsIcon className="h-4 w-4" />
              </Btn>
              <Btn variant="primary" size="sm" onClick={() => void setEditMode(false)}>
                <Check className="h-3.5 w-3.5" />
                完了
              </Btn>
            </>
          ) : (
            <Btn variant="ghost" size="icon" aria-label="編集" title="編集" onClick={() => void setEditMode(true)}>
              <Pencil className="h-4 w-4" />
            </Btn>
          )
        }
      />
      {/* Too narrow for the panel beside the board, the panel goes under it and the
          two scroll together; the board keeps tiles of MIN_TILE and at least half
          the height, so the panel's top shows that there is more. */}
      <div ref={editAreaRef} data-panel={panelBelow ? 'below' : undefined} className={cx('flex min-h-0 flex-1', panelBelow && 'flex-col overflow-y-auto')}>
        <main
          ref={boardRef}
          className={cx('min-h-0 min-w-0 p-3', panelBelow ? 'flex-none' : 'flex-1')}
          style={panelBelow ? { height: `max(${config.grid.rows * MIN_TILE + Math.max(0, config.grid.rows - 1) * TILE_GAP + BOARD_PAD}px, 55%)` } : undefined}
        >
          {page ? (
            // Every page stays mounted and only the current one is shown, so switching
            // pages costs the same however many buttons the board has.
            config.pages.map((p) => (
              <div key={p.id} hidden={p.id !== page.id} className="h-full">
                <MemoGrid
                  config={config}
                  page={p}
                  editing={editing}
                  selectedId={p.id === page.id ? selectedId : null}
                  flashes={flashes}
                  onPress={onPress}
                  label={`${p.name} のボタン`}
                  onAdd={onAdd}
                  onMove={onMove}
                />
              </div>
            ))
          ) : (
            <div className="flex h-full items-center justify-center text-sm text-zinc-500 dark:text-zinc-400">
              {editing ? '上の ＋ でページを追加してください' : 'ページがありません'}
            </div>
          )}
        </main>
        {editing && (
          <aside
            aria-label="編集"
            className={cx(
              'shrink-0 border-zinc-200 bg-white p-4 dark:border-zinc-800 dark:bg-zinc-900',
              panelBelow ? 'w-full border-t' : 'w-80 overflow-y-auto border-l',
            )}
          >
            <h2 className="mb-4 text-sm font-semibold">{selected ? 'ボタン' : 'ページ'}</h2>
            {selected && page ? (
              <ButtonInspector
                key={selected.id}
                button={selected}
                testing={testing}
                onChange={(patch) => update((c) => board.updateButton(c, page.id, selected.id, patch))}
                onDelete={() => {
                  focusNext.current = focusAfterDelete(page.buttons, selected, config.grid.cols, config.grid.rows);
                  update((c) => board.deleteButton(c, page.id, selected.id));
                  setSelectedId(null);
                }}
                onTest={() => void onTest()}
              />
            ) : page ? (
              <PageInspector
                page={page}
                index={pageIndex}
                count={config.pages.length}
                onRename={(name) => update((c) => board.renamePage(c, page.id, name))}
                onMove={(d) => update((c) => board.movePage(c, page.id, d))}
                onDelete={async () => {
                  const ok = await confirm(`ページ「${page.name}」を削除しますか？このページのボタンもすべて消えます。`, 'ページを削除');
                  if (!ok) return;
                  const i = config.pages.indexOf(page);
                  update((c) => board.deletePage(c, page.id));
                  const rest = config.pages.filter((p) => p.id !== page.id);
                  setPageId(rest[Math.min(i, rest.length - 1)]?.id ?? null);
                }}
              />
            ) : null}
          </aside>
        )}
      </div>
      {saveError !== null && (
        <div role="alert" data-testid="save-error" className="shrink-0 border-t border-red-200 bg-red-50 px-4 py-2 text-xs font-medium text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-300">
          保存できませんでした：{saveError}
        </div>
      )}
      <SettingsDialog
        open={settingsOpen}
        onOpenChange={setSettingsOpen}
        config={config}
        onGrid={(rows, cols) => update((c) => board.setGrid(c, rows, cols))}
        onSettings={(fn: (s: Settings) => Settings) => update((c) => ({ ...c, settings: fn(c.settings) }))}
      />
      <PermissionNotice
        open={permission !== null}
        onOpenChange={(o) => !o && setPermission(null)}
        detail={permission ? permissionDetail(permission) : ''}
        {...permissionTexts(apple)}
        onOpenSettings={
          apple
            ? () => {
                void commands.openAccessibilitySettings().catch(() => {});
                setPermission(null);
              }
            : undefined
        }
      />
    </Shell>
  );
}

export function Shell({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full flex-col bg-zinc-50 text-zinc-900 dark:bg-zinc-950 dark:text-zinc-100">{children}</div>;
}
