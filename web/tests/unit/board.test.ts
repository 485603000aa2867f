import { describe, expect, it } from 'vitest';
import { addButton, addPage, deletePage, moveButton, movePage } from '../../src/lib/board';
import { allIconNames, canonicalIconName, searchIcons } from '../../src/icons/lucide';
import type { Config } from '../../src/lib/types';

const base = (): Config => ({
  version: 7,
  grid: { rows: 2, cols: 2 },
  pages: [
    {
      id: 'p1',
      name: 'A',
      buttons: [
        { id: 'a', row: 0, col: 0, label: 'a', icon: '', color: 'solid', action: null },
        { id: 'b', row: 0, col: 1, label: 'b', icon: '', color: 'solid', action: null },
      ],
    },
    { id: 'p2', name: 'B', buttons: [] },
  ],
  settings: { toggleHotkey: '', alwaysOnTop: false, theme: 'light', remote: { enabled: false, code: '000000' } },
});

describe('board edits', () => {
  it('moves into an empty cell, and swaps with a button already there', () => {
    let c = moveButton(base(), 'p1', 'a', 1, 1);
    expect(c.pages[0].buttons.map((b) => [b.id, b.row, b.col])).toEqual([['a', 1, 1], ['b', 0, 1]]);
    c = moveButton(c, 'p1', 'b', 1, 1);
    expect(c.pages[0].buttons.map((b) => [b.id, b.row, b.col])).toEqual([['a', 0, 1], ['b', 1, 1]]);
  });

  it('adds buttons and pages with fresh ids, keeping everything else (version included)', () => {
    const { config, button } = addButton(base(), 'p2', 1, 0);
    expect(button).toMatchObject({ row: 1, col: 0, color: 'solid', action: null });
    expect(button.id).toMatch(/^btn-[0-9a-z]+-[0-9a-z]{5}$/);
    const { config: c2, page } = addPage(config);
    expect(page.id).toMatch(/^page-[0-9a-z]+-[0-9a-z]{5}$/);
    expect(c2.version).toBe(7);
    expect(c2.pages.map((p) => p.id)).toEqual(['p1', 'p2', page.id]);
  });

  it('reorders and deletes pages, ignoring moves past either end', () => {
    expect(movePage(base(), 'p2', -1).pages.map((p) => p.id)).toEqual(['p2', 'p1']);
    expect(movePage(base(), 'p2', 1).pages.map((p) => p.id)).toEqual(['p1', 'p2']);
    expect(deletePage(base(), 'p1').pages.map((p) => p.id)).toEqual(['p2']);
  });
});

describe('icon set', () => {
  it('holds the whole lucide set, its aliases and the default board icons', () => {
    expect(allIconNames().length).toBeGreaterThan(1500);
    for (const name of ['camera', 'compass', 'type', 'house']) expect(canonicalIconName(name)).toBe(name);
    expect(canonicalIconName('home')).toBe('house');
    expect(canonicalIconName('スクショ')).toBeNull();
  });

  it('finds icons by every word of the query, exact names first', () => {
    expect(searchIcons('camera')[0]).toBe('camera');
    const hits = searchIcons('arrow left');
    expect(hits.length).toBeGreaterThan(5);
    expect(hits.every((n) => n.includes('arrow') && n.includes('left'))).toBe(true);
  });
});
