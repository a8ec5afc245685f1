// The page's test in a real browser: serves the built page (build-web) on a
// local port, drives the system's Chromium through the DevTools protocol
// (puppeteer-core; no browser is downloaded) and checks each case against
// the native program on the same file.
//   node run.mjs --page DIR --native QVNCODES --cases DIR --out DIR
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const pageDir = path.resolve(args.page);
const native = path.resolve(args.native);
const casesDir = path.resolve(args.cases);
const outDir = path.resolve(args.out);
const shotsDir = path.join(outDir, 'screenshots');
const downloads = path.join(outDir, 'downloads');
fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(shotsDir, { recursive: true });
fs.mkdirSync(downloads, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
}
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The native program on `file` (a name in the cases folder), run there so
// that its messages name the file as the page's do. Its output goes to a
// folder of its own.
function runNative(options, file) {
  const dir = fs.mkdtempSync(path.join(outDir, 'native-'));
  fs.copyFileSync(path.join(casesDir, file), path.join(dir, file));
  const started = process.hrtime.bigint();
  const run = spawnSync(native, [...options, file], { cwd: dir, encoding: 'latin1' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  fs.rmSync(path.join(dir, file));
  return { dir, status: run.status, stderr: Buffer.from(run.stderr, 'latin1').toString('utf8'),
    stdout: Buffer.from(run.stdout, 'latin1').toString('utf8'),
    output: Buffer.from(run.stdout, 'latin1'), seconds };
}

// A static server for the page's folder.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = http.createServer((request, response) => {
  const name = path.join(pageDir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
  if (!name.startsWith(pageDir) || !fs.existsSync(name) || fs.statSync(name).isDirectory()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
  fs.createReadStream(name).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/index.html`;

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
const page = await browser.newPage();
await page.setViewport({ width: 1000, height: 900 });
const cdp = await page.createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
page.on('pageerror', (error) => check(false, `no error on the page: ${error.message}`));

let shot = 0;
async function screenshot(name) {
  shot += 1;
  await page.screenshot({ path: path.join(shotsDir, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
}
const text = (selector) => page.$eval(selector, (e) => e.textContent);
// Whether it is shown: laid out, whatever its attributes say.
const visible = (selector) => page.$eval(selector, (e) => e.getClientRects().length > 0);

async function load(url = base) {
  await page.goto(url);
}
async function choose(file) {
  const input = await page.$('#file');
  await input.uploadFile(path.join(casesDir, file));
}
async function waitOpened() {
  await page.waitForFunction(() => !document.getElementById('header').hidden ||
    !document.getElementById('result').hidden, { timeout: 60000 });
}
async function setMode(mode) {
  await page.click(`input[name=mode][value=${mode}]`);
}
async function extract(timeout = 120000) {
  await page.click('#extract');
  await page.waitForFunction(() => document.getElementById('cancel').disabled &&
    !document.getElementById('result').hidden, { timeout });
}
// Clicks the download link; the bytes of the file the browser saved.
async function download() {
  const name = await page.$eval('#download', (a) => a.download);
  const target = path.join(downloads, name);
  fs.rmSync(target, { force: true });
  const done = new Promise((resolve) => {
    const listen = (event) => {
      if (event.state === 'completed' || event.state === 'canceled') {
        cdp.off('Browser.downloadProgress', listen);
        resolve(event.state);
      }
    };
    cdp.on('Browser.downloadProgress', listen);
  });
  await page.click('#download');
  const state = await done;
  return { name, state, bytes: state === 'completed' ? fs.readFileSync(target) : Buffer.alloc(0) };
}
const lines = (s) => s.split('\n').filter((l) => l !== '');

// SAMPLE.QVN: the name shown, the bytes downloaded under it; from the web
// server, and from the folder itself (file://, where nothing may be fetched).
async function sampleCase(url = base, where = 'http') {
  const listed = runNative(['-l'], 'SAMPLE.QVN').stdout.trim().split('\t');
  const nat = runNative(['-v'], 'SAMPLE.QVN');
  const checked = runNative(['-t', '-v'], 'SAMPLE.QVN');
  const expected = fs.readFileSync(path.join(nat.dir, 'CAFé.TXT'));
  await load(url);
  await screenshot(`start-${where}`);
  await choose('SAMPLE.QVN');
  await waitOpened();
  await screenshot(`sample-question-${where}`);
  const question = await text('#question');
  check(question.includes("'CAFé.TXT'") && question.includes(`${listed[0]} bytes`),
    `SAMPLE.QVN (${where}): the question shows 'CAFé.TXT' of ${listed[0]} bytes: ${question}`);
  check(listed[1] === 'CAFé.TXT', `SAMPLE.QVN (${where}): the native listing names CAFé.TXT (${listed[1]})`);
  await extract();
  await screenshot(`sample-done-${where}`);
  check((await text('#messages')) === nat.stderr, `SAMPLE.QVN (${where}): the line as native -v's: ${nat.stderr}`);
  const got = await download();
  check(got.name === 'CAFé.TXT', `SAMPLE.QVN (${where}): offered as CAFé.TXT (${got.name})`);
  check(sha256(got.bytes) === sha256(expected),
    `SAMPLE.QVN (${where}): SHA-256 of the download ${sha256(got.bytes)} = native ${sha256(expected)}`);
  await setMode('check');
  await extract();
  await screenshot(`sample-checked-${where}`);
  check((await text('#messages')) === checked.stderr && (await text('#outcome')).startsWith('Checked') &&
    !(await visible('#download')), `SAMPLE.QVN (${where}): Check says as native -t -v: ${checked.stderr}`);
}

// Peak memory of the page's workers while `busy` runs, from the DevTools
// protocol: the JavaScript heap, and the ArrayBuffers beside it (the slice
// just read, the output gathered for a Blob part); the wasm memory is
// neither and is counted apart.
async function peakWorkerMemory(busy) {
  const peak = { heap: 0, buffers: 0 };
  let running = true;
  const sample = async () => {
    while (running) {
      for (const w of page.workers()) {
        try {
          const usage = await w.client.send('Runtime.getHeapUsage');
          peak.heap = Math.max(peak.heap, usage.usedSize);
          peak.buffers = Math.max(peak.buffers, usage.backingStorageSize || 0);
        } catch {}
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  const sampling = sample();
  try {
    await busy();
  } finally {
    running = false;
    await sampling;
  }
  return peak;
}

const figures = [];
// Each side of the speed figure is the best of this many runs, the page's
// and the native program's taking turns, on a machine others share.
const kSpeedRuns = 3;
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

// The large file: progress to 100 %, the bytes equal, the speed and memory.
async function bigCase() {
  const nat = runNative(['-T1'], 'BIG.QVN');
  check(nat.status === 0, `BIG.QVN: native exit status 0 (${nat.status}) ${nat.stderr}`);
  const expected = fs.readFileSync(path.join(nat.dir, 'BIG.BIN'));
  await load();
  await choose('BIG.QVN');
  await waitOpened();
  const seen = [];
  await page.exposeFunction('qvnSeen', (t) => seen.push(t)).catch(() => {});
  await page.evaluate(() => {
    new MutationObserver(() => window.qvnSeen(document.getElementById('percent').textContent))
      .observe(document.getElementById('percent'), { childList: true, characterData: true, subtree: true });
  });
  const figure = async () => page.$eval('#speed', (e) => Object.fromEntries(
    Object.entries(e.dataset).map(([key, value]) => [key, Number(value)])));
  const runs = [];
  const nativeSeconds = [nat.seconds];
  const peak = await peakWorkerMemory(async () => {
    for (let run = 0; run < kSpeedRuns; run += 1) {
      if (run > 0) nativeSeconds.push(runNative(['-T1'], 'BIG.QVN').seconds);
      await extract(600000);
      runs.push(await figure());
    }
  });
  await screenshot('big-done');
  const percent = await text('#percent');
  check(percent === 'Working... 100%' && seen.includes('Working... 100%'),
    `BIG.QVN: progress reaches 100 % (${percent}; ${seen.length} updates seen)`);
  check(seen.includes('Working... 50%'), 'BIG.QVN: progress passes 50 %');
  const got = await download();
  check(got.bytes.length === expected.length && got.bytes.equals(expected),
    `BIG.QVN: ${got.bytes.length} bytes downloaded equal the native ${expected.length}`);
  const best = runs.reduce((a, b) => (b.seconds < a.seconds ? b : a));
  const nativeBest = Math.min(...nativeSeconds);
  const mb = fs.statSync(path.join(casesDir, 'BIG.QVN')).size / 1e6;
  const list = (seconds) => seconds.map((t) => t.toFixed(3)).join(', ');
  // A figure, not a pass or a fail: the machine's speed is no test.
  figures.push(`speed: page ${best.seconds.toFixed(3)} s, native -T1 ${nativeBest.toFixed(3)} s ` +
    `(${(best.seconds / nativeBest).toFixed(2)}x; goal within 3x) for ${mb.toFixed(1)} MB encoded, ` +
    `${(expected.length / 1e6).toFixed(1)} MB decoded, best of ${kSpeedRuns} (page ` +
    `${list(runs.map((r) => r.seconds))} s; native ${list(nativeSeconds)} s); of the page's best ` +
    `${best.reading.toFixed(3)} s reading ${best.reads} slices of ${(best.readBytes / 1e6).toFixed(1)} MB, ` +
    `${best.keeping.toFixed(3)} s keeping the output, ` +
    `${(best.seconds - best.reading - best.keeping).toFixed(3)} s the rest (decoding)`);
  const wasm = Math.max(...runs.map((r) => r.wasmMemory));
  const memory = wasm + peak.heap + peak.buffers;
  figures.push(`memory: wasm ${mib(wasm)} + worker heap peak ${mib(peak.heap)} + its ` +
    `ArrayBuffers' peak ${mib(peak.buffers)} = ${mib(memory)}, beside the ` +
    `${mib(expected.length)} of output held as Blob parts ` +
    `(goal: under 4 x ${mib(best.slice)} slices = ${mib(4 * best.slice)})`);
}

// The damaged file: the message and offset, the bytes decoded before it;
// then with Salvage, the region lines and the salvaged bytes.
async function damagedCase() {
  // The page keeps the bytes decoded before the problem, as the native
  // program does when it writes them to standard output (a file it would
  // discard).
  const plain = runNative(['-c'], 'DAMAGED.QVN');
  const salvage = runNative(['-S'], 'DAMAGED.QVN');
  await load();
  await choose('DAMAGED.QVN');
  await waitOpened();
  await extract();
  await screenshot('damaged');
  const messages = await text('#messages');
  check(messages === plain.stderr, `DAMAGED.QVN: the message as the native one:\n${messages}---\n${plain.stderr}`);
  check(/offset \d+\n$/.test(messages), 'DAMAGED.QVN: the message gives the offset');
  const part = await download();
  const partExpected = plain.output;
  check(part.bytes.equals(partExpected),
    `DAMAGED.QVN: the ${part.bytes.length} bytes offered equal the native ${partExpected.length} kept`);
  await setMode('salvage');
  await extract();
  await screenshot('damaged-salvage');
  const regions = await text('#messages');
  check(lines(regions).length >= 3 && regions === salvage.stderr,
    `DAMAGED.QVN: salvage lines as qvncodes -S prints them:\n${regions}---\n${salvage.stderr}`);
  const salvaged = await download();
  const salvagedExpected = fs.readFileSync(path.join(salvage.dir, 'DAMAGED.TXT'));
  check(salvaged.bytes.equals(salvagedExpected),
    `DAMAGED.QVN: the salvaged ${salvaged.bytes.length} bytes equal the native ${salvagedExpected.length}`);
}

// A stored name the rules refuse: the reason shown, nothing offered until
// the plain name is asked for.
async function refusedCase() {
  const nat = runNative([], 'REFUSED.QVN');
  const fallback = runNative(['-o', 'DECODED.BIN'], 'REFUSED.QVN');
  await load();
  await choose('REFUSED.QVN');
  await waitOpened();
  await screenshot('refused');
  const problem = await text('#refused');
  check(problem === nat.stderr, `REFUSED.QVN: the refusal as the native one: ${problem}---${nat.stderr}`);
  check(await page.$eval('#extract', (b) => b.disabled), 'REFUSED.QVN: Extract waits for the plain name');
  await page.click('#fallback');
  await extract();
  await screenshot('refused-fallback');
  const got = await download();
  const expected = fs.readFileSync(path.join(fallback.dir, 'DECODED.BIN'));
  check(got.name === 'DECODED.BIN' && got.bytes.equals(expected),
    `REFUSED.QVN: offered as DECODED.BIN (${got.name}), bytes equal the native -o output`);
}

// A file that is not a QVN file.
async function notQvnCase() {
  const nat = runNative([], 'NOTES.TXT');
  await load();
  await choose('NOTES.TXT');
  await waitOpened();
  await screenshot('not-qvn');
  const messages = await text('#messages');
  check(messages === nat.stderr && nat.status === 1,
    `NOTES.TXT: the message as the native one: ${messages}---${nat.stderr}`);
  check(!(await visible('#download')) && !(await visible('#header')), 'NOTES.TXT: nothing to extract or download');
}

// Cancel in the middle: clicked by the page's own progress update at 10 %,
// so that the decoding is certain to be under way and not yet done.
async function cancelCase() {
  await load();
  await choose('BIG.QVN');
  await waitOpened();
  await page.evaluate(() => {
    const percent = document.getElementById('percent');
    const observer = new MutationObserver(() => {
      if (percent.textContent === 'Working... 10%') {
        observer.disconnect();
        window.qvnCancelledAt = document.getElementById('progress').value;
        document.getElementById('cancel').click();
      }
    });
    observer.observe(percent, { childList: true, characterData: true, subtree: true });
  });
  await page.click('#extract');
  await page.waitForFunction(() => window.qvnCancelledAt !== undefined, { timeout: 120000 });
  await screenshot('cancelled');
  check((await text('#outcome')) === 'Cancelled: nothing was kept.' && !(await visible('#download')),
    'Cancel: the page says so and offers nothing');
  // Nothing of the stopped worker comes after: the next extraction's result
  // is the only one shown from here on, whenever the stopped one would
  // have ended.
  await page.evaluate(() => {
    window.qvnShown = [];
    const messages = document.getElementById('messages');
    new MutationObserver(() => { if (messages.textContent) window.qvnShown.push(messages.textContent); })
      .observe(messages, { childList: true, characterData: true, subtree: true });
  });
  await choose('SAMPLE.QVN');
  await waitOpened();
  await page.click('#extract');
  await page.waitForFunction(() => window.qvnShown.some((t) => t.includes('SAMPLE.QVN')), { timeout: 120000 });
  const shown = await page.evaluate(() => window.qvnShown);
  check(shown.length === 1 && (await text('#outcome')) === 'Done.',
    `Cancel: the next extraction works, and nothing else is shown (${JSON.stringify(shown)})`);
}

// The page at a phone's width and at 200 % zoom.
async function layoutCase() {
  await load();
  await choose('SAMPLE.QVN');
  await waitOpened();
  for (const [name, viewport] of [['phone', { width: 360, height: 740, deviceScaleFactor: 1 }],
    ['zoom-200', { width: 500, height: 450, deviceScaleFactor: 2 }]]) {
    await page.setViewport(viewport);
    await screenshot(name);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    check(!wide, `layout ${name}: no sideways scrolling`);
  }
  await page.setViewport({ width: 1000, height: 900 });
  // The keyboard alone: Tab reaches the file chooser, the modes and Extract.
  await load();
  const reached = [];
  for (let i = 0; i < 8; i += 1) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.name));
  }
  check(reached.includes('file'), `keyboard: Tab reaches the file chooser (${reached.join(' ')})`);
}

const cases = { sample: () => sampleCase(),
  file: () => sampleCase(`file://${path.join(pageDir, 'index.html')}`, 'file'), big: bigCase, damaged: damagedCase, refused: refusedCase,
  notqvn: notQvnCase, cancel: cancelCase, layout: layoutCase };

const only = args.only ? args.only.split(',') : Object.keys(cases);
try {
  for (const name of only) {
    try {
      await cases[name]();
    } catch (error) {
      check(false, `${name}: ${error.stack}`);
      await screenshot(`${name}-error`).catch(() => {});
    }
  }
} finally {
  await browser.close();
  server.close();
}
for (const figure of figures) console.log(figure);
console.log(failures.length === 0 ? 'test-web: every case passed' : `test-web: ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
