import * as Popover from '@radix-ui/react-popover';
import { Search } from '../icons/ui';
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { LucideIcon, isIconName, searchIcons } from '../icons/lucide';
import { Btn, cx, inputClass } from './ui';

const COLUMNS = 8;

/**
 * The icon field. Its button is named by the field's label (id `${id}-label`) followed by
 * what it shows, so the spoken name contains the visible words.
 */
export function IconPicker({ id, value, onChange }: { id: string; value: string; onChange: (icon: string) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [text, setText] = useState(isIconName(value) ? '' : value);
  const results = useMemo(() => (open ? searchIcons(query, 96) : []), [open, query]);
  // The list is one tab stop: arrow keys move within it, Tab leaves it.
  const [active, setActive] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const current = active && results.includes(active) ? active : results.includes(value) ? value : (results[0] ?? null);

  const focusOption = (name: string) => {
    setActive(name);
    listRef.current?.querySelector<HTMLElement>(`[data-icon-name="${CSS.escape(name)}"]`)?.focus();
  };

  const onListKey = (e: KeyboardEvent) => {
    if (!current) return;
    const i = results.indexOf(current);
    const last = results.length - 1;
    const moves: Record<string, number> = {
      ArrowLeft: i - 1,
      ArrowRight: i + 1,
      ArrowUp: i - COLUMNS,
      ArrowDown: i + COLUMNS,
      Home: 0,
      End: last,
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const j = moves[e.key];
    if (j >= 0 && j <= last) focusOption(results[j]);
  };

  const choose = (icon: string) => {
    onChange(icon);
    setOpen(false);
  };

  return (
    <Popover.Root
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (o) {
          setQuery('');
          setActive(null);
          setText(isIconName(value) ? '' : value);
        }
      }}
    >
      <Popover.Trigger asChild>
        <button
          type="button"
          id={id}
          aria-labelledby={`${id}-label ${id}-glyph ${id}-value`}
          className={cx(inputClass, 'flex h-9 items-center gap-2 text-left')}
        >
          <span id={`${id}-glyph`} className="flex h-5 w-5 items-center justify-center text-zinc-700 dark:text-zinc-200">
            {value && isIconName(value) ? <LucideIcon name={value} className="h-5 w-5" /> : value ? <span className="text-xs font-bold">{value.slice(0, 2)}</span> : null}
          </span>
          <span id={`${id}-value`} className="truncate">
            {value ? (isIconName(value) ? value : `文字「${value}」`) : 'なし'}
          </span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side="left"
          align="start"
          sideOffset={8}
          collisionPadding={8}
          className="z-50 w-80 rounded-xl border border-zinc-200 bg-white p-3 text-zinc-900 shadow-2xl focus:outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <div className="relative">
            <Search className="pointer-events-none absolute left-2.5 top-2.5 h-4 w-4 text-zinc-400" />
            <input
              autoFocus
              type="search"
              aria-label="アイコンを検索"
              placeholder="英語で検索（camera, music…）"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'ArrowDown' && current) {
                  e.preventDefault();
                  focusOption(current);
                }
              }}
              className={cx(inputClass, 'pl-8')}
            />
          </div>
          {/* A list box with no options is invalid; without matches this is only a message. */}
          <div
            ref={listRef}
            role={results.length > 0 ? 'listbox' : undefined}
            aria-label={results.length > 0 ? 'アイコン' : undefined}
            onKeyDown={onListKey}
            className="mt-2 grid max-h-56 grid-cols-8 gap-1 overflow-y-auto p-0.5 pr-1"
          >
            {results.map((name) => (
              <button
                key={name}
                type="button"
                role="option"
                data-icon-name={name}
                tabIndex={name === current ? 0 : -1}
                aria-selected={name === value}
                aria-label={name}
                title={name}
                onFocus={() => setActive(name)}
                onClick={() => choose(name)}
                className={cx(
                  'flex h-8 w-8 items-center justify-center rounded-md text-zinc-700 hover:bg-indigo-50 hover:text-indigo-600 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-indigo-500 dark:text-zinc-300 dark:hover:bg-indigo-950 dark:hover:text-indigo-300',
                  name === value && 'bg-indigo-600 text-white hover:bg-indigo-600 hover:text-white',
                )}
              >
                <LucideIcon name={name} className="h-4.5 w-4.5" />
              </button>
            ))}
            {results.length === 0 && <p className="col-span-8 py-6 text-center text-sm text-zinc-500 dark:text-zinc-400">見つかりません</p>}
          </div>
          <div className="mt-3 space-y-2 border-t border-zinc-200 pt-3 dark:border-zinc-800">
            <div className="flex gap-2">
              <input
                aria-label="アイコンの代わりに表示する文字"
                placeholder="文字で表示（例: A, 1）"
                value={text}
                maxLength={8}
                onChange={(e) => setText(e.target.value)}
                className={inputClass}
              />
              <Btn size="md" className="shrink-0" onClick={() => text.trim() && choose(text.trim())} disabled={!text.trim()}>
                使う
              </Btn>
            </div>
            <Btn variant="ghost" size="sm" className="w-full" onClick={() => choose('')}>
              アイコンなし
            </Btn>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
