// KestrillSetup.exe under Wine: a silent install (/S) into this user's programs folder with its
// shortcut and its entry, the installed program (the helper beside it) opening a window that
// lists the chat already in the data folder, and the uninstaller removing the program while the
// chats and settings stay. Run by tests/windows/installer.sh.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { edgeStarts, env, launchBrowser, openWindow, startProgram, until } from './winapp_run.mjs';

const setup = env('KESTRILL_SETUP');        // KestrillSetup.exe
const profile = env('KESTRILL_WIN_PROFILE'); // the prefix's user folder, C:\users\NAME
const wine64 = env('WINE64');
const installed = join(profile, 'AppData', 'Local', 'Programs', 'Kestrill');
// The documents folder of the prefix's user (one of the test's own): what an uninstaller could
// wrongly remove.
const documents = env('KESTRILL_DOCUMENTS');
const data = join(documents, 'Kestrill');
const edgeLog = join(env('KESTRILL_WORK'), 'msedge-args.txt');
const kChat = '20260105093000.json';
let browser;

const run = (args) => new Promise((done) => {
  const child = spawn(wine64, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  child.once('exit', done);
});

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a silent install puts the program, the helper, the shortcut and the entry in place', async () => {
  // A user of an earlier copy: a saved chat and settings in the data folder already.
  mkdirSync(data, { recursive: true });
  const json = (value) => '\ufeff' + JSON.stringify(value, null, 4).replace(/\n/g, '\r\n');
  const message = (msgId, role, text) => ({ msgId, role, text, attached: '', mimetype: '' });
  writeFileSync(join(data, kChat), json([message('u1', 'user', '설치 전의 질문'), message('m1', 'model', '설치 전의 답')]));
  writeFileSync(join(data, 'ChatFileList.json'), json([{
    filename: 'Z:' + join(data, kChat).replace(/\//g, '\\'),
    title: '설치 전의 질문', lastModified: '20260105093000' }]));
  writeFileSync(join(data, 'Kestrill.Ini'), '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n');
  assert.equal(await run([setup, '/S']), 0);
  for (const file of ['kestrill.exe', 'kestrill-cli.exe', 'kestrill-broker32.exe', 'Uninstall.exe'])
    assert.ok(existsSync(join(installed, file)), file);
  assert.ok(existsSync(join(profile, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Kestrill.lnk')));
});

test('the installed program opens its window on the data folder as it was', async () => {
  const program = startProgram(join(installed, 'kestrill.exe'), { KESTRILL_FAKE_EDGE_LOG: 'Z:' + edgeLog });
  const [line] = await until(() => edgeStarts(edgeLog).length === 1 && edgeStarts(edgeLog), 'the installed program started Edge');
  const { page, context } = await openWindow(browser, line);
  try {
    assert.equal(await page.title(), '주식 챗봇 v0.5');
    await page.waitForFunction(() => [...document.querySelectorAll('#served-history li span')].some((e) => e.textContent === '설치 전의 질문'));
    await page.click('#served-history li span');
    await page.waitForFunction(() => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes('설치 전의 답')));
  } finally {
    await context.close();
  }
  assert.equal(await program.ended, 0);
});

test('the uninstaller removes the program and its shortcut, and keeps the chats and settings', async () => {
  const before = Object.fromEntries(readdirSync(data).map((n) => [n, readFileSync(join(data, n), 'utf8')]));
  await run([join(installed, 'Uninstall.exe'), '/S']);
  // The uninstaller runs on from a copy of itself: its work is done when the folder is gone.
  await until(() => !existsSync(installed), 'the program folder removed');
  assert.ok(!existsSync(join(profile, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Kestrill.lnk')));
  assert.equal(readFileSync(join(data, kChat), 'utf8'), before[kChat]);
  assert.ok(existsSync(join(data, 'Kestrill.Ini')));
  assert.ok(existsSync(join(data, 'ChatFileList.json')));
});
