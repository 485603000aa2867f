// Stands in for the desktop shell's bridge: answers like the native commands and records
// every call in window.__calls so tests can check what the page asked for.
export function installFakeBridge(options) {
  const fake = (window.__fake = {
    platform: 'macos',
    loadDelayMs: 0,
    loadError: null,
    saveError: null,
    saveDelayMs: 0,
    runErrors: {},
    runDelayMs: 0,
    remoteInfo: { addresses: ['192.168.0.10', '10.0.0.2'], port: 47321 },
    remoteInfoError: null,
    pairingCode: '654321',
    openResult: '/Applications/Notes.app',
    confirmResult: true,
    innerSize: { width: 1120, height: 760 },
    scaleFactor: 2,
    ...options,
  });
  const calls = (window.__calls = []);
  // Timing mark for the benchmark: when the first buttons are in the document.
  const observer = new MutationObserver(() => {
    if (document.querySelector('[data-button-id]')) {
      fake.firstTilesAt = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
  // When the person last clicked, typed or pressed a key, on the page's clock, so that a
  // test can set the page's own delays against it (the test process's clock runs behind
  // by its round trips to the browser).
  for (const type of ['click', 'input', 'keydown'])
    window.addEventListener(type, () => (fake.lastInputAt = performance.now()), { capture: true });
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  // With holdLoad the board is held back until the test calls __fake.releaseLoad(), so
  // that what the page shows meanwhile can be seen however slow the machine is.
  const released = new Promise((r) => (fake.releaseLoad = r));
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const record = (name, args) => calls.push({ name, args: clone(args), at: performance.now() });
  const commands = {
    platform: async () => fake.platform,
    load_config: async () => {
      await wait(fake.loadDelayMs);
      if (fake.holdLoad) await released;
      if (fake.loadError) throw fake.loadError;
      fake.loadAnsweredAt = performance.now();
      return clone(fake.config);
    },
    save_config: async (args) => {
      await wait(fake.saveDelayMs);
      if (fake.saveError) throw fake.saveError;
      fake.config = clone(args.config);
      fake.saves = (fake.saves || 0) + 1;
      return null;
    },
    run_action: async (args) => {
      await wait(fake.runDelayMs);
      fake.runAnsweredAt = performance.now();
      const err = fake.runErrors[args.buttonId];
      if (err) throw err;
      return null;
    },
    set_edit_mode: async () => {
      if (fake.editModeError) throw fake.editModeError;
      return null;
    },
    remote_info: async () => {
      if (fake.remoteInfoError) throw fake.remoteInfoError;
      return clone(fake.remoteInfo);
    },
    new_pairing_code: async () => {
      if (fake.pairingCodeError) throw fake.pairingCodeError;
      return fake.pairingCode;
    },
    open_accessibility_settings: async () => {
      throw 'No such file or directory (os error 2)';
    },
  };
  window.quorrel = {
    invoke(name, args) {
      record(name, args);
      const fn = commands[name];
      return fn ? fn(args || {}) : Promise.reject(`Command ${name} not found`);
    },
    window: {
      innerSize: async () => (record('window.innerSize'), clone(fake.innerSize)),
      scaleFactor: async () => (record('window.scaleFactor'), fake.scaleFactor),
      setSize: async (width, height) => {
        record('window.setSize', { width, height });
      },
      startDragging: async () => {
        record('window.startDragging');
      },
      toggleMaximize: async () => {
        record('window.toggleMaximize');
      },
      isMaximized: async () => (record('window.isMaximized'), Boolean(fake.maximized)),
      setTheme: async (theme) => {
        record('window.setTheme', { theme });
      },
      setControlsCovered: async (covered) => {
        record('window.setControlsCovered', { covered });
      },
      refreshHover: async () => {
        record('window.refreshHover');
      },
    },
    dialog: {
      open: async (opts) => (record('dialog.open', opts), fake.openResult),
      message: async (text, opts) => {
        record('dialog.message', { text, ...opts });
      },
      confirm: async (text, opts) => (record('dialog.confirm', { text, ...opts }), fake.confirmResult),
    },
  };
}
