// Checks, run inside the page, that what is written on screen can be read whole.

/**
 * Texts under `selector` that are cut: a piece of text outside a box that clips it
 * (overflow other than visible, up to the viewport), or cut short by a line clamp
 * or an ellipsis. Gives one entry per cut text, with where it is.
 */
export function clippedTexts(page, selector) {
  return page.evaluate((selector) => {
    const cut = [];
    const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    const viewport = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    for (const root of document.querySelectorAll(selector)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent.trim();
        const el = node.parentElement;
        if (!text || !el || !el.checkVisibility()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        // The glyphs' em boxes: a text's content area is taller than its line when
        // the line height is tight, without any ink being lost.
        const size = parseFloat(getComputedStyle(el).fontSize);
        const rects = [...range.getClientRects()]
          .filter((r) => r.width > 0)
          .map((r) => ({ left: r.left, right: r.right, top: r.top + (r.height - size) / 2, bottom: r.bottom - (r.height - size) / 2 }));
        for (let a = el; a; a = a.parentElement) {
          const style = getComputedStyle(a);
          const clips = style.overflowX !== 'visible' || style.overflowY !== 'visible';
          if (!clips) continue;
          // A scrolling box shows its text by scrolling; only boxes that hide it count.
          if (/auto|scroll/.test(style.overflowX + style.overflowY) && a !== el) continue;
          const box = a.getBoundingClientRect();
          if (rects.some((r) => !inside(r, box))) cut.push({ text, clippedBy: a.className || a.tagName });
          // A line clamp or an ellipsis hides at least part of a line.
          if (a === el && (a.scrollHeight > a.clientHeight + size * 0.6 || a.scrollWidth > a.clientWidth + 1)) cut.push({ text, clippedBy: 'own overflow' });
        }
        if (rects.some((r) => !inside(r, viewport))) cut.push({ text, clippedBy: 'viewport' });
      }
    }
    return cut;
  }, selector);
}

/** Placeholders under `selector` wider than the field that shows them. */
export function cutPlaceholders(page, selector) {
  return page.evaluate((selector) => {
    const canvas = document.createElement('canvas').getContext('2d');
    const cut = [];
    for (const input of document.querySelectorAll(`${selector} input[placeholder]`)) {
      const style = getComputedStyle(input);
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      canvas.letterSpacing = style.letterSpacing;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const needs = canvas.measureText(input.placeholder).width;
      if (needs > room) cut.push({ placeholder: input.placeholder, needs, room });
    }
    return cut;
  }, selector);
}

/** The buttons under `selector` whose text breaks onto a second line. */
export function wrappedButtons(page, selector) {
  return page.evaluate((selector) => {
    const wrapped = [];
    for (const b of document.querySelectorAll(`${selector} button`)) {
      const text = b.innerText.trim();
      if (!text || !b.checkVisibility() || b.closest('[data-testid="grid"]')) continue;
      const rects = [];
      const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
      }
      const lines = new Set(rects.map((r) => Math.round(r.top / Math.max(1, r.height))));
      if (lines.size > 1 || rects.some((r) => r.bottom > b.getBoundingClientRect().bottom + 0.5)) wrapped.push(text);
    }
    return wrapped;
  }, selector);
}

/**
 * What is wrong with the error bands under `selector`, one entry per fault: a band
 * that leaves its tile, a text under `minPx`, a word broken in the middle although it
 * fits on a line, a cut text without an ellipsis, or a text not whole in the tile's
 * title and description.
 */
export function errorBandFaults(page, selector, minPx) {
  return page.evaluate(
    ([selector, minPx]) => {
      const faults = [];
      for (const band of document.querySelectorAll(`${selector} [role="alert"]`)) {
        const text = band.textContent;
        const tile = document.querySelector(`[aria-describedby="${band.id}"]`);
        const [b, t] = [band.getBoundingClientRect(), tile.getBoundingClientRect()];
        if (b.top < t.top - 0.5 || b.bottom > t.bottom + 0.5 || b.left < t.left - 0.5 || b.right > t.right + 0.5) faults.push(`${text}: the band leaves its tile`);
        const style = getComputedStyle(band);
        if (parseFloat(style.fontSize) < minPx) faults.push(`${text}: ${style.fontSize} text`);
        // Lines as the glyphs lie: a new line starts where a glyph's top moves down.
        const node = band.firstChild;
        const room = band.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const top = (i) => {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          const rects = [...r.getClientRects()].filter((x) => x.width > 0);
          return rects.length ? rects[0].top : null;
        };
        // A word's width on one line, however the band broke it.
        const canvas = document.createElement('canvas').getContext('2d');
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const width = (from, to) => canvas.measureText(text.slice(from, to)).width;
        // Words of Latin letters (between spaces) that would fit on one line but do not.
        for (const m of text.matchAll(/[\x21-\x7e]{2,}/g)) {
          if (!/[A-Za-z]/.test(m[0]) || width(m.index, m.index + m[0].length) > room) continue;
          for (let i = m.index; i < m.index + m[0].length - 1; i++) {
            const [a, c] = [top(i), top(i + 1)];
            if (a === null || c === null || Math.abs(a - c) < 2) continue;
            faults.push(`${text}: "${m[0]}" broken in the middle`);
            break;
          }
        }
        const cut = band.scrollHeight > band.clientHeight + 1;
        // A line clamp ends the last line it shows with an ellipsis.
        if (cut && !(parseInt(style.getPropertyValue('-webkit-line-clamp')) > 0)) faults.push(`${text}: cut without an ellipsis`);
        if (tile.title !== text) faults.push(`${text}: the tile's title is "${tile.title}"`);
        if (document.getElementById(tile.getAttribute('aria-describedby'))?.textContent !== text) faults.push(`${text}: the tile is not described by the whole text`);
      }
      return faults;
    },
    [selector, minPx],
  );
}

/**
 * The parts of a tile's face (icon, label) that an error band under `selector` covers
 * only in part: each must lie wholly under its tile's band or wholly outside it.
 */
export function halfCoveredFaces(page, selector) {
  return page.evaluate((selector) => {
    const faults = [];
    for (const band of document.querySelectorAll(`${selector} [role="alert"]`)) {
      const tile = document.querySelector(`[aria-describedby="${band.id}"]`);
      const b = band.getBoundingClientRect();
      for (const part of tile.querySelectorAll('.tile-face > *')) {
        const r = part.getBoundingClientRect();
        if (!part.checkVisibility() || r.width === 0 || r.height === 0) continue;
        const meets = r.left < b.right - 0.5 && r.right > b.left + 0.5 && r.top < b.bottom - 0.5 && r.bottom > b.top + 0.5;
        const under = r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
        const what = part.classList.contains('tile-label') ? `label "${part.textContent}"` : 'icon';
        if (meets && !under) faults.push(`${tile.dataset.buttonId}: the band (${Math.round(b.top)}-${Math.round(b.bottom)}) covers part of the ${what} (${Math.round(r.top)}-${Math.round(r.bottom)})`);
      }
    }
    return faults;
  }, selector);
}
