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
    stdout: Buffer.from(run.stdout, 'latin1').toString('utf8'), seconds };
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
const visible = (selector) => page.$eval(selector, (e) => !e.hidden && !e.closest('[hidden]'));

async function load() {
  await page.goto(base);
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

// SAMPLE.QVN: the name shown, the bytes downloaded under it.
async function sampleCase() {
  const listed = runNative(['-l'], 'SAMPLE.QVN').stdout.trim().split('\t');
  const nat = runNative([], 'SAMPLE.QVN');
  const expected = fs.readFileSync(path.join(nat.dir, 'CAFé.TXT'));
  await load();
  await screenshot('start');
  await choose('SAMPLE.QVN');
  await waitOpened();
  await screenshot('sample-question');
  const question = await text('#question');
  check(question.includes("'CAFé.TXT'") && question.includes(`${listed[0]} bytes`),
    `SAMPLE.QVN: the question shows 'CAFé.TXT' of ${listed[0]} bytes: ${question}`);
  check(listed[1] === 'CAFé.TXT', `SAMPLE.QVN: the native listing names CAFé.TXT (${listed[1]})`);
  await extract();
  await screenshot('sample-done');
  const got = await download();
  check(got.name === 'CAFé.TXT', `SAMPLE.QVN: offered as CAFé.TXT (${got.name})`);
  check(sha256(got.bytes) === sha256(expected),
    `SAMPLE.QVN: SHA-256 of the download ${sha256(got.bytes)} = native ${sha256(expected)}`);
}

const cases = { sample: sampleCase };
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
console.log(failures.length === 0 ? 'test-web: every case passed' : `test-web: ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
