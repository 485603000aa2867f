import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { Check, Plus } from '../icons/ui';
import type { BoardButton, Config, Page } from '../lib/types';
import { LucideIcon, isIconName } from '../icons/lucide';
import { cx } from './ui';

export interface Flash {
  kind: 'ok' | 'error';
  text?: string;
}

const STYLE_CLASSES: Record<string, string> = {
  solid: 'bg-indigo-600 text-white shadow-sm hover:bg-indigo-500 dark:bg-indigo-500 dark:hover:bg-indigo-600',
  muted: 'bg-zinc-200/80 text-zinc-800 hover:bg-zinc-300/80 dark:bg-zinc-800 dark:text-zinc-100 dark:hover:bg-zinc-700',
  outline: 'border-2 border-zinc-300 bg-transparent text-zinc-700 hover:border-zinc-400 hover:bg-zinc-50 dark:border-zinc-600 dark:text-zinc-200 dark:hover:border-zinc-500 dark:hover:bg-zinc-900',
};

export function styleClass(color: string): string {
  return STYLE_CLASSES[color] ?? STYLE_CLASSES.solid;
}

export const TILE_GAP = 10;

const clamp = (lo: number, v: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The face sizes for tiles of a given size, in CSS pixels (see .tile-face in index.css). */
export function tileSizes(width: number, height: number) {
  const least = Math.min(width, height);
  return {
    vars: {
      '--tile-pad': clamp(3, least * 0.08, 8),
      '--tile-gap': clamp(2, height * 0.05, 6),
      '--tile-icon': clamp(14, height * 0.36, 36),
      '--tile-text-icon': clamp(11, least * 0.22, 20),
      '--tile-label': clamp(10, least * 0.13, 14),
    },
    kind: height < 30 ? 'tiny' : height < 40 ? 'short' : 'normal',
  };
}

/**
 * Measures the box that holds the board's grids and sizes every tile face from it:
 * all pages share one grid size, so this is done once and not per tile or per page,
 * and a page switch costs no extra layout. With `square` the tiles are as tall as wide.
 * Rows or columns of 0 mean there is no board yet.
 */
export function useTileSizes(ref: React.RefObject<HTMLElement | null>, rows: number, cols: number, square = false) {
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box || rows < 1 || cols < 1) return;
    const apply = () => {
      const style = getComputedStyle(box);
      const inner = (size: number, a: string, b: string) => size - parseFloat(a) - parseFloat(b);
      const width = (inner(box.clientWidth, style.paddingLeft, style.paddingRight) - (cols - 1) * TILE_GAP) / cols;
      const height = square ? width : (inner(box.clientHeight, style.paddingTop, style.paddingBottom) - (rows - 1) * TILE_GAP) / rows;
      const { vars, kind } = tileSizes(width, height);
      for (const [name, px] of Object.entries(vars)) box.style.setProperty(name, `${px.toFixed(2)}px`);
      box.dataset.tiles = kind;
    };
    apply();
    const observer = new ResizeObserver(apply);
    observer.observe(box);
    return () => observer.disconnect();
  }, [ref, rows, cols, square]);
}

export function ButtonFace({ icon, label }: { icon: string; label: string }) {
  // The face scales with the tiles (useTileSizes): the icon gives way first, then
  // the label wraps and shrinks, so a small window cuts nothing.
  const iconEl = icon ? (
    isIconName(icon) ? (
      <LucideIcon name={icon} className="tile-icon" />
    ) : (
      <span className="tile-text-icon max-w-full truncate font-bold leading-none" aria-hidden="true">
        {icon}
      </span>
    )
  ) : null;
  return (
    <span className="tile-face">
      {iconEl}
      {label && <span className="tile-label line-clamp-2 max-w-full text-center font-semibold">{label}</span>}
    </span>
  );
}

/** What a screen reader calls a tile: its label, else its icon's name or text. */
export function tileName(button: Pick<BoardButton, 'label' | 'icon'>): string | undefined {
  if (button.label) return undefined;
  return button.icon || 'ラベルのないボタン';
}

// The error text of a press. It stays inside its tile, at a readable size,
// breaking between words; a text longer than the tile has room for ends in an
// ellipsis, and is read whole on hover (the tile's title) and by screen
// readers (the tile is described by it; the clamp only hides it from view).
export const ERROR_TEXT_PX = 11;
const ERROR_LINE = 1.25;
// The room above and below the band's text, at least. Below the text it is a
// transparent border on the band's red, not padding, as a line clamp leaves the
// next line showing in the padding under the last line it keeps; borders are
// whole pixels, so the padding above takes the fraction.
const ERROR_PAD = 4;

interface BandFit {
  /** Lines of text the band shows. */
  lines: number;
  /** The band's height, its text centred in it. */
  height: number;
}

/**
 * How tall an error band is. The band grows up from the tile's bottom, and its top
 * edge never runs through the icon or the label: it stays under the label, or else
 * covers the label (and then the icon) whole, taking the first of these places
 * that has room for the whole text. `parts` are the face's parts, as distances up
 * from the tile's bottom edge; `needed` the lines the whole text takes.
 */
function fitErrorBand(tile: number, parts: { low: number; high: number }[], needed: number): BandFit {
  const line = ERROR_TEXT_PX * ERROR_LINE;
  const sorted = [...parts].sort((a, b) => a.low - b.low);
  for (let i = 0; i <= sorted.length; i++) {
    // The band's top may lie anywhere from the top of the part below to the bottom of the part above.
    const lo = i > 0 ? sorted[i - 1].high : 0;
    const hi = i < sorted.length ? sorted[i].low : tile;
    const last = i === sorted.length;
    const fits = Math.floor((hi - ERROR_PAD) / line + 0.01);
    if (!last && (fits < needed || hi < lo)) continue;
    const lines = Math.max(1, Math.min(needed, fits));
    const tight = ERROR_PAD + lines * line;
    // Over the whole face the band takes the whole tile; over its lower part only,
    // the band's top lies midway between the part it covers and the one above.
    const height = i === 0 ? tight : last ? tile : Math.max(tight, (lo + hi) / 2);
    return { lines, height: Math.min(tile, height) };
  }
  return { lines: 1, height: tile };
}

function ErrorBand({ id, text, face }: { id: string; text: string; face: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState<(BandFit & { full: boolean }) | null>(null);
  useLayoutEffect(() => {
    const band = ref.current;
    const tile = band?.parentElement;
    if (!band || !tile) return;
    const parts = [...tile.querySelectorAll<Element>('.tile-face > *')];
    const measure = () => {
      const box = tile.getBoundingClientRect();
      const button = tile.firstElementChild?.getBoundingClientRect() ?? box;
      // A pressed tile shrinks for a moment; measure its face as it is at rest.
      const scale = box.height > 0 && button.height > 0 ? box.height / button.height : 1;
      const faces = parts
        .map((part) => part.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.height > 0)
        .map((r) => ({ low: (button.bottom - r.bottom) * scale, high: (button.bottom - r.top) * scale }));
      // The band is as wide as its tile whatever its height, so the lines its text
      // breaks into are known before its height is chosen.
      const needed = Math.max(1, Math.round((band.scrollHeight - parseFloat(getComputedStyle(band).paddingTop)) / (ERROR_TEXT_PX * ERROR_LINE)));
      const next = fitErrorBand(box.height, faces, needed);
      // A band as tall as its tile takes the tile's rounded top corners too.
      const full = next.height >= box.height - 1;
      setFit((old) => (old && old.lines === next.lines && Math.abs(old.height - next.height) < 0.01 && old.full === full ? old : { ...next, full }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(tile);
    for (const part of parts) observer.observe(part);
    return () => observer.disconnect();
  }, [text, face]);
  const room = fit ? fit.height - fit.lines * ERROR_TEXT_PX * ERROR_LINE : ERROR_PAD;
  const below = Math.floor(room / 2);
  return (
    <span
      ref={ref}
      id={id}
      role="alert"
      style={{
        fontSize: ERROR_TEXT_PX,
        lineHeight: ERROR_LINE,
        display: '-webkit-box',
        WebkitBoxOrient: 'vertical',
        WebkitLineClamp: fit?.lines,
        paddingTop: room - below,
        borderBottomWidth: below,
      }}
      className={cx(
        'pointer-events-none absolute inset-x-0 bottom-0 z-10 max-h-full overflow-hidden rounded-b-xl border-b border-transparent bg-red-600 px-0.5 text-center font-medium text-white [overflow-wrap:break-word]',
        // Drawn with the same rounded edge as the tile, the band would let a hair of
        // the tile's colour show where both edges are smoothed: a ring of its own red
        // just past its edge covers the tile's edge wholly (over the whole tile all
        // round; over its lower part only at the sides and bottom, so its top stays put).
        fit?.full ? 'rounded-t-xl shadow-[0_0_0_1px_var(--color-red-600)]' : 'shadow-[0_1px_0_1px_var(--color-red-600)]',
      )}
    >
      {text}
    </span>
  );
}

interface TileProps {
  button: BoardButton;
  flash?: Flash;
  editing: boolean;
  selected: boolean;
  tabIndex: number;
  onPress: (b: BoardButton) => void;
  onDragStart?: (e: DragEvent, b: BoardButton) => void;
}

const Tile = memo(function Tile({ button, flash, editing, selected, tabIndex, onPress, onDragStart }: TileProps) {
  const describe = flash?.kind === 'error' ? `err-${button.id}` : undefined;
  // The error band lies over the tile but outside it, so that the tile's name
  // stays its label; the band describes it.
  return (
    <>
    <button
      type="button"
      data-cell={`${button.row}-${button.col}`}
      data-button-id={button.id}
      data-flash={flash?.kind}
      tabIndex={tabIndex}
      aria-label={tileName(button)}
      title={flash?.kind === 'error' ? flash.text : undefined}
      aria-pressed={editing ? selected : undefined}
      aria-describedby={describe}
      draggable={editing}
      onDragStart={editing && onDragStart ? (e) => onDragStart(e, button) : undefined}
      onClick={() => onPress(button)}
      className={cx(
        'relative block h-full w-full min-w-0 rounded-xl transition-[transform,box-shadow,background-color] duration-150 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-indigo-400 focus-visible:ring-offset-2 focus-visible:ring-offset-zinc-50 active:scale-[0.97] dark:focus-visible:ring-offset-zinc-950',
        styleClass(button.color),
        editing && 'cursor-grab',
        selected && 'ring-2 ring-amber-400 ring-offset-2 ring-offset-zinc-50 dark:ring-offset-zinc-950',
        flash?.kind === 'ok' && 'ring-4 ring-emerald-400/90',
        flash?.kind === 'error' && 'ring-4 ring-red-500/90',
      )}
    >
      <ButtonFace icon={button.icon} label={button.label} />
      {flash?.kind === 'ok' && (
        <span className="absolute right-1.5 top-1.5 rounded-full bg-emerald-500 p-0.5 text-white shadow" aria-hidden="true">
          <Check className="h-3 w-3" strokeWidth={3} />
        </span>
      )}
    </button>
    {describe && <ErrorBand id={describe} text={flash?.text ?? ''} face={`${button.icon}\n${button.label}`} />}
    </>
  );
});

export interface GridProps {
  config: Config;
  page: Page;
  editing: boolean;
  selectedId: string | null;
  flashes: Record<string, Flash>;
  onPress: (b: BoardButton) => void;
  onAdd?: (pageId: string, row: number, col: number) => void;
  onMove?: (pageId: string, buttonId: string, row: number, col: number) => void;
  label: string;
  /** Tiles keep near square and the grid grows past its box (the phone, which scrolls), instead of filling it. */
  square?: boolean;
}

export const MemoGrid = memo(function MemoGrid(props: GridProps) {
  return <Grid {...props} />;
});

export function Grid({ config, page, editing, selectedId, flashes, onPress, onAdd, onMove, label, square = false }: GridProps) {
  const { rows, cols } = config.grid;
  const ref = useRef<HTMLDivElement>(null);
  const [dragOver, setDragOver] = useState<string | null>(null);

  const cells = useMemo(() => {
    const m = new Map<string, BoardButton>();
    for (const b of page.buttons) {
      const k = `${b.row}-${b.col}`;
      if (b.row < rows && b.col < cols && !m.has(k)) m.set(k, b);
    }
    return m;
  }, [page.buttons, rows, cols]);

  const focusable = useCallback((r: number, c: number) => editing || cells.has(`${r}-${c}`), [editing, cells]);

  const firstFocusable = useMemo(() => {
    for (let r = 0; r < rows; r++) for (let c = 0; c < cols; c++) if (focusable(r, c)) return `${r}-${c}`;
    return null;
  }, [rows, cols, focusable]);

  const [active, setActive] = useState<string | null>(null);
  const activeCell = active && focusable(+active.split('-')[0], +active.split('-')[1]) && +active.split('-')[0] < rows && +active.split('-')[1] < cols ? active : firstFocusable;

  useEffect(() => setActive(null), [page.id]);

  const focusCell = (key: string) => {
    setActive(key);
    ref.current?.querySelector<HTMLElement>(`[data-cell="${key}"]`)?.focus();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const cell = (e.target as HTMLElement).closest<HTMLElement>('[data-cell]');
    if (!cell) return;
    const [r, c] = cell.dataset.cell!.split('-').map(Number);
    const dirs: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    const d = dirs[e.key];
    if (editing && d && e.altKey && onMove) {
      // Alt + arrow moves the button itself.
      const id = cell.dataset.buttonId;
      const nr = r + d[0];
      const nc = c + d[1];
      if (id && nr >= 0 && nr < rows && nc >= 0 && nc < cols) {
        e.preventDefault();
        onMove(page.id, id, nr, nc);
        requestAnimationFrame(() => focusCell(`${nr}-${nc}`));
      }
      return;
    }
    let target: string | null = null;
    if (d && d[0] !== 0) {
      for (let nr = r + d[0]; nr >= 0 && nr < rows; nr += d[0]) if (focusable(nr, c)) { target = `${nr}-${c}`; break; }
    } else if (d) {
      let idx = r * cols + c + d[1];
      for (; idx >= 0 && idx < rows * cols; idx += d[1]) {
        const nr = Math.floor(idx / cols);
        const nc = idx % cols;
        if (focusable(nr, nc)) { target = `${nr}-${nc}`; break; }
      }
    } else if (e.key === 'Home' || e.key === 'End') {
      const keys: string[] = [];
      for (let nr = 0; nr < rows; nr++) for (let nc = 0; nc < cols; nc++) if (focusable(nr, nc)) keys.push(`${nr}-${nc}`);
      target = e.key === 'Home' ? keys[0] ?? null : keys[keys.length - 1] ?? null;
    } else {
      return;
    }
    e.preventDefault();
    if (target) focusCell(target);
  };

  const onDragStart = useCallback((e: DragEvent, b: BoardButton) => {
    e.dataTransfer.setData('application/x-quorrel-button', b.id);
    e.dataTransfer.setData('text/plain', b.id);
    e.dataTransfer.effectAllowed = 'move';
  }, []);

  const dropProps = (r: number, c: number) =>
    editing && onMove
      ? {
          onDragOver: (e: DragEvent) => {
            e.preventDefault();
            e.dataTransfer.dropEffect = 'move';
            setDragOver(`${r}-${c}`);
          },
          onDragLeave: () => setDragOver((k) => (k === `${r}-${c}` ? null : k)),
          onDrop: (e: DragEvent) => {
            e.preventDefault();
            setDragOver(null);
            const id = e.dataTransfer.getData('application/x-quorrel-button') || e.dataTransfer.getData('text/plain');
            if (id) onMove(page.id, id, r, c);
          },
        }
      : {};

  const items = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const key = `${r}-${c}`;
      const b = cells.get(key);
      const tabIndex = key === activeCell ? 0 : -1;
      items.push(
        <div
          key={key}
          className={cx('relative min-h-0 min-w-0 rounded-xl', square && 'aspect-square', dragOver === key && 'outline-2 outline-dashed outline-indigo-400 outline-offset-2')}
          {...dropProps(r, c)}
        >
          {b ? (
            <Tile
              button={b}
              flash={flashes[b.id]}
              editing={editing}
              selected={editing && selectedId === b.id}
              tabIndex={tabIndex}
              onPress={onPress}
              onDragStart={onDragStart}
            />
          ) : editing ? (
            <button
              type="button"
              data-cell={key}
              tabIndex={tabIndex}
              aria-label={`${r + 1} 行 ${c + 1} 列にボタンを追加`}
              onClick={() => onAdd?.(page.id, r, c)}
              className="flex h-full w-full items-center justify-center rounded-xl border-2 border-dashed border-zinc-300 text-zinc-400 transition-colors hover:border-indigo-400 hover:bg-indigo-50 hover:text-indigo-500 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-indigo-400 dark:border-zinc-700 dark:text-zinc-600 dark:hover:border-indigo-500 dark:hover:bg-indigo-950/40 dark:hover:text-indigo-400"
            >
              <Plus className="h-5 w-5" />
            </button>
          ) : (
            <div className="h-full w-full rounded-xl border border-dashed border-zinc-200/80 dark:border-zinc-800/80" aria-hidden="true" />
          )}
        </div>,
      );
    }
  }

  return (
    <div
      ref={ref}
      role="group"
      aria-label={label}
      data-testid="grid"
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        const cell = (e.target as HTMLElement).closest<HTMLElement>('[data-cell]');
        if (cell) setActive(cell.dataset.cell!);
      }}
      className={cx('grid min-h-0 gap-2.5', !square && 'h-full')}
      style={{ gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`, gridTemplateRows: square ? undefined : `repeat(${rows}, minmax(0, 1fr))` }}
    >
      {items}
    </div>
  );
}
