// web_files.mjs: the page's saved states, recordings, console and virtual
// floppy against the native program, in a browser context of their own (a
// fresh profile's storage), for web_test.mjs:
//   - a state saved by the program loads on the page (its screen, its step),
//     and one saved on the page restores in the program and runs on to the
//     screen of the program's own uninterrupted run; both kept over a reload
//     and downloaded as they are;
//   - a recording of the program (timer from the host's clock) replays on
//     the page to the pixels of the program's replay, and one made on the
//     page replays in the program to the page's screen;
//   - the console pane: the machine stands while it has the focus, and ex,
//     dep, regs, dis, info state, step, break, watch, go, save and restore
//     answer as the program's console answers;
//   - a file the virtual floppy receives is kept over a reload and downloads
//     with its bytes; a chosen set of files becomes the served directory.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export async function checkFiles(t) {
  const { browser, base, out, bin, check, sleep, scratchRun, pngInk } = t;
  const vandrel = (dir, args, input = '') => execFileSync(path.join(bin, 'vandrel'), ['-C', dir, '--headless', ...args],
    { input, stdio: ['pipe', 'pipe', 'pipe'], timeout: 120000 }).toString();

  // ---- the program's side ----
  const dir = scratchRun('native-files');
  vandrel(dir, ['--deterministic', '--keys', ' ', '--console'],
          'step 4000000\nsave native.vst\nscreenshot native-state.png\nquit\n');
  vandrel(dir, ['--deterministic', '--keys', ' ', '--steps', '12000000', '--screenshot', 'straight.png']);
  // A recording with the timer from the host's clock, as the window makes one.
  vandrel(dir, ['--host-clock', '--keys', ' dir\\r', '--steps', '60000000', '--record', 'native.rec']);
  vandrel(dir, ['--replay', 'native.rec', '--screenshot', 'replay.png']);
  const recText = fs.readFileSync(path.join(dir, 'native.rec'), 'utf8');

  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', e => { console.log('page error: ' + e.message); t.failed(); });
  const downloads = path.join(out, 'files-downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const waitFor = (fn, ms = 20000) => page.waitForFunction(fn, { timeout: ms, polling: 50 })
    .catch(() => { throw new Error(`the page did not come to ${fn} within ${ms} ms`); });
  const canvas = () => page.evaluate(() => {
    const c = document.getElementById('display');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 4) s += d[i] < 128 ? '1' : '0';
    return { w: c.width, h: c.height, ink: s };
  });
  const samePng = async file => {
    const a = await canvas(), b = await pngInk(file, 0, a.h);
    return a.w === b.w && a.ink === b.ink;
  };
  const steps = () => page.evaluate('window.vandrel.module._vw_steps()');
  // Clicks the button labelled label in the row of name in the list ul.
  const clickIn = (ul, name, label) => page.evaluate((ul, name, label) => {
    for (const li of document.querySelectorAll(`#${ul} li`))
      if (li.querySelector('span').textContent === name)
        for (const b of li.querySelectorAll('button')) if (b.textContent === label) { b.click(); return true; }
    return false;
  }, ul, name, label);
  const listed = ul => page.evaluate(ul => Array.from(document.querySelectorAll(`#${ul} li span`), s => s.textContent), ul);
  const downloaded = async name => {
    const f = path.join(downloads, name);
    for (let i = 0; i < 100 && !fs.existsSync(f); i++) await sleep(100);
    await sleep(200);
    return fs.existsSync(f) ? fs.readFileSync(f) : Buffer.alloc(0);
  };

  try {
    // 1. The program's state on the page: its screen and its step (loaded
    // while the console holds the machine, so that it stands there).
    const det = `index.html?deterministic&keys=${encodeURIComponent(' ')}&steps=10000000`;
    await page.goto(base + det);
    await waitFor('window.vandrel && window.vandrel.done', 60000);
    await page.click('#console-toggle');
    await (await page.$('#open-state')).uploadFile(path.join(dir, 'native.vst'));
    await waitFor('window.vandrel.statesLoaded === 1');
    check(await samePng(path.join(dir, 'native-state.png')) && await steps() === 4000000,
          'a state saved by the program loads on the page: its screen at its step');
    await page.click('#console-toggle');

    // 2. The page runs on from it to step 10,000,000 and saves; the program
    // restores that and runs 2,000,000 more steps to its own run's screen.
    await waitFor('window.vandrel.module._vw_steps() === 10000000', 60000);
    await page.evaluate(() => { document.getElementById('state-name').value = 'page'; });
    await page.click('#save-state');
    await waitFor('window.vandrel.statesSaved === 1');
    const kept = await page.evaluate(() => window.vandrel.module.FS.readFile('/run/states/page.vst'));
    fs.writeFileSync(path.join(dir, 'page.vst'), Buffer.from(Object.values(kept)));
    vandrel(dir, ['--deterministic', '--restore', 'page.vst', '--steps', '2000000', '--screenshot', 'restored.png']);
    check(fs.readFileSync(path.join(dir, 'restored.png')).equals(fs.readFileSync(path.join(dir, 'straight.png'))),
          'a state saved on the page restores in the program and runs on to the screen of its own run');

    // 3. Both are kept over a reload, and download as they are.
    await page.reload();
    await waitFor('window.vandrel && window.vandrel.ready');
    const states = await listed('states');
    await clickIn('states', 'page.vst', 'Download');
    const got = await downloaded('page.vst');
    check(states.includes('page.vst') && states.includes('native.vst') &&
          got.equals(fs.readFileSync(path.join(dir, 'page.vst'))),
          'the states are kept in the browser over a reload and download as saved');

    // 4. The console: the machine stands while the pane has the focus.
    await page.goto(base + 'index.html?deterministic');
    await waitFor('window.vandrel && window.vandrel.ready');
    await page.click('#console-toggle');
    await sleep(100);
    const s0 = await steps();
    await sleep(400);
    const s1 = await steps();
    check(await page.evaluate('document.activeElement.id') === 'console-in' && s0 === s1,
          'the console pane has the focus and the machine stands');
    // The commands' answers on the page beside the program's, each group
    // from the same state, in one session on either side.
    const paneText = () => page.evaluate('document.getElementById("console-out").textContent');
    const groups = [['ex Pc_reg', 'regs'], ['dis 10 4', 'info state', 'ex 100 8'], ['dep r5 1234', 'ex r5'],
                    ['step 1000'], ['watch 100', 'info break', 'delete'], ['break 12', 'go', 'ex Pc_reg', 'delete']];
    for (const g of [[], ...groups]) {
      for (const l of [...g, 'restore states/native.vst']) {
        const before = (await paneText()).length;
        await page.evaluate(l => window.vandrel.console(l), l);
        // go runs the machine: the breakpoint stops it, and the console opens again.
        if (l === 'go')
          await waitFor(`document.getElementById("console-out").textContent.length > ${before + 12} &&
                         document.activeElement.id === "console-in"`, 10000);
      }
    }
    const chunks = (text, name) => text.split(new RegExp(`State restored from ${name}: step \\d+\\.\\n=> .*\\n`))
      .slice(1, -1).map(c => c.replace(/^vandrel> .*\n/gm, '').replace(/\n+$/, ''));
    const onPage = chunks(await paneText(), 'states/native\\.vst');
    const native = chunks(vandrel(dir, ['--deterministic', '--console'],
      'restore native.vst\n' + groups.map(g => g.join('\n') + '\nrestore native.vst\n').join('') + 'quit\n'),
      'native\\.vst');
    const differ = groups.filter((g, i) => onPage[i] !== native[i] || !onPage[i]);
    for (const g of differ) {
      const i = groups.indexOf(g);
      console.log('console: ' + g.join('; ') + '\n--- page:\n' + onPage[i] + '\n--- program:\n' + native[i]);
    }
    check(onPage.length === groups.length && differ.length === 0,
          'ex, dep, regs, dis, info state, step, watch, break and go answer on the page as at the program\'s console');
    await page.screenshot({ path: path.join(out, 'console.png'), fullPage: true });
    const onPageLine = async line => page.evaluate(l => window.vandrel.console(l), line);

    // save at the console keeps a state in the browser; go runs the machine on.
    const s2 = await steps();
    await onPageLine('save states/console.vst');
    await onPageLine('go');
    await sleep(500);
    check(await steps() > s2 && (await listed('states')).includes('console.vst') &&
          await page.evaluate(() => window.vandrel.module.FS.stat('/run/states/console.vst').size > 1000),
          'save at the console keeps a state, and go runs the machine on');

    // 5. A recording of the program replays on the page to its pixels.
    fs.writeFileSync(path.join(out, 'native.rec'), recText);
    await page.goto(base + 'index.html');
    await waitFor('window.vandrel && window.vandrel.ready');
    await (await page.$('#open-recording')).uploadFile(path.join(out, 'native.rec'));
    await waitFor('window.vandrel && window.vandrel.done', 90000);
    check(/ timer\n/.test(recText) && await samePng(path.join(dir, 'replay.png')),
          'a recording of the program replays on the page to the pixels of its replay');

    // 5b. A recording made on the page (keys typed while it runs) replays in
    // the program to the page's screen at the recording's end.
    await page.goto(base + 'index.html?deterministic');
    await waitFor('window.vandrel && window.vandrel.ready');
    const pageInk = await page.evaluate(() => {
      const M = window.vandrel.module;
      const run = line => { const n = M.lengthBytesUTF8(line) + 1, p = M._malloc(n);
        M.stringToUTF8(line, p, n); M._vw_console(p); M._free(p); };
      document.getElementById('record').click();
      M._vw_key(32);
      run('step 3000000');
      for (const c of 'dir\r') { M._vw_key(c.charCodeAt(0)); run('step 200000'); }
      run('step 3000000');
      document.getElementById('record').click();
      M._vw_render();
      const w = M._vw_width(), h = M._vw_height(), px = new Uint32Array(M.HEAPU8.buffer, M._vw_pixels(), w * h);
      let s = '';
      for (let i = 0; i < w * h; i++) s += (px[i] & 0xFF) < 128 ? '1' : '0';
      return { w, h, ink: s };
    });
    await waitFor('window.vandrel.recorded');
    const recName = await page.evaluate('window.vandrel.recorded');
    const recFiles = await page.evaluate(n => { const FS = window.vandrel.module.FS;
      return [Array.from(FS.readFile('/run/rec/' + n)), Array.from(FS.readFile('/run/rec/' + n.replace(/\.rec$/, '.vst')))]; },
    recName);
    fs.mkdirSync(path.join(dir, 'rec'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'rec', recName), Buffer.from(recFiles[0]));
    fs.writeFileSync(path.join(dir, 'rec', recName.replace(/\.rec$/, '.vst')), Buffer.from(recFiles[1]));
    vandrel(dir, ['--replay', path.join('rec', recName), '--screenshot', 'page-replay.png']);
    const replayed = await pngInk(path.join(dir, 'page-replay.png'), 0, pageInk.h);
    const recorded = Buffer.from(recFiles[0]).toString();
    check(/ key 100\n/.test(recorded) && /^start state /m.test(recorded) &&
          replayed.w === pageInk.w && replayed.ink === pageInk.ink,
          'a recording made on the page replays in the program to the page\'s screen');

    // 6. The virtual floppy: a file received is kept over a reload and downloads.
    await page.goto(base + 'index.html');
    await waitFor('window.vandrel && window.vandrel.ready');
    const text = 'A file the Lilith sent to the virtual floppy.\n';
    const kept0 = await page.evaluate('window.vandrel.floppyKept || 0');
    await page.evaluate(t => {
      const M = window.vandrel.module, put = s => { const n = M.lengthBytesUTF8(s) + 1, p = M._malloc(n);
        M.stringToUTF8(s, p, n); return p; };
      M._vw_test_floppy_send(put('SENT.TXT'), put(t));
    }, text);
    await waitFor(`(window.vandrel.floppyKept || 0) > ${kept0}`, 10000);
    await page.reload();
    await waitFor('window.vandrel && window.vandrel.ready');
    const floppy = await listed('floppy');
    await clickIn('floppy', 'SENT.TXT', 'Download');
    check(floppy.includes('SENT.TXT') && (await downloaded('SENT.TXT')).toString() === text,
          'a file the virtual floppy receives is kept over a reload and downloads as received');

    // The served directory chosen as a set of files, kept over a reload.
    const chosen = path.join(out, 'chosen');
    fs.mkdirSync(chosen, { recursive: true });
    fs.writeFileSync(path.join(chosen, 'ONE.TXT'), 'one\n');
    fs.writeFileSync(path.join(chosen, 'TWO.TXT'), 'two\n');
    await (await page.$('#floppy-files')).uploadFile(path.join(chosen, 'ONE.TXT'), path.join(chosen, 'TWO.TXT'));
    await waitFor('document.querySelectorAll("#floppy li").length === 2');
    await page.reload();
    await waitFor('window.vandrel && window.vandrel.ready');
    check(JSON.stringify(await listed('floppy')) === '["ONE.TXT","TWO.TXT"]',
          'a chosen set of files is the directory the floppy serves, over a reload too');
  } finally {
    await context.close();
  }
}
