// web_first_use.mjs: what a new user meets first on the page. A key pressed
// at once after the load reaches the Lilith (the display has the focus from
// the start, and keys wait until the machine is ready); without Real speed
// the Lilith's clock follows the page's clock, not the machine's fast time;
// the help panel is there and leads to the docs.
export async function checkFirstUse({ browser, base, check, sleep }) {
  const page = await browser.newPage();
  const ink = () => page.evaluate(() => {
    const c = document.getElementById('display');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 4) s += d[i] < 128 ? '1' : '0';
    return s;
  });
  const ready = () => page.waitForFunction('window.vandrel && window.vandrel.ready', { timeout: 20000, polling: 20 });
  try {
    // The boot screen as it stays without a key, then a load with space at once.
    await page.goto(base + 'index.html');
    await ready();
    await sleep(1500);
    const bootScreen = await ink();
    await page.goto(base + 'index.html', { waitUntil: 'domcontentloaded' });
    const focused = await page.evaluate('document.activeElement && document.activeElement.id');
    await page.keyboard.press('Space');
    const early = await page.evaluate('!window.vandrel.ready');
    await ready();
    await sleep(1500);
    check(focused === 'display', `the display has the focus as the page loads (${focused})`);
    check(early && (await ink()) !== bootScreen, 'a key pressed before the machine is ready boots it');

    // The clock: over 3 s of the page's time, about 150 timer interrupts
    // (50 a second), while the machine runs well ahead of its own time (no
    // Real speed, and no idle skipping, which would keep it near the page's
    // time). The firmware counts them itself: r11 the seconds, r10 the ticks
    // within one.
    await page.evaluate(() => {
      const M = window.vandrel.module;
      M._vw_set_real_speed(0);
      M._vw_set_idle(0);
    });
    const at = () => page.evaluate(() => {
      const M = window.vandrel.module;
      return { t: performance.now(), steps: M._vw_steps(), ticks: M._vw_test_register(11) * 50 + M._vw_test_register(10) };
    });
    const a = await at();
    await sleep(3000);
    const b = await at();
    const seconds = (b.t - a.t) / 1000, machine = (b.steps - a.steps) * 150e-9, ticks = b.ticks - a.ticks;
    await page.evaluate(() => window.vandrel.module._vw_set_idle(1));
    check(ticks > 40 * seconds && ticks < 60 * seconds && machine > 3 * seconds,
          `the Lilith's clock follows the page's: ${ticks} timer interrupts in ${seconds.toFixed(1)} s ` +
          `(the machine ran ${machine.toFixed(1)} s of its own time)`);

    // The help panel: keys, Real speed, the browser's storage, and the docs.
    const help = await page.evaluate(() => {
      const h = document.getElementById('help');
      return h ? { text: h.textContent, docs: document.getElementById('help-docs').href } : null;
    });
    const docsOk = help && (await page.evaluate(url => fetch(url).then(r => r.ok && r.text()).then(t => !!t &&
      t.includes('Vandrel in a web browser')), help.docs));
    check(!!help && /Real speed/.test(help.text) && /storage/.test(help.text) && /keys/i.test(help.text) && docsOk,
          'the help panel says the keys, Real speed and what stays in the browser, and leads to the docs');
  } finally {
    await page.close();
  }
}
