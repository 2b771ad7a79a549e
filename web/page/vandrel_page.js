// vandrel_page.js: the page around the emulator (vandrel.js, vandrel.wasm):
// fills its file system with the demo firmware's files (and the user's own,
// kept in IndexedDB), runs the machine from the animation frames, paints the
// display on the canvas and passes the keyboard and the mouse as the window
// does. URL parameters for a test run: ?deterministic&steps=N&keys=TEXT runs
// like "vandrel --headless --deterministic --steps N --keys TEXT" (and with
// noidle, --no-idle);
// ?replay=NAME replays the kept recording NAME as --replay does. Saved states,
// recordings and the floppy's files are the program's own, in /run; the page
// keeps them in IndexedDB and offers each as a download.
'use strict';
(function () {
  const $ = id => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const deterministic = params.has('deterministic');
  const stepLimit = Number(params.get('steps') || 0);
  const keysText = params.get('keys') || '';
  const replayName = params.get('replay') || '';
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
  // While the console pane is open its commands' output goes there.
  let toPane = null;
  const consoleLine = t => { if (held) held.push(t); else if (toPane) toPane(t); else addLine(t, 'console'); };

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
  const idbDelete = key => idb('readwrite', s => s.delete(key));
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
    // An idle machine's rates would say nothing: the fields say it idles.
    speed: (uc, mc, idle) => {
      const word = idle >= 50 ? ' idle ' + Math.min(idle, 99) + '%' : null;
      $('ucmips').value = word || ' ' + (uc / 1e6).toFixed(3);
      $('mcmips').value = word || ' ' + (mc / 1e6).toFixed(3);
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
    if (r & 4) { consoleStopped(); return; } // a breakpoint or watch: the console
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
    if (atConsole) return; // the console holds the machine
    if (document.hidden) {
      call(M._vw_persist);
      call(M._vw_pause);
    } else if (!page.done) {
      schedule();
    }
  });
  // What was written is kept every second.
  setInterval(() => {
    if (!M || stopped) return;
    if (!deterministic) call(M._vw_persist);
    keepFloppy();
  }, 1000);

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
  // Keys typed before the machine is ready wait, and are typed once it is.
  const early = [];
  document.addEventListener('keydown', e => {
    if (stopped) return;
    const t = document.activeElement;
    if (t && t !== document.body && t !== canvas) return; // a control has the focus
    const code = lilithKey(e);
    if (code < 0) return;
    e.preventDefault();
    if (!M || !page.ready) early.push(code);
    else call(M._vw_key, code);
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
  // Offers the file at path in /run as a download named name.
  function download(path, name, what = 'file') {
    let bytes;
    try { bytes = M.FS.readFile(path); } catch (e) {
      addLine('No ' + what + ' ' + name + ' to download.');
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
  }
  $('download').addEventListener('click', () => {
    if (!M || stopped) return;
    call(M._vw_persist);
    const name = M.UTF8ToString(M._vw_image_name());
    download('/run/img/' + name, name, 'image');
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

  // ---- saved states and recordings ------------------------------------------
  // Names the page gives files in /run: letters, digits, dot, dash, underscore.
  const safeName = n => baseName(n).replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '').slice(0, 60) || 'file';
  const fsList = dir => M.FS.readdir('/run/' + dir).filter(n => n !== '.' && n !== '..' && !n.startsWith('.'));
  // Keeps /run/dir/name in the browser's storage (not in a deterministic
  // run, except states and recordings, which the test takes across).
  function keep(dir, name) {
    return idbPut(dir + '/' + name, M.FS.readFile('/run/' + dir + '/' + name))
      .catch(e => addLine('Cannot keep ' + name + ' in the browser: ' + e));
  }
  function forget(dir, name) {
    try { M.FS.unlink('/run/' + dir + '/' + name); } catch (e) { /* gone */ }
    return idbDelete(dir + '/' + name).catch(() => {}).then(showKept);
  }
  // A list of kept files, each with its buttons: [label, function(name)].
  function fileList(ul, dir, buttons, only = () => true) {
    ul.textContent = '';
    for (const name of fsList(dir).filter(only)) {
      const li = document.createElement('li');
      const span = document.createElement('span');
      span.textContent = name;
      span.title = name;
      li.appendChild(span);
      for (const [label, fn] of buttons) {
        const b = document.createElement('button');
        b.textContent = label;
        b.addEventListener('click', () => { if (M && !stopped) fn(name); });
        li.appendChild(b);
      }
      ul.appendChild(li);
    }
  }
  function showKept() {
    fileList($('states'), 'states', [['Load state', loadState],
      ['Download', n => download('/run/states/' + n, n)], ['Delete', n => forget('states', n)]]);
    fileList($('recordings'), 'rec', [['Replay', replay],
      ['Download', n => download('/run/rec/' + n, n)], ['Delete', n => forget('rec', n)]], n => !/\.vst$/.test(n));
    showFloppy();
  }
  function afterChange() {
    call(M._vw_render);
    paint();
    showControls();
  }
  async function saveState(name) {
    const file = safeName(name.endsWith('.vst') ? name : name + '.vst');
    const error = withString('states/' + file, p => M.UTF8ToString(call(M._vw_save_state, p)));
    if (error) { addLine('Cannot save the state ' + file + ': ' + error); return false; }
    await keep('states', file);
    showKept();
    addLine('State saved: ' + file);
    page.statesSaved = (page.statesSaved || 0) + 1;
    return true;
  }
  function loadState(name) {
    const said = withString('states/' + name, p => M.UTF8ToString(call(M._vw_restore_state, p, 0)));
    if (said && !said.startsWith('\n')) { addLine(name + ': ' + said); return; }
    addLine('State loaded: ' + name + (said ? ' (' + said.slice(1) + ')' : ''));
    afterChange();
    page.statesLoaded = (page.statesLoaded || 0) + 1;
    // A run that had reached its step limit goes on to it again from here.
    page.done = false;
    if (!atConsole) schedule();
  }
  $('save-state').addEventListener('click', () => {
    if (M && !stopped) saveState($('state-name').value);
  });
  // The files picked with the input id go to /run/dir and the storage, then
  // the first that is not a state (or the state) to use(name).
  function openInto(id, dir, use) {
    $(id).addEventListener('change', async e => {
      const files = Array.from(e.target.files);
      e.target.value = '';
      if (!files.length || !M || stopped) return;
      const names = [];
      for (const f of files) {
        const name = safeName(f.name);
        M.FS.writeFile('/run/' + dir + '/' + name, new Uint8Array(await f.arrayBuffer()));
        await keep(dir, name);
        names.push(name);
      }
      showKept();
      use(names.find(n => !/\.vst$/.test(n)) || names[0]);
    });
  }
  openInto('open-state', 'states', loadState);

  // A recording starts from a state saved at its start, beside it.
  let recordingName = '';
  async function record() {
    if (M._vw_recording()) {
      const ok = call(M._vw_record_stop);
      $('record').textContent = 'Record';
      $('record-status').textContent = '';
      if (!ok) { addLine('The recording ' + recordingName + ' could not be written.'); return; }
      await keep('rec', recordingName);
      await keep('rec', recordingName.replace(/\.rec$/, '.vst'));
      showKept();
      addLine('Recording kept: ' + recordingName);
      page.recorded = recordingName;
      return;
    }
    const stamp = new Date().toISOString().replace(/[-:]/g, '').replace(/\..*/, '').replace('T', '-');
    recordingName = 'rec-' + stamp + '.rec';
    // The replay looks for its start state beside the recording.
    const start = 'rec/' + recordingName.replace(/\.rec$/, '.vst');
    let error = withString(start, p => M.UTF8ToString(call(M._vw_save_state, p)));
    if (!error) error = withString('rec/' + recordingName, p => withString(start, q =>
      M.UTF8ToString(call(M._vw_record, p, q))));
    if (error) { addLine('Cannot record: ' + error); return; }
    $('record').textContent = 'Stop recording';
    $('record-status').textContent = recordingName;
  }
  $('record').addEventListener('click', () => { if (M && !stopped) record(); canvas.focus(); });
  // A replay starts the emulator afresh, as the program's --replay does.
  function replay(name) {
    const q = new URLSearchParams(location.search);
    q.set('replay', name);
    location.search = q.toString();
  }
  openInto('open-recording', 'rec', replay);

  // ---- the console pane ------------------------------------------------------
  // The machine stands while the pane's line has the focus, as at the
  // program's console; go, or the focus elsewhere, runs it on.
  const pane = $('console-pane'), paneOut = $('console-out'), paneIn = $('console-in');
  let atConsole = false;
  function paneLine(t) {
    paneOut.appendChild(document.createTextNode(t + '\n'));
    while (paneOut.childNodes.length > 2000) paneOut.removeChild(paneOut.firstChild);
    paneOut.scrollTop = paneOut.scrollHeight;
  }
  function consoleEnter(why) {
    if (atConsole) return;
    atConsole = true;
    withString(why || '', p => call(M._vw_console_enter, p));
  }
  function consoleLeave() {
    if (!atConsole) return;
    atConsole = false;
    call(M._vw_console_leave);
    if (!page.done) schedule();
  }
  function showPane(on) {
    pane.hidden = !on;
    toPane = on ? paneLine : null;
    $('console-toggle').textContent = on ? 'Hide console' : 'Console';
  }
  // A check stopped the machine (vw_frame said so, and showed why and where).
  function consoleStopped() {
    atConsole = true;
    showPane(true);
    paneIn.focus();
  }
  $('console-toggle').addEventListener('click', () => {
    if (!M || stopped) return;
    showPane(pane.hidden);
    if (!pane.hidden) paneIn.focus();
    else { consoleLeave(); canvas.focus(); }
  });
  paneIn.addEventListener('focus', () => { if (M && !stopped) consoleEnter(''); });
  paneIn.addEventListener('blur', () => { if (M && !stopped) consoleLeave(); });
  const history = [];
  let back = 0;
  paneIn.addEventListener('keydown', e => {
    // The pane's keys are the console's, even when go gives the focus back.
    e.stopPropagation();
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      back = Math.max(0, Math.min(history.length, back + (e.key === 'ArrowUp' ? 1 : -1)));
      paneIn.value = back ? history[history.length - back] : '';
      e.preventDefault();
      return;
    }
    if (e.key !== 'Enter' || !M || stopped) return;
    e.preventDefault();
    const line = paneIn.value;
    paneIn.value = '';
    back = 0;
    if (line.trim()) history.push(line);
    paneLine('vandrel> ' + line);
    consoleEnter('');
    const next = withString(line, p => call(M._vw_console, p));
    paint();
    showControls();
    // A save at the console made a state: kept like the page's own.
    if (/^\s*sa(v|ve)?\s/.test(line)) {
      for (const n of fsList('states')) keep('states', n);
    }
    showKept();
    if (next === 1) { canvas.focus(); return; } // go: the focus leaves, the machine runs
    if (next === 2) { showPane(false); canvas.focus(); }
  });
  page.console = line => { paneIn.focus(); paneIn.value = line;
    paneIn.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); };

  // ---- the virtual floppy's files ------------------------------------------
  // The floppy directory's files as name -> size and time; what is new or
  // changed since the last look (a file the Lilith sent) is kept.
  let floppySeen = new Map();
  const floppyDir = () => {
    const d = M.UTF8ToString(M._vw_floppy_dir()).replace(/^\.\//, '').replace(/\/+$/, '');
    return d || 'floppy';
  };
  function floppyFiles() {
    const seen = new Map();
    let names = [];
    try { names = fsList(floppyDir()); } catch (e) { return seen; }
    for (const n of names) {
      const st = M.FS.stat('/run/' + floppyDir() + '/' + n);
      if (M.FS.isFile(st.mode)) seen.set(n, st.size + ':' + st.mtime.getTime());
    }
    return seen;
  }
  async function keepFloppy() {
    const now = floppyFiles();
    let changed = now.size !== floppySeen.size;
    for (const [n, v] of now) {
      if (floppySeen.get(n) === v) continue;
      changed = true;
      if (deterministic) continue;
      await idbPut('floppy/' + n, M.FS.readFile('/run/' + floppyDir() + '/' + n))
        .then(() => { page.floppyKept = (page.floppyKept || 0) + 1; })
        .catch(e => addLine('Cannot keep ' + n + ' in the browser: ' + e));
    }
    floppySeen = now;
    if (changed) showFloppy();
  }
  function showFloppy() {
    const dir = floppyDir();
    fileList($('floppy'), dir, [['Download', n => download('/run/' + dir + '/' + n, n)]]);
  }
  function clearFloppyDir() {
    const dir = '/run/floppy';
    try { for (const n of M.FS.readdir(dir)) if (n !== '.' && n !== '..') M.FS.unlink(dir + '/' + n); }
    catch (e) { /* no directory yet */ }
  }
  // The chosen files become the directory the floppy serves (a directory
  // picked whole: its own files, not those of its subdirectories).
  async function serveFloppy(files) {
    const list = Array.from(files).filter(f => !(f.webkitRelativePath || '').split('/').slice(1, -1).length);
    if (!list.length || !M || stopped) return;
    const dir = floppyDir();
    for (const n of fsList(dir)) M.FS.unlink('/run/' + dir + '/' + n);
    const keys = await idb('readonly', s => s.getAllKeys()).catch(() => []);
    for (const k of keys) if (String(k).startsWith('floppy/')) await idbDelete(k).catch(() => {});
    for (const f of list) {
      const name = baseName(f.name);
      if (!name || name.startsWith('.') || name.length > 39) {
        addLine(f.name + ': not a name the floppy serves (up to 39 characters, no leading dot).');
        continue;
      }
      M.FS.writeFile('/run/' + dir + '/' + name, new Uint8Array(await f.arrayBuffer()));
    }
    floppySeen = new Map();
    if (!deterministic) await idbPut('floppy-chosen', 1).catch(() => {});
    await keepFloppy();
    addLine('The floppy serves ' + floppySeen.size + ' file(s).');
  }
  for (const id of ['floppy-files', 'floppy-dir'])
    $(id).addEventListener('change', e => { serveFloppy(e.target.files).then(() => { e.target.value = ''; }); canvas.focus(); });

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
    for (const dir of ['states', 'rec']) M.FS.mkdir('/run/' + dir);
    const kept = await stored;
    // A floppy directory chosen on the page takes the demo's place whole.
    if (kept.some(([key]) => key === 'floppy-chosen')) clearFloppyDir();
    for (const [key, value] of kept) {
      if (/^(img|mcode|states|rec|floppy)\/[^/]+$/.test(key)) M.FS.writeFile('/run/' + key, value);
    }
    // States and recordings are kept in a deterministic run too: the test's.
    if (deterministic) {
      for (const [key, value] of await idbAll().catch(() => []))
        if (/^(states|rec)\/[^/]+$/.test(key)) M.FS.writeFile('/run/' + key, value);
    }
    if (!deterministic) {
      const ini = localStorage.getItem('vandrel.ini');
      if (ini) M.FS.writeFile('/run/vandrel.ini', ini);
    }
    const replayPath = replayName ? 'rec/' + safeName(replayName) : '';
    const rc = withString(keysText, p => withString(replayPath, r =>
      call(M._vw_start, deterministic ? 1 : 0, stepLimit, p, r)));
    if (stopped || rc !== 0) return;
    if (params.has('noidle')) call(M._vw_set_idle, 0); // every step run, as --no-idle
    // The cartridge the settings name may be gone with the browser's storage.
    const image = M.UTF8ToString(M._vw_image_name());
    if (!M.FS.analyzePath('/run/img/' + image).exists && M.FS.analyzePath('/run/img/dsk_1.img').exists) {
      addLine('Image ' + image + ' is no longer in the browser: the demo cartridge instead.');
      withString('dsk_1.img', p => call(M._vw_use_image, p));
    }
    showControls();
    call(M._vw_render);
    paint();
    showKept();
    floppySeen = floppyFiles();
    if (replayPath) addLine('Replaying ' + replayName + ': the page\'s own inputs are ignored.');
    page.ready = true;
    canvas.focus();
    for (const code of early.splice(0)) call(M._vw_key, code);
    runStart = performance.now();
    schedule();
  }
  // The display has the focus from the first moment, so no key goes elsewhere.
  canvas.focus();
  start().catch(e => addLine('The page could not start the emulator: ' + e));
})();
