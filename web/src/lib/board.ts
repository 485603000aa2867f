import type { Action, ActionType, BoardButton, Config, Page } from './types';
import { newId } from './ids';

export const STYLES = ['solid', 'muted', 'outline'] as const;
export const MAX_GRID = 12;

export function buttonAt(page: Page, row: number, col: number): BoardButton | undefined {
  return page.buttons.find((b) => b.row === row && b.col === col);
}

export function inGrid(config: Config, b: { row: number; col: number }): boolean {
  return b.row < config.grid.rows && b.col < config.grid.cols;
}

function mapPage(config: Config, pageId: string, fn: (p: Page) => Page): Config {
  return { ...config, pages: config.pages.map((p) => (p.id === pageId ? fn(p) : p)) };
}

export function addButton(config: Config, pageId: string, row: number, col: number): { config: Config; button: BoardButton } {
  const button: BoardButton = { id: newId('btn'), row, col, label: '新しいボタン', icon: '', color: 'solid', action: null };
  return { config: mapPage(config, pageId, (p) => ({ ...p, buttons: [...p.buttons, button] })), button };
}

export function updateButton(config: Config, pageId: string, buttonId: string, patch: Partial<Omit<BoardButton, 'id'>>): Config {
  return mapPage(config, pageId, (p) => ({
    ...p,
    buttons: p.buttons.map((b) => (b.id === buttonId ? { ...b, ...patch } : b)),
  }));
}

export function deleteButton(config: Config, pageId: string, buttonId: string): Config {
  return mapPage(config, pageId, (p) => ({ ...p, buttons: p.buttons.filter((b) => b.id !== buttonId) }));
}

/** Moves a button to a cell; a button already there takes the moved one's old place. */
export function moveButton(config: Config, pageId: string, buttonId: string, row: number, col: number): Config {
  return mapPage(config, pageId, (p) => {
    const moving = p.buttons.find((b) => b.id === buttonId);
    if (!moving || (moving.row === row && moving.col === col)) return p;
    const other = buttonAt(p, row, col);
    return {
      ...p,
      buttons: p.buttons.map((b) => {
        if (b === moving) return { ...b, row, col };
        if (b === other) return { ...b, row: moving.row, col: moving.col };
        return b;
      }),
    };
  });
}

export function firstFreeCell(config: Config, page: Page): { row: number; col: number } | null {
  for (let row = 0; row < config.grid.rows; row++)
    for (let col = 0; col < config.grid.cols; col++) if (!buttonAt(page, row, col)) return { row, col };
  return null;
}

export function addPage(config: Config): { config: Config; page: Page } {
  const page: Page = { id: newId('page'), name: `ページ ${config.pages.length + 1}`, buttons: [] };
  return { config: { ...config, pages: [...config.pages, page] }, page };
}

export function renamePage(config: Config, pageId: string, name: string): Config {
  return mapPage(config, pageId, (p) => ({ ...p, name }));
}

export function movePage(config: Config, pageId: string, delta: -1 | 1): Config {
  const i = config.pages.findIndex((p) => p.id === pageId);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= config.pages.length) return config;
  const pages = [...config.pages];
  [pages[i], pages[j]] = [pages[j], pages[i]];
  return { ...config, pages };
}

export function deletePage(config: Config, pageId: string): Config {
  return { ...config, pages: config.pages.filter((p) => p.id !== pageId) };
}

export function setGrid(config: Config, rows: number, cols: number): Config {
  return { ...config, grid: { rows, cols } };
}

export function countOutside(config: Config, rows: number, cols: number): number {
  let n = 0;
  for (const p of config.pages) for (const b of p.buttons) if (b.row >= rows || b.col >= cols) n++;
  return n;
}

export function emptyAction(type: ActionType): Action {
  switch (type) {
    case 'hotkey':
      return { type, keys: [] };
    case 'launchApp':
      return { type, app: '' };
    case 'open':
      return { type, target: '' };
    case 'typeText':
      return { type, text: '' };
  }
}

export const ACTION_LABELS: Record<ActionType, string> = {
  hotkey: 'キーボードショートカット',
  launchApp: 'アプリを開く',
  open: 'アドレス・ファイルを開く',
  typeText: '文字を入力',
};
