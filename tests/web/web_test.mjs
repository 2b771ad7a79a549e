// web_test.mjs: the web page in a real browser. Serves the page (build-web/site)
// on the loopback, drives the system's headless chromium through the DevTools
// protocol (puppeteer-core) and checks: the boot screen appears (and how soon),
// space then "dir" and Return list the demo cartridge's files, a deterministic
// run shows the very pixels of the native "--headless --deterministic" run at
// the same step, a dropped cartridge image is used, a reload keeps a written
// sector. It prints the page's speed beside the native program's.
//
//   node web_test.mjs SITE BIN RUN FIRMWARE_DISK OUT
// SITE the page, BIN the native build's bin/, RUN its run directory,
// FIRMWARE_DISK the files the demo cartridge is made of, OUT a scratch directory
// (the page's screenshot is OUT/page.png).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { checkFiles } from './web_files.mjs';
import { checkFirstUse } from './web_first_use.mjs';

const [site, bin, run, fwDisk, out] = process.argv.slice(2).map(p => path.resolve(p));
if (!out) {
  console.error('usage: node web_test.mjs SITE BIN RUN FIRMWARE_DISK OUT');
  process.exit(2);
}
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const DET_STEPS = 10000000;   // 1.5 s of machine time: booted and listed
const SPEED_STEPS = 200000000; // the speed's run
const KEYS = ' dir\\r';
// Each native program the test runs ends within this, or it is killed and the test fails.
const PROGRAM_LIMIT = { timeout: 120000, killSignal: 'SIGKILL' };

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok     ' : 'FAILED ') + what);
  if (!ok) failures++;
}
const sleep = ms => new Promise(r => setTimeout(r, ms));
const fileSize = f => (fs.existsSync(f) ? fs.statSync(f).size : -1);

// ---- the native program's side ----------------------------------------------
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
function nativeRun(dir, steps, png, extra = []) {
  const t0 = process.hrtime.bigint();
  execFileSync(path.join(bin, 'vandrel'), ['-C', dir, '--headless', '--deterministic', '--keys', KEYS,
    '--steps', String(steps), '--screenshot', png, ...extra], { stdio: 'ignore', ...PROGRAM_LIMIT });
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
function scratchRun(name) {
  const dir = path.join(out, name);
  fs.cpSync(run, dir, { recursive: true });
  return dir;
}
const demoRun = scratchRun('native-demo');
nativeRun(demoRun, DET_STEPS, path.join(out, 'native-demo.png'));
// The best of three, as the page's speed is the best of two: the machine may be busy.
// Every step run (--no-idle): the engines' speed, not the idle passes skipped.
const nativeMs = Math.min(...[1, 2, 3].map(() =>
  nativeRun(demoRun, SPEED_STEPS, path.join(out, 'native-speed.png'), ['--no-idle'])));
// And with the superblock engine, the one the page runs too (the program's
// default may be its native-code tier, which a page cannot have).
const blocksMs = Math.min(...[1, 2, 3].map(() =>
  nativeRun(demoRun, SPEED_STEPS, path.join(out, 'native-blocks.png'), ['--engine=blocks', '--no-idle'])));

// A cartridge of its own for the drop: the demo's files and one more.
const dropDir = path.join(out, 'drop-files');
fs.cpSync(fwDisk, dropDir, { recursive: true });
fs.writeFileSync(path.join(dropDir, 'DROPPED.TXT'), 'This cartridge came in by drag and drop.\n');
const dropImage = path.join(out, 'drop.img');
execFileSync(path.join(bin, 'vandrel-img'), ['make', dropDir, dropImage], { stdio: 'ignore', cwd: out, ...PROGRAM_LIMIT });
const dropRun = scratchRun('native-drop');
fs.copyFileSync(dropImage, path.join(dropRun, 'img', 'dsk_1.img'));
nativeRun(dropRun, DET_STEPS, path.join(out, 'native-drop.png'));

// ---- the server: the page and the drop's image, on the loopback only ---------
const root = path.join(out, 'www');
fs.mkdirSync(path.join(root, 'test'), { recursive: true });
for (const e of fs.readdirSync(site)) fs.symlinkSync(path.join(site, e), path.join(root, e));
fs.copyFileSync(dropImage, path.join(root, 'test', 'drop.img'));
const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', root],
  { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', d => {
    text += d;
    const m = /port (\d+)/.exec(text);
    if (m) resolve(Number(m[1]));
  });
  server.on('exit', c => reject(new Error('http.server ended: ' + c)));
  setTimeout(() => reject(new Error('http.server did not start')), 10000);
});
const base = `http://127.0.0.1:${port}/`;

let browser = null;
try {
  browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: 'new', userDataDir: path.join(out, 'profile'),
    args: ['--no-sandbox', '--disable-gpu', '--window-size=1200,1000'],
    defaultViewport: { width: 1160, height: 660 } });
  const page = await browser.newPage();
  page.on('pageerror', e => { console.log('page error: ' + e.message); failures++; });

  // The canvas as one dark/light flag a pixel (rows from..to), and a PNG of
  // the native program decoded by the browser the same way.
  const canvasInk = (from, to) => page.evaluate((from, to) => {
    const c = document.getElementById('display');
    const d = c.getContext('2d').getImageData(0, from, c.width, to - from).data;
    let s = '';
    for (let i = 0; i < d.length; i += 4) s += d[i] < 128 ? '1' : '0';
    return { w: c.width, h: c.height, ink: s };
  }, from, to);
  const pngInk = (file, from, to) => page.evaluate(async (url, from, to) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, from, c.width, to - from).data;
    let s = '';
    for (let i = 0; i < d.length; i += 4) s += d[i] < 128 ? '1' : '0';
    return { w: c.width, h: c.height, ink: s };
  }, 'data:image/png;base64,' + fs.readFileSync(file).toString('base64'), from, to);
  const same = (a, b) => a.w === b.w && a.ink === b.ink;
  const waitFor = (fn, ms = 20000) => page.waitForFunction(fn, { timeout: ms, polling: 50 })
    .catch(() => { throw new Error(`the page did not come to ${fn} within ${ms} ms`); });

  // 1. The boot screen, from a local server.
  await page.goto(base + 'index.html');
  await waitFor('window.vandrel && window.vandrel.bootMs !== null');
  const bootMs = await page.evaluate('window.vandrel.bootMs');
  check(bootMs < 2000, `the boot screen appears (${bootMs.toFixed(0)} ms after the page was asked for)`);

  // 2. Space, then dir and Return, typed (with a Backspace on the way, DEL on
  // the Lilith): the listing as the native run shows it. The rows below the
  // status line and above the mouse cursor.
  const LIST = [16, 290];
  await page.keyboard.press('Space');
  await sleep(1500);
  await page.keyboard.type('dix');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('r');
  await page.keyboard.press('Enter');
  const demoList = await pngInk(path.join(out, 'native-demo.png'), ...LIST);
  let listed = false;
  for (let i = 0; i < 100 && !listed; i++) {
    await sleep(100);
    listed = same(await canvasInk(...LIST), demoList);
  }
  check(listed, 'space, dir and Return list the demo cartridge\'s files');
  await waitFor('document.getElementById("ucmips").value !== ""', 5000);
  await page.screenshot({ path: path.join(out, 'page.png') });

  // 2b. A hidden tab pauses the machine; shown again, it runs on.
  const other = await browser.newPage();
  await other.bringToFront();
  await sleep(300);
  const hidden = await page.evaluate('document.hidden');
  const s0 = await page.evaluate('window.vandrel.module._vw_steps()');
  await sleep(700);
  const s1 = await page.evaluate('window.vandrel.module._vw_steps()');
  await page.bringToFront();
  await other.close();
  await sleep(500);
  const s2 = await page.evaluate('window.vandrel.module._vw_steps()');
  check(hidden && s1 === s0 && s2 > s1, 'a hidden tab pauses the machine, and it runs on when shown');

  // 3. A dropped cartridge image is used: Reset, boot, dir list its files.
  await page.evaluate(async () => {
    const bytes = await (await fetch('test/drop.img')).arrayBuffer();
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'drop.img'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await waitFor('document.getElementById("image-name").textContent === "Image: drop.img"');
  await page.click('#reset');
  await page.keyboard.press('Space');
  await sleep(1500);
  await page.keyboard.type('dir');
  await page.keyboard.press('Enter');
  const dropList = await pngInk(path.join(out, 'native-drop.png'), ...LIST);
  listed = false;
  for (let i = 0; i < 100 && !listed; i++) {
    await sleep(100);
    listed = same(await canvasInk(...LIST), dropList);
  }
  check(listed && dropList.ink !== demoList.ink, 'a dropped cartridge image is booted and listed');

  // 3b. A bad PROM set (a short file, a missing one) gives the program's
  // lines and leaves the machine on the set it had.
  const badDir = scratchRun('native-bad-proms');
  fs.rmSync(path.join(badDir, 'mcode', 'jt_03.rom'));
  fs.writeFileSync(path.join(badDir, 'mcode', 'r13-2-02a.rom'),
                   fs.readFileSync(path.join(run, 'mcode', 'r13-2-02a.rom')).subarray(0, 100));
  let nativeLines = '';
  try {
    execFileSync(path.join(bin, 'vandrel'), ['-C', badDir, '--headless', '--steps', '10'],
                 { stdio: ['ignore', 'pipe', 'pipe'], ...PROGRAM_LIMIT });
  } catch (e) {
    // (the program names the directory whole; the page's is /run)
    nativeLines = (e.stderr.toString() + e.stdout.toString()).split('\n')
      .filter(l => /short|cannot be opened|Error code/.test(l)).map(l => l.split(badDir + '/').join('/run/'));
  }
  // Through "Open PROM set", as a user picks them.
  const badFiles = fs.readdirSync(path.join(badDir, 'mcode')).filter(n => n.endsWith('.rom'))
    .map(n => path.join(badDir, 'mcode', n));
  await page.evaluate(() => { document.getElementById('messages').textContent = ''; });
  await (await page.$('#open-proms')).uploadFile(...badFiles);
  await sleep(500);
  const shown = await page.evaluate(() => {
    const FS = window.vandrel.module.FS;
    return { lines: Array.from(document.querySelectorAll('#messages div'), d => d.textContent),
             kept: FS.stat('/run/mcode/jt_03.rom').size + FS.stat('/run/mcode/r13-2-02a.rom').size };
  });
  check(nativeLines.length === 3 && nativeLines.every(l => shown.lines.includes(l)) && shown.kept === 4096 + 256,
        'a bad PROM set gives the program\'s messages on the page and the old set stays');
  if (nativeLines.length !== 3 || !nativeLines.every(l => shown.lines.includes(l)))
    console.log(nativeLines, shown.lines);

  // 4. A reload keeps a written sector.
  const sector = () => page.evaluate(() => {
    const M = window.vandrel.module, w = [];
    for (let i = 0; i < 128; i++) w.push(M._vw_test_read_word(300, 1, 7, i));
    return w;
  });
  const before = await sector();
  const saved = await page.evaluate('window.vandrel.saved');
  await page.evaluate(() => window.vandrel.module._vw_test_write_sector(300, 1, 7, 0x5a00));
  const written = await sector();
  const expected = Array.from({ length: 128 }, (_, i) => 0x5a00 + i);
  check(JSON.stringify([...written].sort((a, b) => a - b)) === JSON.stringify(expected) &&
        JSON.stringify(written) !== JSON.stringify(before), 'the test sector is written');
  await waitFor(`window.vandrel.saved > ${saved}`, 10000);
  await page.reload();
  await waitFor('window.vandrel && window.vandrel.ready');
  const image = await page.evaluate('document.getElementById("image-name").textContent');
  const after = await sector();
  if (image !== "Image: drop.img" || JSON.stringify(after) !== JSON.stringify(written)) console.log(image, after.slice(0, 4), written.slice(0, 4));
  check(image === 'Image: drop.img' && JSON.stringify(after) === JSON.stringify(written),
        'a reload keeps the cartridge and its written sector');

  // 4b. Download image: the cartridge as it is now, the written sector in it
  // (each word most significant byte first, as in the image file).
  const downloads = path.join(out, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#download');
  const got = path.join(downloads, 'drop.img');
  for (let i = 0; i < 100 && !(fs.existsSync(got) && fs.statSync(got).size === 9633792); i++) await sleep(100);
  let inFile = [];
  if (fs.existsSync(got)) {
    const b = fs.readFileSync(got), at = ((300 * 2 + 1) * 48 + 7) * 256;
    inFile = Array.from({ length: 128 }, (_, i) => b[at + 2 * i] * 256 + b[at + 2 * i + 1]);
  }
  check(fileSize(got) === 9633792 &&
        JSON.stringify(inFile.sort((a, b) => a - b)) === JSON.stringify(expected),
        'Download image gives the cartridge with the written sector');

  // 4b'. The drive off line at once after a write: the sector is kept in the
  // browser's storage then (the page's save each second has nothing to keep
  // once the drive is off line).
  const savedBefore = await page.evaluate('window.vandrel.saved');
  const onlineBox = on => page.evaluate(on => {
    const box = document.getElementById('online');
    if (box.checked !== on) {
      box.checked = on;
      box.dispatchEvent(new Event('change'));
    }
  }, on);
  // In one go, so that the page's own save cannot come between.
  await page.evaluate(() => {
    window.vandrel.module._vw_test_write_sector(300, 1, 8, 0x6b00);
    const box = document.getElementById('online');
    box.checked = false;
    box.dispatchEvent(new Event('change'));
  });
  let keptOffLine = true;
  try {
    await waitFor(`window.vandrel.saved > ${savedBefore}`, 5000);
  } catch (e) {
    keptOffLine = false;
  }
  await page.reload();
  await waitFor('window.vandrel && window.vandrel.ready');
  await onlineBox(true);
  const eighth = await page.evaluate(() => {
    const M = window.vandrel.module, w = [];
    for (let i = 0; i < 128; i++) w.push(M._vw_test_read_word(300, 1, 8, i));
    return w;
  });
  check(keptOffLine && JSON.stringify([...eighth].sort((a, b) => a - b)) ===
        JSON.stringify(Array.from({ length: 128 }, (_, i) => 0x6b00 + i)),
        'a sector written just before the drive goes off line is kept over a reload');

  // 4c. The mouse: a click captures the pointer; then the buttons show in the
  // status line ("buttons: L - R") and a movement moves the Lilith's arrow.
  const buttonsField = async () => {
    const r = await canvasInk(0, 16);
    let s = '';
    for (let y = 0; y < 16; y++) s += r.ink.substr(y * r.w + 540, 140);
    return s;
  };
  const arrowRows = async () => (await canvasInk(300, 592)).ink;
  await page.keyboard.press('Space'); // the reload left the boot screen
  await sleep(1500);
  const up = await buttonsField();
  await page.mouse.click(400, 450);
  await waitFor('document.pointerLockElement === document.getElementById("display")', 5000);
  const still = await arrowRows();
  await page.mouse.move(460, 500, { steps: 4 });
  await sleep(300);
  const moved = await arrowRows();
  await page.mouse.down({ button: 'left' });
  await page.mouse.down({ button: 'right' });
  await sleep(300);
  const down = await buttonsField();
  await page.mouse.up({ button: 'left' });
  await page.mouse.up({ button: 'right' });
  await sleep(300);
  const released = await buttonsField();
  check(moved !== still && down !== up && released === up,
        'the mouse: pointer lock on a click, the arrow moves, the buttons show');

  // 5. The deterministic run: the native run's pixels at the same step.
  const q = `index.html?deterministic&keys=${encodeURIComponent(KEYS)}&steps=`;
  await page.goto(base + q + DET_STEPS);
  await waitFor('window.vandrel && window.vandrel.done', 60000);
  const H = await page.evaluate('document.getElementById("display").height');
  check(same(await canvasInk(0, H), await pngInk(path.join(out, 'native-demo.png'), 0, H)),
        `the canvas equals the native --headless --deterministic screenshot at step ${DET_STEPS}`);

  // 5b. The display's controls: white on black inverts every pixel, 2x
  // doubles the canvas on the page, portrait is the other format.
  const black = await canvasInk(0, H);
  await page.select('#colours', '1');
  const white = await canvasInk(0, H);
  await page.select('#scale', '2');
  const wide = await page.evaluate('document.getElementById("display").style.width');
  await page.select('#mode', '0');
  const tall = await canvasInk(0, 928);
  check(white.ink.length === black.ink.length &&
        [...white.ink].every((c, i) => c !== black.ink[i]) && wide === '1536px' &&
        tall.w === 704 && tall.h === 928, 'white on black, 2x and portrait');

  // 6. The speed: the same run of SPEED_STEPS steps in the page and natively.
  let webMs = Infinity, machineMs = Infinity;
  for (let i = 0; i < 2; i++) {
    await page.goto(base + q + SPEED_STEPS + '&noidle');
    await waitFor('window.vandrel && window.vandrel.done', 120000);
    webMs = Math.min(webMs, await page.evaluate('window.vandrel.runMs'));
    machineMs = Math.min(machineMs, await page.evaluate('window.vandrel.machineMs'));
  }
  check(same(await canvasInk(0, H), await pngInk(path.join(out, 'native-speed.png'), 0, H)),
        `the canvas equals the native screenshot at step ${SPEED_STEPS}`);
  const web = SPEED_STEPS / machineMs / 1000, native = SPEED_STEPS / nativeMs / 1000;
  const blocks = SPEED_STEPS / blocksMs / 1000;
  console.log(`speed: the page ${web.toFixed(1)} million steps/s while it runs the machine ` +
              `(${(SPEED_STEPS / webMs / 1000).toFixed(1)} million over the whole run, with its frames), ` +
              `the native program ${native.toFixed(1)} million steps/s: ${(web / native).toFixed(2)} of it; ` +
              `with --engine=blocks ${blocks.toFixed(1)} million: ${(web / blocks).toFixed(2)} of it`);

  // 7. Saved states, recordings, the console and the floppy's files (web_files.mjs).
  await checkFiles({ browser, base, out, bin, check, sleep, scratchRun, pngInk, failed: () => { failures++; } });

  // 8. The first moments of a new user (web_first_use.mjs).
  await checkFirstUse({ browser, base, check, sleep });
} finally {
  if (browser) await browser.close();
  server.kill();
}
console.log(failures ? `${failures} web test(s) FAILED` : 'all web tests passed');
process.exit(failures ? 1 : 0);
