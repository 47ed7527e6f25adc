// `kestrill --browser`: the program hands the browser its redirect file (the user's alone), never
// the address with its token; the page it leads to is the served window; and once the browser's
// last window has closed, the run ends as the window's close does.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { launch } from './harness.mjs';

const app = process.env.KESTRILL_APP;
let browser, home;

before(async () => {
  if (!app) return;
  browser = await launch();
  home = mkdtempSync(join(tmpdir(), 'kestrill-browser-'));
});

after(async () => {
  if (browser) await browser.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Waits for ACondition, looking again every 20 ms (the stand-in browser leaves no other sign).
async function until(condition, what, ms = 30000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out: ' + what);
    await delay(20);
  }
}

test('--browser opens the page through its redirect file and ends with the last window', { skip: !app }, async () => {
  const record = join(home, 'browser-arguments.txt');
  const standIn = join(home, 'stand-in-browser');
  // As xdg-open does: take the file, hand it on, end at once.
  writeFileSync(standIn, `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}.part' && mv '${record}.part' '${record}'\n`);
  chmodSync(standIn, 0o700);
  const env = { ...process.env, HOME: home, TMPDIR: home, BROWSER: standIn };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DOCUMENTS_DIR;
  const run = spawn(app, ['--browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  run.stdout.on('data', (c) => { output += c; });
  run.stderr.on('data', (c) => { output += c; });
  const exited = new Promise((done) => run.once('exit', (code) => done(code)));
  await until(() => existsSync(record), 'the stand-in browser was not started');

  const args = readFileSync(record, 'utf8').trimEnd().split('\n');
  assert.equal(args.length, 1, 'the browser is given one file: ' + args);
  const file = args[0];
  // The file and its folder are the user's alone; the token is in the file, not in the command.
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(dirname(file)).mode & 0o777, 0o700);
  const target = /url=(http:\/\/127\.0\.0\.1:\d+\/open\?t=([0-9a-f]+))/.exec(readFileSync(file, 'utf8'));
  assert.ok(target, 'the redirect file leads to the one-time address');
  const token = target[2];
  assert.equal(token.length, 64);
  assert.ok(!args.join(' ').includes(token));
  assert.ok(!readFileSync(`/proc/${run.pid}/cmdline`, 'utf8').includes(token));
  assert.ok(!output.includes(token), 'the token is never printed');

  // What the stand-in was asked to open: the served window, connected to the engine.
  const page = await browser.newPage();
  await page.goto('file://' + file);
  await page.waitForFunction(() => {
    const send = document.getElementById('served-send');
    return send && !send.disabled && location.pathname === '/';
  });
  assert.equal(await page.title(), '주식 챗봇 v0.5');
  assert.ok(!page.url().includes(token));
  // A reload closes the socket and opens another one at once: the run goes on.
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('served-send').disabled);
  assert.equal(run.exitCode, null);

  await page.close();
  assert.equal(await exited, 0, output);
  assert.ok(!existsSync(dirname(file)), 'the redirect file goes with the run');
});
