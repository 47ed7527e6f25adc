// Shared by the Wine runs of kestrill.exe: starting it with a data folder and a model of the
// test's choosing, waiting for what the stand-in msedge.exe recorded, and opening that window in
// Linux Chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

export const env = (name) => {
  if (!process.env[name]) throw new Error(`run through tests/windows/winapp.sh: ${name} is needed`);
  return process.env[name];
};
const prefix = env('WINEPREFIX');
const wine64 = env('WINE64');
const { chromium } = createRequire(join(env('KESTRILL_PAGE_DIR'), 'package.json'))('playwright-core');

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
}

// Waits for check() to hold, polling; fails naming what after within milliseconds.
export async function until(check, what, within = 60000) {
  const end = Date.now() + within;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail('timed out: ' + what);
    await new Promise((done) => setTimeout(done, 50));
  }
}

// The starts of the stand-in msedge.exe, one command line each.
export const edgeStarts = (log) => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);

// One start of the Windows program exe (a Linux path) with extra environment; the process has
// `ended`, its exit code.
export function startProgram(exe, extraEnv) {
  const child = spawn(wine64, [exe], { env: { ...process.env, ...extraEnv }, stdio: ['ignore', 'ignore', 'inherit'] });
  child.ended = new Promise((done) => child.once('exit', (code) => done(code)));
  return child;
}

// The file the stand-in was asked to open, as a Linux path: drive letters through the prefix's
// dosdevices (Z: is the root).
export function redirectOf(line) {
  const url = line.match(/"?--app=(file:\/\/\/[^" ]+)"?/)[1];
  const [, drive, rest] = decodeURIComponent(url.slice('file:///'.length)).match(/^([A-Za-z]):(.*)$/);
  return drive.toLowerCase() === 'z' ? rest : join(prefix, 'dosdevices', drive.toLowerCase() + ':', rest);
}

// Opens the window the stand-in was started for, in a browser context of its own (a new
// window must not lean on an earlier window's cookie): { page, context, address, port }.
export async function openWindow(browser, line) {
  assert.doesNotMatch(line, /open\?t=|[0-9a-f]{64}/, 'the token is on no command line');
  const file = redirectOf(line);
  const address = readFileSync(file, 'utf8').match(/url=(http:\/\/127\.0\.0\.1:\d+\/open\?t=[0-9a-f]{64})/)[1];
  const port = Number(new URL(address).port);
  const context = await browser.newContext({ viewport: { width: 1105, height: 660 } });
  context.setDefaultTimeout(60000);
  const page = await context.newPage();
  await page.goto('file://' + file);
  await page.waitForURL(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  return { page, context, address, port };
}

// The same window as Edge shows it: Linux Chromium in app mode (no browser chrome) on the page
// the stand-in was given, with a profile of its own; needs a display (xvfb-run).
export async function openAppWindow(line, profileDir) {
  assert.doesNotMatch(line, /open\?t=|[0-9a-f]{64}/, 'the token is on no command line');
  const file = redirectOf(line);
  const address = readFileSync(file, 'utf8').match(/url=(http:\/\/127\.0\.0\.1:\d+\/open\?t=[0-9a-f]{64})/)[1];
  const port = Number(new URL(address).port);
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: false, viewport: null,
        // --test-type: no bar about --no-sandbox (which root needs) across the window.
    args: ['--no-sandbox', '--test-type', '--disable-gpu', '--no-first-run', '--app=file://' + file,
      '--window-size=1105,660'],
  });
  context.setDefaultTimeout(60000);
  const page = await until(() => context.pages().find((p) => p.url().startsWith(`http://127.0.0.1:${port}/`)),
    'the app window reached the program', 60000);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  return { page, context, address, port };
}

// A screenshot once the page has come to rest: no chart still animating (two looks at every
// canvas a while apart alike) and the latest message in view.
export async function restingScreenshot(page, path) {
  let before = null;
  await until(async () => {
    const now = await page.evaluate(() => [...document.querySelectorAll('canvas')].map((c) => c.toDataURL()).join('|'));
    const same = now === before;
    before = now;
    if (!same) await new Promise((done) => setTimeout(done, 200));
    return same;
  }, 'the page at rest', 20000);
  await page.screenshot({ path });
}
