import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { Plus } from '../icons/ui';
import { bridge } from '../lib/bridge';
import type { Page } from '../lib/types';
import { cx } from './ui';

const CONTROLS = 'button, input, textarea, select, a, [role="tab"], [role="switch"], [data-no-drag]';

// The last two presses of the primary button on the header: whether each
// landed on its empty part, and how the window stood (its place on the screen
// and its size). A click on a control can grow the window under the pointer,
// so that a second click lands on what is empty only now.
type HeaderPress = { empty: boolean; stance: string };
let presses: HeaderPress[] = [];

function onHeaderMouseDown(e: MouseEvent) {
  if (e.button !== 0) return;
  const empty = !(e.target as HTMLElement).closest(CONTROLS);
  const stance = `${e.screenX - e.clientX},${e.screenY - e.clientY},${innerWidth}x${innerHeight}`;
  presses = [...presses.slice(-1), { empty, stance }];
  if (!empty) return;
  e.preventDefault();
  void bridge()?.window.startDragging().catch(() => {});
}

// Maximises only on a double click of the header's own: both clicks on its
// empty part, the window unchanged between them.
function onHeaderDoubleClick() {
  const [first, second] = presses;
  presses = [];
  if (!first?.empty || !second?.empty || first.stance !== second.stance) return;
  void bridge()?.window.toggleMaximize().catch(() => {});
}

const SAFE_HEADER = {
  paddingTop: 'env(safe-area-inset-top)',
  height: 'calc(3rem + env(safe-area-inset-top))',
  paddingLeft: 'max(0.75rem, env(safe-area-inset-left))',
  paddingRight: 'max(0.5rem, env(safe-area-inset-right))',
};

type Overflow = '' | 'start' | 'end' | 'both';

/**
 * Which ends of the tab row hide tabs. Also lets a vertical wheel scroll the row
 * sideways and keeps the current tab in view.
 */
function useTabOverflow(ref: React.RefObject<HTMLDivElement | null>, names: string, currentId: string | null): Overflow {
  const [overflow, setOverflow] = useState<Overflow>('');
  useEffect(() => {
    const list = ref.current;
    if (!list) return;
    const measure = () => {
      const start = list.scrollLeft > 1;
      const end = list.scrollLeft + list.clientWidth < list.scrollWidth - 1;
      setOverflow(start && end ? 'both' : start ? 'start' : end ? 'end' : '');
    };
    const onWheel = (e: WheelEvent) => {
      if (list.scrollWidth <= list.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      e.preventDefault();
      list.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY * 20 : e.deltaY;
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(list);
    list.addEventListener('scroll', measure, { passive: true });
    list.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      observer.disconnect();
      list.removeEventListener('scroll', measure);
      list.removeEventListener('wheel', onWheel);
    };
  }, [ref, names]);
  useEffect(() => {
    if (!currentId) return;
    // At the next frame, when the page lays itself out anyway, not in the middle of a switch.
    const frame = requestAnimationFrame(() => {
      const list = ref.current;
      const tab = list?.querySelector<HTMLElement>(`[data-page-id="${CSS.escape(currentId)}"]`);
      if (!list || !tab) return;
      const [l, t] = [list.getBoundingClientRect(), tab.getBoundingClientRect()];
      if (t.left < l.left || t.right > l.right) tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    });
    return () => cancelAnimationFrame(frame);
  }, [ref, currentId, names]);
  return overflow;
}

// Tabs cut off at an end fade out there, the sign that there are more.
function fadeMask(overflow: Overflow): React.CSSProperties | undefined {
  if (!overflow) return undefined;
  const start = overflow === 'start' || overflow === 'both' ? 'transparent, black 2.5rem' : 'black';
  const end = overflow === 'end' || overflow === 'both' ? 'black calc(100% - 2.5rem), transparent' : 'black';
  const mask = `linear-gradient(to right, ${start}, ${end})`;
  return { maskImage: mask, WebkitMaskImage: mask };
}

export function Header({
  pages,
  currentId,
  onSelect,
  onAddPage,
  right,
  draggable = true,
  safeArea = false,
}: {
  pages: Page[];
  currentId: string | null;
  onSelect: (id: string) => void;
  onAddPage?: () => void;
  right?: ReactNode;
  draggable?: boolean;
  /** Clear of a phone's notch and rounded corners: the header grows by the safe-area insets. */
  safeArea?: boolean;
}) {
  const listRef = useRef<HTMLDivElement>(null);
  const overflow = useTabOverflow(listRef, pages.map((p) => p.name).join('\n'), currentId);
  const onTabKey = (e: KeyboardEvent) => {
    const i = pages.findIndex((p) => p.id === currentId);
    let j = -1;
    if (e.key === 'ArrowRight') j = (i + 1) % pages.length;
    else if (e.key === 'ArrowLeft') j = (i - 1 + pages.length) % pages.length;
    else if (e.key === 'Home') j = 0;
    else if (e.key === 'End') j = pages.length - 1;
    if (j < 0 || pages.length === 0) return;
    e.preventDefault();
    onSelect(pages[j].id);
    requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-page-id="${CSS.escape(pages[j].id)}"]`)?.focus());
  };

  return (
    <header
      data-testid="header"
      onMouseDown={draggable ? onHeaderMouseDown : undefined}
      onDoubleClick={draggable ? onHeaderDoubleClick : undefined}
      style={safeArea ? SAFE_HEADER : undefined}
      className={cx(
        'flex h-12 shrink-0 items-center gap-2 border-b border-zinc-200/80 bg-white/70 pr-2 backdrop-blur dark:border-zinc-800 dark:bg-zinc-900/70',
        // The desktop window's own buttons lie over the left end: the native side
        // says how wide they are; macOS's three circles need 76 px.
        draggable ? 'pl-[calc(var(--window-controls-width,64px)+12px)]' : 'pl-3',
      )}
    >
      <div ref={listRef} role="tablist" aria-label="ページ" data-overflow={overflow || undefined} style={fadeMask(overflow)} className="flex min-w-0 items-center gap-1 overflow-x-auto [scrollbar-width:none]" onKeyDown={onTabKey}>
        {pages.map((p) => {
          const selected = p.id === currentId;
          return (
            <button
              key={p.id}
              type="button"
              role="tab"
              data-page-id={p.id}
              aria-selected={selected}
              tabIndex={selected ? 0 : -1}
              onClick={() => onSelect(p.id)}
              className={cx(
                'h-8 shrink-0 rounded-lg px-3 text-sm font-medium whitespace-nowrap transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-indigo-500',
                selected
                  ? 'bg-zinc-900 text-white dark:bg-white dark:text-zinc-900'
                  : 'text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:text-zinc-400 dark:hover:bg-zinc-800 dark:hover:text-white',
              )}
            >
              {p.name || '（名前なし）'}
            </button>
          );
        })}
      </div>
      {/* Beside the tab list, not in it: a tab list holds only tabs. */}
      {onAddPage && (
        <button
          type="button"
          aria-label="ページを追加"
          title="ページを追加"
          onClick={onAddPage}
          className="-ml-1 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-zinc-500 hover:bg-zinc-100 hover:text-zinc-900 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-indigo-500 dark:hover:bg-zinc-800 dark:hover:text-white"
        >
          <Plus className="h-4 w-4" />
        </button>
      )}
      <div className="flex-1" />
      {right}
    </header>
  );
}
