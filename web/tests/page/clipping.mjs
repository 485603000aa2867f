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
