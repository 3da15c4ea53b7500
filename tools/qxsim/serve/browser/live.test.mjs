// The live page of qxsim serve in a real browser: Debian's Chromium driven by playwright-core.
// QXSIM names the qxsim binary; CHROMIUM the browser (default /usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { appendFileSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';

const qxsim = process.env.QXSIM;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'qxserve-browser-'));
let browser;
const servers = [];

// A new device with newer packages of every component on its card; `settings`, lines for its
// device.ini.
function makeDevice(name, settings = '') {
  const dir = join(work, name);
  execFileSync(qxsim, ['init', dir], { stdio: 'ignore' });
  execFileSync(qxsim, ['card', dir], { stdio: 'ignore' });
  if (settings) appendFileSync(join(dir, 'device.ini'), settings);
  return dir;
}

// Where the sample device looks for its packages.
const packageFolder = (dir) => join(dir, 'card', 'private', 'zuriviv', 'QXTM5');

// Starts qxsim serve on `dir` and resolves with its address once it says where it listens.
function serve(dir, options = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(qxsim, ['serve', dir, ...options], { stdio: ['ignore', 'pipe', 'inherit'] });
    servers.push(child);
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/on (http:\/\/127\.0\.0\.1:(\d+)\/)/);
      if (m) resolve({ url: m[1], port: Number(m[2]), child });
    });
    child.on('exit', (code) => reject(new Error(`qxsim serve ended with ${code}: ${out}`)));
  });
}

async function stop(server) {
  const ended = new Promise((resolve) => server.child.on('exit', (code, signal) => resolve({ code, signal })));
  server.child.kill('SIGINT');
  return ended;
}

// The lines of the page's list of screens, bars and updaters.
const lines = (page) => page.locator('#events li').allTextContents();
const screenLine = (id) => new RegExp(`ms {2}screen ${id} `);

// How many bytes of the pixels on the page's screen differ from those of the PNG file `file` (-1:
// not the device's 800 x 480).
async function differingPixels(page, file) {
  const reference = 'data:image/png;base64,' + readFileSync(file).toString('base64');
  return page.evaluate(async (ref) => {
    const pixels = async (img) => {
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data;
    };
    const shown = document.querySelector('#screen');
    const other = new Image();
    other.src = ref;
    const a = await pixels(shown);
    const b = await pixels(other);
    if (a.length !== b.length || shown.naturalWidth !== 800 || shown.naturalHeight !== 480) return -1;
    let n = 0;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) ++n;
    return n;
  }, reference);
}

// The sanitizer build among the other tests of a CI run can be several times slower than alone:
// the waits are for events, so a long limit costs nothing when they come.
const kWait = 120000;

async function newPage(options) {
  const page = await browser.newPage(options);
  page.setDefaultTimeout(kWait);
  return page;
}

async function waitForLine(page, pattern, timeout = kWait) {
  await page.waitForFunction(
    ([source, flags]) => {
      const re = new RegExp(source, flags);
      return [...document.querySelectorAll('#events li')].some((li) => re.test(li.textContent));
    },
    [pattern.source, pattern.flags],
    { timeout },
  );
}

// A new device served with `options`, on a page that shows it asking its question (159).
async function openDevice(name, options = [], settings = '') {
  const dir = makeDevice(name, settings);
  const server = await serve(dir, options);
  const page = await newPage();
  await page.goto(server.url);
  await waitForLine(page, screenLine(159));
  return { dir, server, page };
}

before(async () => {
  assert.ok(qxsim, 'QXSIM names the qxsim binary');
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  for (const s of servers) s.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

test('an update on the page: 160, 159, Y, the bar to 156, the tool\'s own pixels, reset to 154', async () => {
  const dir = makeDevice('update');
  // The tool's own run of the same device, for its bar values and its last frame.
  const copy = join(work, 'update-copy');
  execFileSync('cp', ['-a', dir, copy]);
  const screens = join(work, 'update-screens');
  const run = execFileSync(qxsim, ['run', copy, '--key', 'y', '--screens', screens], { encoding: 'utf8' });
  const runBars = [...run.matchAll(/ bar (\d+)/g)].map((m) => Number(m[1]));

  const server = await serve(dir);
  const page = await newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(server.url);
  await waitForLine(page, screenLine(159));
  let seen = await lines(page);
  const first = seen.findIndex((l) => screenLine(160).test(l));
  assert.ok(first >= 0 && first < seen.findIndex((l) => screenLine(159).test(l)), '160 shows before 159');

  // The plan for the card in the slot, before Y.
  await page.click('#plan');
  await page.waitForFunction(() => /would end on screen 156/.test(document.querySelector('#plan-result').textContent));
  assert.equal(await page.locator('#plan-result tr').count(), 5);

  await page.keyboard.press('y');
  await waitForLine(page, screenLine(156));
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('waiting for the user'));
  seen = await lines(page);
  const pageBars = seen.flatMap((l) => [...l.matchAll(/ bar (\d+)/g)].map((m) => Number(m[1])));
  assert.deepEqual(pageBars, runBars);
  assert.equal(pageBars.at(-1), 100);
  assert.equal(await page.locator('#bar-value').textContent(), '100');

  // The screen on the page is the tool's final.png, pixel for pixel.
  assert.equal(await differingPixels(page, join(screens, 'final.png')), 0);
  await page.screenshot({ path: join(process.env.SCREENSHOT_DIR || work, 'qxsim-serve.png') });

  // Back to the question on the timeline of events: the frame that first showed 159, as the tool
  // wrote it; Live shows the last frame again.
  const asked = readdirSync(screens).filter((f) => /-159\.png$/.test(f)).sort()[0];
  await page.locator('#events li', { hasText: screenLine(159) }).first().click();
  await page.waitForFunction(() => /^screen 159:/.test(document.querySelector('#meaning').textContent));
  assert.equal(await page.locator('#live').isDisabled(), false);
  assert.equal(await differingPixels(page, join(screens, asked)), 0);
  await page.click('#live');
  await page.waitForFunction(() => /^screen 156:/.test(document.querySelector('#meaning').textContent));
  assert.equal(await differingPixels(page, join(screens, 'final.png')), 0);

  await page.click('#reset');
  await waitForLine(page, screenLine(154));
  await page.close();
  assert.deepEqual(await stop(server), { code: 0, signal: null });
});

test('the power cut during the OS image write, reset, and the device recovers to 156', async () => {
  const { server, page } = await openDevice('cut', ['--realtime']);
  await page.click('button[data-key="y"]');
  await waitForLine(page, /updater "Update OS" opened/);
  await page.click('#power-cut');
  await waitForLine(page, /the power was cut/);
  assert.ok(!(await lines(page)).some((l) => /updater "Update OS" ended/.test(l)));

  // The rest as fast as it goes.
  await page.selectOption('#clock', 'fast');
  await page.click('#reset');
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('boot 2'));
  await page.waitForFunction(() => /^boot 2: waiting/.test(document.querySelector('#status').textContent));
  assert.match(await page.locator('#meaning').textContent(), /^screen 159:/);
  await page.keyboard.press('y');
  await page.waitForFunction(() => /^screen 156:/.test(document.querySelector('#meaning').textContent));
  await page.close();
  await stop(server);
});

test('the card pulled while the updaters write: the device waits for it, then shows the failure', async () => {
  const { server, page } = await openDevice('card', ['--realtime']);
  await page.keyboard.press('y');
  await waitForLine(page, /updater "Update DIAG" opened/);
  await page.click('#card');
  await waitForLine(page, /you: card out/);
  await page.waitForFunction(() => /^boot 1: waiting/.test(document.querySelector('#status').textContent), null, {
    timeout: 60000,
  });
  assert.match(await page.locator('#meaning').textContent(), /^screen 157:/);
  await page.close();
  await stop(server);
});

test('a faster clock: ten times real time takes the update to its end', async () => {
  const { server, page } = await openDevice('faster', ['--realtime']);
  await page.selectOption('#clock', 'real:10');
  await page.click('#reset');
  await waitForLine(page, /^boot 2 \(real x10 clock\)$/);
  await page.waitForFunction(() => /^boot 2: waiting/.test(document.querySelector('#status').textContent));
  // The update takes 22.8 s of the device's time: in real time it could not end within 22 s, at ten
  // times real time it takes about 2.3 s.
  await page.keyboard.press('y');
  await page.waitForFunction(() => /^screen 156:/.test(document.querySelector('#meaning').textContent), null, {
    timeout: 22000,
  });
  assert.equal(await page.locator('#clock').inputValue(), 'real:10');
  await page.close();
  await stop(server);
});

test('the card from the page: no packages, then a package of the user\'s; the battery of device.ini', async () => {
  const { dir, server, page } = await openDevice('card-kinds', [], 'battery_percent = 42\n');
  // The maker's own MCU firmware, made on a copy.
  const copy = join(work, 'card-kinds-copy');
  execFileSync('cp', ['-a', dir, copy]);
  execFileSync(qxsim, ['card', copy, '--mcu', '1.50', '--only', 'mcu'], { stdio: 'ignore' });
  const firmware = join(packageFolder(copy), 'TM5_m.dat');
  assert.equal(await page.locator('#battery').inputValue(), '42');

  await page.selectOption('#card-kind', 'none');
  await page.click('#card-kind-put');
  await page.waitForFunction(() => document.querySelector('#card-result').textContent === 'done');
  await waitForLine(page, /you: card: no packages/);
  assert.deepEqual(readdirSync(packageFolder(dir)), []);
  await page.click('#reset');
  await page.waitForFunction(() => /^boot 2: waiting/.test(document.querySelector('#status').textContent));
  assert.match(await page.locator('#meaning').textContent(), /^screen 173:/);

  await page.selectOption('#card-kind', 'newer');
  await page.click('#card-kind-put');
  await page.waitForFunction(() => document.querySelector('#card-result').textContent === 'done');
  await page.selectOption('#package-name', 'm.dat');
  await page.setInputFiles('#package-file', firmware);
  await page.click('#package-put');
  await waitForLine(page, /you: put m\.dat \(16384 bytes\)/);
  assert.equal(await page.locator('#card-result').textContent(), 'done');
  assert.ok(readFileSync(join(packageFolder(dir), 'TM5_m.dat')).equals(readFileSync(firmware)));
  await page.click('#plan');
  await page.waitForFunction(() => /1\.500/.test(document.querySelector('#plan-result').textContent));
  await page.close();
  await stop(server);
});

test('a request with a foreign Host is refused, and the page itself is served', async () => {
  const dir = makeDevice('host');
  const server = await serve(dir);
  const get = (host) =>
    new Promise((resolve, reject) => {
      const req = http.get({ host: '127.0.0.1', port: server.port, path: '/', headers: { Host: host } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('error', reject);
    });
  assert.equal(await get(`evil.example:${server.port}`), 403);
  assert.equal(await get(`127.0.0.1:${server.port}`), 200);
  await stop(server);
});
