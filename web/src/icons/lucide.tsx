import { memo, type ReactElement } from 'react';
import { ALIASES, NAMES, SHAPES } from 'virtual:lucide-set';

let table: Map<string, string> | null = null;
let aliasTable: Map<string, string> | null = null;
let names: string[] | null = null;

function load(): Map<string, string> {
  if (table) return table;
  table = new Map();
  const shapes = SHAPES.split('\n');
  let prev = '';
  NAMES.split('\n').forEach((coded, i) => {
    const name = prev.slice(0, coded.charCodeAt(0) - 48) + coded.slice(1);
    table!.set(name, shapes[i]);
    prev = name;
  });
  aliasTable = new Map();
  for (const line of ALIASES.split('\n')) {
    const i = line.indexOf('=');
    if (i > 0) aliasTable.set(line.slice(0, i), line.slice(i + 1));
  }
  return table;
}

export function canonicalIconName(name: string): string | null {
  const t = load();
  if (t.has(name)) return name;
  const target = aliasTable!.get(name);
  return target && t.has(target) ? target : null;
}

export function isIconName(name: string): boolean {
  return canonicalIconName(name) !== null;
}

/** Every icon's name (not the aliases), sorted. */
export function allIconNames(): string[] {
  names ??= [...load().keys()].sort();
  return names;
}

/** Names matching every word of the query, best matches (prefix, then shorter) first. */
export function searchIcons(query: string, limit = 120): string[] {
  const words = query.toLowerCase().trim().split(/[\s_]+/).filter(Boolean);
  const all = allIconNames();
  if (words.length === 0) return all.slice(0, limit);
  const hits: { name: string; rank: number }[] = [];
  const seen = new Set<string>();
  const consider = (name: string, target: string) => {
    if (seen.has(target)) return;
    if (!words.every((w) => name.includes(w))) return;
    seen.add(target);
    const rank = (name === words.join('-') ? 0 : name.startsWith(words[0]) ? 1 : 2) * 1000 + target.length;
    hits.push({ name: target, rank });
  };
  for (const name of all) consider(name, name);
  for (const [alias, target] of aliasTable!) consider(alias, target);
  hits.sort((a, b) => a.rank - b.rank || (a.name < b.name ? -1 : 1));
  return hits.slice(0, limit).map((h) => h.name);
}

const cache = new Map<string, ReactElement[]>();

function elements(name: string): ReactElement[] | null {
  const canonical = canonicalIconName(name);
  if (!canonical) return null;
  let els = cache.get(canonical);
  if (els) return els;
  els = table!
    .get(canonical)!
    .split('|')
    .map((enc, i) => {
      const body = enc.slice(1);
      const n = body.split(',');
      switch (enc[0]) {
        case 'M':
        case 'm':
          return <path key={i} d={enc} />;
        case 'y':
          return <polyline key={i} points={body} />;
        case 'c':
          return <circle key={i} cx={n[0]} cy={n[1]} r={n[2]} fill={n[3] || undefined} />;
        case 'l':
          return <line key={i} x1={n[0]} y1={n[1]} x2={n[2]} y2={n[3]} />;
        case 'e':
          return <ellipse key={i} cx={n[0]} cy={n[1]} rx={n[2]} ry={n[3]} />;
        default:
          return <rect key={i} x={n[0] || undefined} y={n[1] || undefined} width={n[2]} height={n[3]} rx={n[4] || undefined} ry={n[5] || undefined} />;
      }
    });
  cache.set(canonical, els);
  return els;
}

export const LucideIcon = memo(function LucideIcon({ name, className, strokeWidth = 2 }: { name: string; className?: string; strokeWidth?: number }) {
  const els = elements(name);
  if (!els) return null;
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
      data-icon={name}
    >
      {els}
    </svg>
  );
});
