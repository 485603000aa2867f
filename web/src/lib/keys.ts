// Key capture for hot-key actions and for the global show/hide key.

export interface KeyInput {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'CapsLock', 'Fn', 'FnLock', 'AltGraph',
]);

export function isModifierCode(code: string): boolean {
  return MODIFIER_CODES.has(code);
}

const ACTION_KEY_BY_CODE: Record<string, string> = {
  Quote: "'", Comma: ',', Minus: '-', Period: '.', Slash: '/', Semicolon: ';', Equal: '=',
  BracketLeft: '[', BracketRight: ']', Backslash: '\\', Backquote: '`',
  Enter: 'return', NumpadEnter: 'return', Tab: 'tab', Space: 'space', Backspace: 'delete',
  Escape: 'escape', Delete: 'forwarddelete', Home: 'home', End: 'end', PageUp: 'pageup',
  PageDown: 'pagedown', ArrowLeft: 'left', ArrowRight: 'right', ArrowDown: 'down', ArrowUp: 'up',
};
for (let c = 0; c < 26; c++) {
  const letter = String.fromCharCode(97 + c);
  ACTION_KEY_BY_CODE[`Key${letter.toUpperCase()}`] = letter;
}
for (let d = 0; d < 10; d++) ACTION_KEY_BY_CODE[`Digit${d}`] = String(d);
for (let f = 1; f <= 12; f++) ACTION_KEY_BY_CODE[`F${f}`] = `f${f}`;

/** The key names the action runner knows, besides the modifier names. */
export const ACTION_KEY_NAMES: readonly string[] = [...new Set(Object.values(ACTION_KEY_BY_CODE))];

export const MODIFIER_NAMES = ['ctrl', 'option', 'shift', 'cmd'] as const;

export function actionKeyName(code: string): string | null {
  return ACTION_KEY_BY_CODE[code] ?? null;
}

/**
 * The keys of a hot-key action for one key press: the modifiers held, in the order
 * ctrl, option, shift, cmd, then the key's name. Null while only modifiers are down
 * or for a key the action runner cannot send.
 */
export function actionKeysFromEvent(e: KeyInput): string[] | null {
  const key = actionKeyName(e.code);
  if (!key) return null;
  const keys: string[] = [];
  if (e.ctrlKey) keys.push('ctrl');
  if (e.altKey) keys.push('option');
  if (e.shiftKey) keys.push('shift');
  if (e.metaKey) keys.push('cmd');
  keys.push(key);
  return keys;
}

// Browser key codes that the native accelerator grammar reads as a key (compared upper-cased).
const ACCELERATOR_CODES = new Set<string>([
  'Backquote', 'Backslash', 'BracketLeft', 'BracketRight', 'Comma', 'Equal', 'Minus', 'Period',
  'Quote', 'Semicolon', 'Slash', 'Backspace', 'CapsLock', 'Enter', 'Space', 'Tab', 'Delete', 'End',
  'Home', 'Insert', 'PageDown', 'PageUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp',
  'Escape', 'PrintScreen', 'ScrollLock', 'Pause', 'NumLock', 'NumpadAdd', 'NumpadDecimal',
  'NumpadDivide', 'NumpadEnter', 'NumpadEqual', 'NumpadMultiply', 'NumpadSubtract',
  'MediaPlayPause', 'MediaPlay', 'MediaPause', 'MediaStop', 'MediaTrackNext', 'MediaTrackPrevious',
  'AudioVolumeDown', 'AudioVolumeUp', 'AudioVolumeMute',
]);
for (let c = 0; c < 26; c++) ACCELERATOR_CODES.add(`Key${String.fromCharCode(65 + c)}`);
for (let d = 0; d < 10; d++) {
  ACCELERATOR_CODES.add(`Digit${d}`);
  ACCELERATOR_CODES.add(`Numpad${d}`);
}
for (let f = 1; f <= 24; f++) ACCELERATOR_CODES.add(`F${f}`);

// WebKitGTK sends a macOS user agent by default, so the platform decides and the
// user agent only speaks when the platform is unknown.
export function isAppleSystem(nav: { userAgent: string; platform?: string } = navigator): boolean {
  if (nav.platform) return /Mac|iPhone|iPad|iPod/i.test(nav.platform);
  return /Mac OS X|iPhone|iPad/i.test(nav.userAgent);
}

/**
 * The accelerator text for the global show/hide key, or null when the press does not
 * make one (no modifier held, only a modifier pressed, or a key the grammar lacks).
 * On Apple systems the Command key is written "CommandOrControl"; elsewhere the
 * Super key is written "Super", since there CommandOrControl would mean Control.
 */
export function acceleratorFromEvent(e: KeyInput, apple: boolean): string | null {
  if (!(e.ctrlKey || e.altKey || e.shiftKey || e.metaKey)) return null;
  if (!ACCELERATOR_CODES.has(e.code)) return null;
  const parts: string[] = [];
  if (e.metaKey) parts.push(apple ? 'CommandOrControl' : 'Super');
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(e.code);
  return parts.join('+');
}

const APPLE_KEY_LABELS: Record<string, string> = {
  ctrl: '⌃', control: '⌃', option: '⌥', alt: '⌥', shift: '⇧', cmd: '⌘',
  return: '↩', tab: '⇥', space: 'Space', delete: '⌫', escape: 'Esc', forwarddelete: '⌦',
  home: 'Home', end: 'End', pageup: 'PgUp', pagedown: 'PgDn', left: '←', right: '→', up: '↑', down: '↓',
};

// Off Apple systems keyboards name the keys in words, and the Command key of an
// action is the Super key there.
const OTHER_KEY_LABELS: Record<string, string> = {
  ctrl: 'Ctrl', control: 'Ctrl', option: 'Alt', alt: 'Alt', shift: 'Shift', cmd: 'Super',
  return: 'Enter', tab: 'Tab', space: 'Space', delete: 'Backspace', escape: 'Esc', forwarddelete: 'Delete',
  home: 'Home', end: 'End', pageup: 'PgUp', pagedown: 'PgDn', left: '←', right: '→', up: '↑', down: '↓',
};

export function keyLabel(name: string, apple: boolean = isAppleSystem()): string {
  return (apple ? APPLE_KEY_LABELS : OTHER_KEY_LABELS)[name] ?? name.toUpperCase();
}

/** How the keys of a hot-key action read: "⌘ ⇧ 4" on Apple systems, "Super + Shift + 4" elsewhere. */
export function actionKeysLabel(keys: readonly string[], apple: boolean = isAppleSystem()): string {
  return keys.map((k) => keyLabel(k, apple)).join(apple ? ' ' : ' + ');
}

/** The modifier keys as the keyboard in front of the user names them. */
export function modifierKeysHint(apple: boolean = isAppleSystem()): string {
  return apple ? '⌃ ⌥ ⇧ ⌘' : 'Ctrl Alt Shift Super';
}

// How a modifier word of the show/hide key reads; off Apple systems the
// CommandOrControl family means Control, as the native side reads it.
function modifierLabel(word: string, apple: boolean): string | null {
  switch (word.toUpperCase()) {
    case 'COMMANDORCONTROL':
    case 'COMMANDORCTRL':
    case 'CMDORCONTROL':
    case 'CMDORCTRL':
      return apple ? '⌘' : 'Ctrl';
    case 'CMD':
    case 'COMMAND':
    case 'SUPER':
      return apple ? '⌘' : 'Super';
    case 'CTRL':
    case 'CONTROL':
      return apple ? '⌃' : 'Ctrl';
    case 'ALT':
    case 'OPTION':
      return apple ? '⌥' : 'Alt';
    case 'SHIFT':
      return 'Shift';
    default:
      return null;
  }
}

export function acceleratorLabel(text: string, apple: boolean = isAppleSystem()): string {
  if (!text.trim()) return '';
  return text
    .split('+')
    .map((p) => {
      const t = p.trim();
      const modifier = modifierLabel(t, apple);
      if (modifier) return modifier;
      if (/^Key[A-Z]$/.test(t)) return t.slice(3);
      if (/^Digit[0-9]$/.test(t)) return t.slice(5);
      return t;
    })
    .join(' + ');
}
