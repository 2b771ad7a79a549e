// vandrel_page.js: the page around the emulator (vandrel.js, vandrel.wasm):
// fills its file system with the demo firmware's files (and the user's own,
// kept in IndexedDB), runs the machine from the animation frames, paints the
// display on the canvas and passes the keyboard and the mouse as the window
// does. URL parameters for a test run: ?deterministic&steps=N&keys=TEXT runs
// like "vandrel --headless --deterministic --steps N --keys TEXT".
'use strict';
(function () {
  const $ = id => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const deterministic = params.has('deterministic');
  const stepLimit = Number(params.get('steps') || 0);
  const keysText = params.get('keys') || '';
  const PROM_NAMES = ['r13-2-05a.rom', 'r13-2-04a.rom', 'r13-2-03a.rom', 'r13-2-02a.rom',
                      'r13-2-01a.rom', 'jt_01.rom', 'jt_02.rom', 'jt_03.rom'];
  const MAX_LINES = 100;
  const canvas = $('display');
  const ctx = canvas.getContext('2d');
  // What a test reads: ready, done, the time to the boot screen, the speed.
  const page = window.vandrel = { ready: false, done: false, bootMs: null, saved: 0,
                                  runMs: 0, machineMs: 0, steps: 0, fatal: false };
  let M = null;
  let stopped = false;

  // ---- the message box ------------------------------------------------------
  const box = $('messages');
  function addLine(text, cls) {
    const d = document.createElement('div');
    d.textContent = text === '' ? '\u00a0' : text;
    if (cls) d.className = cls;
    box.appendChild(d);
    while (box.childNodes.length > MAX_LINES) box.removeChild(box.firstChild);
    box.scrollTop = box.scrollHeight;
  }
  // Console lines (standard output and error) go to the box too, marked.
  // While a PROM set is checked they are held back: shown when it fails, and
  // dropped when it loads (the load says the same again).
  let held = null;
  const consoleLine = t => { if (held) held.push(t); else addLine(t, 'console'); };

  // ---- the browser's storage -----------------------------------------------
  let dbp = null;
  function db() {
    if (!dbp) dbp = new Promise((resolve, reject) => {
      const r = indexedDB.open('vandrel', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('files');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    return dbp;
  }
  function idb(mode, fn) {
    return db().then(d => new Promise((resolve, reject) => {
      const t = d.transaction('files', mode);
      const req = fn(t.objectStore('files'));
      t.oncomplete = () => resolve(req && req.result);
      t.onerror = () => reject(t.error);
    }));
  }
  const idbPut = (key, value) => idb('readwrite', s => s.put(value, key));
  const idbAll = () => idb('readonly', s => s.getAllKeys()).then(keys =>
    Promise.all(keys.map(k => idb('readonly', s => s.get(k)).then(v => [k, v]))));

  // ---- the window functions' page side -------------------------------------
  const hooks = {
    message: t => addLine(t),
    log: t => consoleLine(t),
    boxReset: () => { box.textContent = ''; },
    disk: (c, h, s) => {
      $('cyl').value = ' ' + String(c).padStart(3, '0');
      $('hd').value = ' ' + String(h).padStart(2, '0');
      $('sct').value = ' ' + String(s).padStart(2, '0');
    },
    online: on => { $('online').checked = !!on; },
    speed: (uc, mc) => {
      $('ucmips').value = ' ' + (uc / 1e6).toFixed(3);
      $('mcmips').value = ' ' + (mc / 1e6).toFixed(3);
    },
    imageSaved: path => {
      if (deterministic) return;
      const bytes = M.FS.readFile(path);
      const name = path.split('/').pop();
      idbPut('img/' + name, bytes).then(() => { page.saved++; })
        .catch(e => addLine('Cannot keep ' + name + ' in the browser: ' + e));
    },
  };

  function call(fn, ...args) {
    if (stopped) return 0;
    try {
      return fn(...args);
    } catch (e) {
      // A fatal error ends the program: its lines are in the box already.
      stopped = true;
      page.fatal = true;
      addLine('The machine has stopped. Reload the page to start it again.');
      if (!(e && e.name === 'ExitStatus')) addLine(String(e));
      return 0;
    }
  }
  const withString = (s, fn) => {
    const n = M.lengthBytesUTF8(s) + 1, p = M._malloc(n);
    M.stringToUTF8(s, p, n);
    try { return fn(p); } finally { M._free(p); }
  };

  // ---- the display ---------------------------------------------------------
  function paint() {
    const w = M._vw_width(), h = M._vw_height();
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const scale = M._vw_setting(2);
    canvas.style.width = w * scale + 'px';
    canvas.style.height = h * scale + 'px';
    const px = new Uint8ClampedArray(M.HEAPU8.buffer, M._vw_pixels(), w * h * 4);
    ctx.putImageData(new ImageData(px, w, h), 0, 0);
    if (page.bootMs === null && px.some((v, i) => (i & 3) === 0 && v === 0) &&
        px.some((v, i) => (i & 3) === 0 && v === 255)) page.bootMs = performance.now();
  }

  // ---- the run -------------------------------------------------------------
  let runStart = 0;
  // One frame asked for at a time: a frame asked for before the tab was
  // hidden comes when it is shown again, and must not start a second loop.
  let asked = false;
  function schedule() {
    if (asked) return;
    asked = true;
    requestAnimationFrame(now => { asked = false; frame(now); });
  }
  function frame(now) {
    if (stopped) return;
    if (document.hidden) return; // visibilitychange starts it again
    const r = call(M._vw_frame, now, deterministic ? 40 : 12);
    if (stopped) return;
    if (r & 1) paint();
    if (r & 2) {
      page.runMs = performance.now() - runStart;
      page.steps = M._vw_steps();
      page.machineMs = M._vw_run_ms();
      page.done = true;
      return;
    }
    schedule();
  }
  document.addEventListener('visibilitychange', () => {
    if (!M || stopped) return;
    if (document.hidden) {
      call(M._vw_persist);
      call(M._vw_pause);
    } else if (!page.done) {
      schedule();
    }
  });
  // What was written is kept every second.
  setInterval(() => { if (M && !stopped && !deterministic) call(M._vw_persist); }, 1000);

  // ---- the keyboard: the window's mapping ----------------------------------
  function lilithKey(e) {
    switch (e.key) {
      case 'Enter': return 13;
      case 'Backspace': return 127; // DEL on the Lilith
      case 'Delete': return 127;
      case 'Tab': return 9;
      case 'Escape': return 27;
    }
    if (e.key.length !== 1 || e.altKey || e.metaKey) return -1;
    const c = e.key.charCodeAt(0);
    if (c > 126) return -1;
    if (e.ctrlKey) return c >= 64 ? c & 0x1f : (c === 32 ? 0 : -1);
    return c;
  }
  document.addEventListener('keydown', e => {
    if (!M || stopped) return;
    const t = document.activeElement;
    if (t && t !== document.body && t !== canvas) return; // a control has the focus
    const code = lilithKey(e);
    if (code < 0) return;
    e.preventDefault();
    call(M._vw_key, code);
  });

  // ---- the mouse: deltas and three buttons, pointer lock on a click --------
  let buttons = 0;
  const locked = () => document.pointerLockElement === canvas;
  const counts = () => 2 / M._vw_setting(2); // two counts per Lilith pixel
  canvas.addEventListener('mousedown', e => {
    canvas.focus();
    if (!locked()) {
      if (canvas.requestPointerLock) canvas.requestPointerLock();
      return;
    }
    buttons |= [1, 2, 4][e.button] || 0;
    call(M._vw_mouse, 0, 0, buttons);
    e.preventDefault();
  });
  document.addEventListener('mouseup', e => {
    if (!locked() || !M) return;
    buttons &= ~([1, 2, 4][e.button] || 0);
    call(M._vw_mouse, 0, 0, buttons);
  });
  document.addEventListener('mousemove', e => {
    if (!M || (!locked() && e.target !== canvas)) return;
    const k = counts();
    call(M._vw_mouse, Math.round(e.movementX * k), Math.round(-e.movementY * k), -1);
  });
  document.addEventListener('pointerlockchange', () => {
    if (!locked() && buttons && M) {
      buttons = 0;
      call(M._vw_mouse, 0, 0, 0);
    }
  });
  canvas.addEventListener('contextmenu', e => e.preventDefault());

  // ---- the controls --------------------------------------------------------
  function saveSettings() {
    if (deterministic || !M._vw_save_settings()) return;
    try { localStorage.setItem('vandrel.ini', M.FS.readFile('/run/vandrel.ini', { encoding: 'utf8' })); }
    catch (e) { /* private mode: the settings last this visit */ }
  }
  function showControls() {
    $('mode').value = String(M._vw_setting(0));
    $('colours').value = String(M._vw_setting(1));
    $('scale').value = String(M._vw_setting(2));
    $('realspeed').checked = !!M._vw_setting(3);
    $('online').checked = !!M._vw_setting(4);
    $('image-name').textContent = 'Image: ' + M.UTF8ToString(M._vw_image_name());
  }
  function control(id, ev, fn) {
    $(id).addEventListener(ev, e => {
      if (!M || stopped) return;
      fn(e);
      call(M._vw_render);
      paint();
      showControls();
      saveSettings();
      canvas.focus();
    });
  }
  control('reset', 'click', () => call(M._vw_reset));
  control('realspeed', 'change', e => call(M._vw_set_real_speed, e.target.checked ? 1 : 0));
  control('online', 'change', e => call(M._vw_online, e.target.checked ? 1 : 0));
  control('mode', 'change', e => call(M._vw_set_landscape, Number(e.target.value)));
  control('colours', 'change', e => call(M._vw_set_wob, Number(e.target.value)));
  control('scale', 'change', e => call(M._vw_set_scale, Number(e.target.value)));
  $('download').addEventListener('click', () => {
    if (!M || stopped) return;
    call(M._vw_persist);
    const name = M.UTF8ToString(M._vw_image_name());
    let bytes;
    try { bytes = M.FS.readFile('/run/img/' + name); } catch (e) {
      addLine('No image ' + name + ' to download.');
      return;
    }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    canvas.focus(); // the keys go to the Lilith again
  });

  // ---- the user's files ----------------------------------------------------
  const baseName = n => n.split(/[\\/]/).pop();
  async function useImage(file) {
    const name = baseName(file.name);
    if (!name || name.startsWith('.')) { addLine('invalid image file.'); return; }
    const bytes = new Uint8Array(await file.arrayBuffer());
    M.FS.writeFile('/run/img/' + name, bytes);
    withString(name, p => call(M._vw_use_image, p));
    showControls();
    saveSettings();
    if (!deterministic) await idbPut('img/' + name, bytes).catch(e => addLine(String(e)));
    addLine('Image ' + name + ' in the drive: press Reset, then space to boot from it.');
  }
  async function useProms(files) {
    const given = new Map();
    for (const f of files) {
      const n = baseName(f.name).toLowerCase();
      if (PROM_NAMES.includes(n) || n === 'mnemo.txt') given.set(n, f);
      else addLine(f.name + ': not one of the PROM set\'s files (' + PROM_NAMES.join(', ') + ').');
    }
    // The set replaces the one in mcode/; when it would not load, the old one comes back.
    const old = new Map();
    for (const n of PROM_NAMES) {
      try { old.set(n, M.FS.readFile('/run/mcode/' + n)); M.FS.unlink('/run/mcode/' + n); }
      catch (e) { /* not there */ }
    }
    const bytes = new Map();
    for (const [n, f] of given) {
      bytes.set(n, new Uint8Array(await f.arrayBuffer()));
      M.FS.writeFile('/run/mcode/' + n, bytes.get(n));
    }
    held = [];
    const bad = call(M._vw_check_proms) !== 0;
    const lines = held;
    held = null;
    if (bad) {
      lines.forEach(consoleLine);
      for (const n of PROM_NAMES) {
        try { M.FS.unlink('/run/mcode/' + n); } catch (e) { /* not there */ }
        if (old.has(n)) M.FS.writeFile('/run/mcode/' + n, old.get(n));
      }
      addLine('The PROM set was not loaded; the machine runs on with the one before.');
      return;
    }
    call(M._vw_load_proms);
    addLine('PROM set loaded: press space to boot.');
    if (!deterministic)
      for (const [n, b] of bytes) await idbPut('mcode/' + n, b).catch(e => addLine(String(e)));
  }
  function useFiles(files) {
    if (!M || stopped || !files.length) return;
    const isProm = f => PROM_NAMES.includes(baseName(f.name).toLowerCase()) ||
                        baseName(f.name).toLowerCase() === 'mnemo.txt';
    const list = Array.from(files);
    if (list.length === 1 && !isProm(list[0])) useImage(list[0]);
    else useProms(list);
  }
  page.useFiles = useFiles;
  $('open-image').addEventListener('change', e => {
    if (e.target.files[0]) useImage(e.target.files[0]);
    e.target.value = '';
    canvas.focus();
  });
  $('open-proms').addEventListener('change', e => {
    useProms(Array.from(e.target.files));
    e.target.value = '';
    canvas.focus();
  });
  document.addEventListener('dragover', e => { e.preventDefault(); document.body.classList.add('dropping'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', e => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    useFiles(e.dataTransfer.files);
  });

  // ---- start ---------------------------------------------------------------
  async function fetchDemo(FS) {
    const list = (await (await fetch('demo/files.txt')).text()).split('\n').filter(Boolean);
    const files = await Promise.all(list.map(async name => {
      const r = await fetch('demo/' + name);
      if (!r.ok) throw new Error('demo/' + name + ': ' + r.status);
      return [name, new Uint8Array(await r.arrayBuffer())];
    }));
    for (const [name, bytes] of files) {
      const parts = name.split('/');
      let dir = '/run';
      for (const p of parts.slice(0, -1)) {
        dir += '/' + p;
        try { FS.mkdir(dir); } catch (e) { /* exists */ }
      }
      FS.writeFile('/run/' + name, bytes);
    }
  }

  async function start() {
    const module = await createVandrel({ vandrel: hooks, print: consoleLine, printErr: consoleLine });
    M = page.module = module;
    M.FS.mkdir('/run');
    const stored = deterministic ? Promise.resolve([]) : idbAll().catch(() => []);
    await fetchDemo(M.FS);
    // The user's own files from the last visit take the demo's place.
    for (const [key, value] of await stored) {
      if (/^(img|mcode)\/[^/]+$/.test(key)) M.FS.writeFile('/run/' + key, value);
    }
    if (!deterministic) {
      const ini = localStorage.getItem('vandrel.ini');
      if (ini) M.FS.writeFile('/run/vandrel.ini', ini);
    }
    const rc = withString(keysText, p => call(M._vw_start, deterministic ? 1 : 0, stepLimit, p));
    if (stopped || rc !== 0) return;
    // The cartridge the settings name may be gone with the browser's storage.
    const image = M.UTF8ToString(M._vw_image_name());
    if (!M.FS.analyzePath('/run/img/' + image).exists && M.FS.analyzePath('/run/img/dsk_1.img').exists) {
      addLine('Image ' + image + ' is no longer in the browser: the demo cartridge instead.');
      withString('dsk_1.img', p => call(M._vw_use_image, p));
    }
    showControls();
    call(M._vw_render);
    paint();
    page.ready = true;
    canvas.focus();
    runStart = performance.now();
    schedule();
  }
  start().catch(e => addLine('The page could not start the emulator: ' + e));
})();
