import { describe, expect, it } from 'vitest';
import { ACTION_KEY_NAMES, acceleratorFromEvent, acceleratorLabel, actionKeysFromEvent, actionKeysLabel, isAppleSystem, modifierKeysHint, type KeyInput } from '../../src/lib/keys';

const key = (code: string, mods: Partial<Omit<KeyInput, 'code'>> = {}): KeyInput => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

const RUNNER_NAMES = [
  ...'abcdefghijklmnopqrstuvwxyz0123456789'.split(''),
  "'", ',', '-', '.', '/', ';', '=', '[', ']', '\\', '`',
  'return', 'tab', 'space', 'delete', 'escape', 'forwarddelete', 'home', 'end', 'pageup', 'pagedown',
  'left', 'right', 'down', 'up',
  ...Array.from({ length: 12 }, (_, i) => `f${i + 1}`),
];

describe('action key capture', () => {
  it('can write exactly the 73 key names the action runner knows', () => {
    expect(RUNNER_NAMES).toHaveLength(73);
    expect([...ACTION_KEY_NAMES].sort()).toEqual([...RUNNER_NAMES].sort());
  });

  it.each([
    [key('KeyC', { metaKey: true }), ['cmd', 'c']],
    [key('Digit4', { metaKey: true, shiftKey: true }), ['shift', 'cmd', '4']],
    [key('KeyK', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), ['ctrl', 'option', 'shift', 'cmd', 'k']],
    [key('Enter'), ['return']],
    [key('NumpadEnter', { ctrlKey: true }), ['ctrl', 'return']],
    [key('Backspace'), ['delete']],
    [key('Delete'), ['forwarddelete']],
    [key('Escape'), ['escape']],
    [key('ArrowUp', { altKey: true }), ['option', 'up']],
    [key('Backslash'), ['\\']],
    [key('Backquote'), ['`']],
    [key('Quote'), ["'"]],
    [key('F12'), ['f12']],
    [key('Space', { shiftKey: true }), ['shift', 'space']],
  ])('%o gives %o', (input, keys) => {
    expect(actionKeysFromEvent(input)).toEqual(keys);
  });

  it.each(['ShiftLeft', 'MetaRight', 'ControlLeft', 'AltRight', 'F13', 'Numpad1', 'IntlBackslash', 'CapsLock'])(
    'waits on %s (no key the runner can send)',
    (code) => {
      expect(actionKeysFromEvent(key(code, { shiftKey: true }))).toBeNull();
    },
  );
});

describe('show/hide key capture', () => {
  it.each([
    [key('KeyK', { metaKey: true, shiftKey: true }), true, 'CommandOrControl+Shift+KeyK'],
    [key('KeyK', { metaKey: true, shiftKey: true }), false, 'Super+Shift+KeyK'],
    [key('Space', { ctrlKey: true, altKey: true }), false, 'Control+Alt+Space'],
    [key('Digit5', { metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }), true, 'CommandOrControl+Control+Alt+Shift+Digit5'],
    [key('F5', { shiftKey: true }), false, 'Shift+F5'],
    [key('ArrowUp', { altKey: true }), true, 'Alt+ArrowUp'],
    [key('NumpadEnter', { ctrlKey: true }), false, 'Control+NumpadEnter'],
    [key('Minus', { ctrlKey: true }), false, 'Control+Minus'],
    [key('Backspace', { ctrlKey: true }), false, 'Control+Backspace'],
    [key('Enter', { ctrlKey: true }), false, 'Control+Enter'],
  ])('%o (Apple %s) gives %s', (input, apple, text) => {
    expect(acceleratorFromEvent(input, apple)).toBe(text);
  });

  it.each([
    ['no modifier held', key('KeyK')],
    ['only a modifier pressed', key('ShiftLeft', { shiftKey: true })],
    ['a key the grammar lacks', key('IntlBackslash', { ctrlKey: true })],
    ['F25', key('F25', { ctrlKey: true })],
  ])('writes nothing for %s', (_what, input) => {
    expect(acceleratorFromEvent(input, false)).toBeNull();
  });

  it('tells Apple systems apart', () => {
    expect(isAppleSystem({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', platform: 'MacIntel' })).toBe(true);
    expect(isAppleSystem({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', platform: 'Linux x86_64' })).toBe(false);
    // WebKitGTK on Linux: a macOS user agent by default, the real platform beside it.
    expect(isAppleSystem({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) AppleWebKit/605.1.15', platform: 'Linux x86_64' })).toBe(false);
    expect(isAppleSystem({ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', platform: '' })).toBe(true);
  });
});

describe('show/hide key label', () => {
  it.each([
    ['CommandOrControl+Shift+Space', false, 'Ctrl + Shift + Space'],
    ['CommandOrControl+Shift+Space', true, '⌘ + Shift + Space'],
    ['cmdorctrl+alt+KeyK', false, 'Ctrl + Alt + K'],
    ['Super+Digit5', false, 'Super + 5'],
    ['Control+Alt+F5', true, '⌃ + ⌥ + F5'],
    ['  ', false, ''],
  ])('%s (apple %s) reads %s', (text, apple, label) => {
    expect(acceleratorLabel(text, apple)).toBe(label);
  });
});

describe('hot-key action label', () => {
  it.each([
    [['cmd', 'shift', '4'], true, '⌘ ⇧ 4'],
    [['cmd', 'shift', '4'], false, 'Super + Shift + 4'],
    [['ctrl', 'option', 'shift', 'cmd', 'k'], false, 'Ctrl + Alt + Shift + Super + K'],
    [['control', 'alt', 'return'], false, 'Ctrl + Alt + Enter'],
    [['delete'], false, 'Backspace'],
    [['forwarddelete'], false, 'Delete'],
    [['forwarddelete'], true, '⌦'],
    [['cmd', 'space'], false, 'Super + Space'],
    [[], false, ''],
  ])('%j (apple %s) reads %s', (keys, apple, label) => {
    expect(actionKeysLabel(keys, apple)).toBe(label);
  });

  it('names the modifier keys as the keyboard in front of the user does', () => {
    expect(modifierKeysHint(true)).toBe('⌃ ⌥ ⇧ ⌘');
    expect(modifierKeysHint(false)).toBe('Ctrl Alt Shift Super');
  });
});
