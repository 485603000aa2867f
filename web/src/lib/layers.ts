import { useEffect } from 'react';
import { bridge } from './bridge';

// What the page lays over itself: dialogs, and the menus and pickers that
// float (their wrapper). Each is put straight into the body.
const LAYERS = '[role="dialog"], [role="alertdialog"], [data-radix-popper-content-wrapper]';

/**
 * Keeps the window's own buttons off the page's dialogs and menus, and tells
 * the window when what lies under a still pointer has changed (a layer came
 * or went, a title changed), so that a stale tool tip goes.
 */
export function useWindowLayers(): void {
  useEffect(() => {
    const w = bridge()?.window;
    if (!w) return;
    let covered = false;
    let frame = 0;
    const settle = () => {
      frame = 0;
      const now = document.querySelector(LAYERS) !== null;
      if (now !== covered) {
        covered = now;
        void w.setControlsCovered(now).catch(() => {});
      }
      void w.refreshHover().catch(() => {});
    };
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(settle);
    };
    const layers = new MutationObserver(soon);
    layers.observe(document.body, { childList: true });
    const titles = new MutationObserver(soon);
    titles.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['title'] });
    return () => {
      layers.disconnect();
      titles.disconnect();
      if (frame) cancelAnimationFrame(frame);
      // The layers go with the page: the buttons come back.
      if (covered) void w.setControlsCovered(false).catch(() => {});
    };
  }, []);
}
