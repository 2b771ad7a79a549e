// measure_idle.mjs: how busy the page's main thread is while the demo waits,
// at its boot screen and at the monitor's prompt (DevTools' TaskDuration over
// 10 s), with idling on and off. A benchmark, not a test:
//   node measure_idle.mjs URL   (URL of a served build-web/site)
import puppeteer from 'puppeteer-core';

const [base] = process.argv.slice(2);
const sleep = ms => new Promise(r => setTimeout(r, ms));
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless=new'] });
async function busy(page, cdp) {
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'TaskDuration').value;
  const t0 = await task(), w0 = Date.now();
  await sleep(10000);
  return (100 * (await task() - t0) / ((Date.now() - w0) / 1000)).toFixed(1);
}
for (const extra of ['', '?noidle']) {
  const page = await browser.newPage();
  const cdp = await page.target().createCDPSession();
  await cdp.send('Performance.enable');
  await page.goto(base + '/index.html' + extra);
  await page.waitForFunction('window.vandrel && window.vandrel.ready', { timeout: 60000 });
  await sleep(3000);
  const boot = await busy(page, cdp);
  await page.keyboard.press('Space');
  await sleep(4000);
  const prompt = await busy(page, cdp);
  console.log(`${extra || 'idle on'}: main thread busy ${boot}% at the boot screen, ${prompt}% at the prompt`);
  await page.close();
}
await browser.close();
