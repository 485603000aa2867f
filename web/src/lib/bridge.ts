import type { Config, RemoteInfo } from './types';
import { errorText } from './saver';

export interface QuorrelBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  window: {
    innerSize(): Promise<{ width: number; height: number }>;
    scaleFactor(): Promise<number>;
    setSize(width: number, height: number): Promise<void>;
    startDragging(): Promise<void>;
    toggleMaximize(): Promise<void>;
    /** Maximised or full screen: the window's size is the screen's, not the person's. */
    isMaximized(): Promise<boolean>;
    /** The window's own frame and buttons in the page's theme. */
    setTheme(theme: 'system' | 'light' | 'dark'): Promise<void>;
    /** A layer of the page (a dialog, a menu) is open: the window buttons step aside. */
    setControlsCovered(covered: boolean): Promise<void>;
    /** What lies under a pointer that stands still has changed: hover and tool tip follow. */
    refreshHover(): Promise<void>;
  };
  dialog: {
    open(options: {
      title?: string;
      directory?: boolean;
      multiple?: false;
      /** The folder the chooser starts in (or a file in it, chosen beforehand). */
      defaultPath?: string;
      /** Files offered: by extension ("*" for all), or with executables, every program. */
      filters?: { name: string; extensions: string[]; executables?: boolean }[];
    }): Promise<string | null>;
    message(text: string, options?: { title?: string; kind?: 'info' | 'warning' | 'error' }): Promise<void>;
    confirm(text: string, options?: { title?: string }): Promise<boolean>;
  };
}

declare global {
  interface Window {
    quorrel?: QuorrelBridge;
    quorrelFlush?: () => Promise<void>;
  }
}

export const NO_BRIDGE = 'デスクトップ版の外では使えません';

export function bridge(): QuorrelBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.quorrel;
}

/** Rejects with the error text (a string) like the native side does. */
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  try {
    return (await b.invoke(name, args)) as T;
  } catch (err) {
    throw errorText(err);
  }
}

export type Platform = 'macos' | 'ios' | 'android' | 'web' | string;

export function platformFromUserAgent(ua: string): 'ios' | 'android' {
  if (/iPhone|iPad|iPod/i.test(ua) || (/Macintosh/i.test(ua) && /Mobile/i.test(ua))) return 'ios';
  return 'android';
}

export async function detectPlatform(): Promise<Platform> {
  // The phone build has no desktop program behind it: the device itself tells.
  if (__PHONE_BUILD__) return platformFromUserAgent(navigator.userAgent);
  try {
    const answer = await invoke('platform');
    return typeof answer === 'string' ? answer : 'web';
  } catch {
    return 'web';
  }
}

export const commands = {
  loadConfig: () => invoke<Config>('load_config'),
  saveConfig: (config: Config) => invoke<null>('save_config', { config }),
  runAction: (buttonId: string) => invoke<null>('run_action', { buttonId }),
  setEditMode: (editing: boolean) => invoke<null>('set_edit_mode', { editing }),
  remoteInfo: () => invoke<RemoteInfo>('remote_info'),
  newPairingCode: () => invoke<string>('new_pairing_code'),
  openAccessibilitySettings: () => invoke<null>('open_accessibility_settings'),
};
