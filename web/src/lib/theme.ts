import { useEffect } from 'react';
import { bridge } from './bridge';

export function useTheme(theme: string | undefined): void {
  useEffect(() => {
    const media = window.matchMedia('(prefers-color-scheme: dark)');
    const apply = () => {
      const dark = theme === 'dark' || (theme !== 'light' && media.matches);
      document.documentElement.classList.toggle('dark', dark);
    };
    apply();
    // The window's frame turns with the page, not when the board is saved.
    if (theme === 'system' || theme === 'light' || theme === 'dark') void bridge()?.window.setTheme(theme).catch(() => {});
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme]);
}
