import { useCallback, useEffect, useRef, useState } from 'react';
import type { Flash } from '../components/Grid';

export const FLASH_OK_MS = 900;
export const FLASH_ERROR_MS = 2500;

export function useFlashes() {
  const [flashes, setFlashes] = useState<Record<string, Flash>>({});
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const flash = useCallback((id: string, f: Flash) => {
    const old = timers.current.get(id);
    if (old) clearTimeout(old);
    setFlashes((m) => ({ ...m, [id]: f }));
    timers.current.set(
      id,
      setTimeout(() => {
        timers.current.delete(id);
        setFlashes((m) => {
          const { [id]: _gone, ...rest } = m;
          return rest;
        });
      }, f.kind === 'ok' ? FLASH_OK_MS : FLASH_ERROR_MS),
    );
  }, []);
  return { flashes, flash };
}

export const PERMISSION_PREFIX = 'PERMISSION:';

export function isPermissionError(text: string): boolean {
  return text.startsWith(PERMISSION_PREFIX);
}

/** The text after the "PERMISSION:" mark, for showing to people. */
export function permissionDetail(text: string): string {
  return text.slice(PERMISSION_PREFIX.length).trim();
}
