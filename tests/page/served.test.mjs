// The window served by `kestrill --serve`, in Chromium: the page connects its socket, a prompt
// typed in the served page reaches the engine, and the answer of a model on 127.0.0.1 is drawn.
// A page of another 127.0.0.1 port, in the same browser, gets no socket and no upload through.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';

const app = process.env.KESTRILL_APP;
const kAnswer = '삼성전자 종가는 7만 원입니다.';

let browser, model, serve, address, port, foreign, home, served;
const modelRequests = [];

function listen(server) {
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server.address().port)));
}

before(async () => {
  if (!app) return;
  browser = await launch();
  model = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      modelRequests.push(body);
      const message = { role: 'assistant', content: kAnswer };
      if (/"stream"\s*:\s*true/.test(body)) {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.end(`data: ${JSON.stringify({ choices: [{ delta: message }] })}\n\ndata: [DONE]\n\n`);
      } else {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ choices: [{ message, finish_reason: 'stop' }] }));
      }
    });
  });
  const modelPort = await listen(model);
  home = mkdtempSync(join(tmpdir(), 'kestrill-served-'));
  const data = join(home, 'Documents', 'Kestrill');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'Kestrill.Ini'), '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n');
  const env = { ...process.env, HOME: home, TMPDIR: home, KESTRILL_OPENAI_URL: `http://127.0.0.1:${modelPort}` };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DOCUMENTS_DIR;
  serve = spawn(app, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  address = await new Promise((done, fail) => {
    let out = '';
    serve.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) done(out.split('\n')[0].trim());
    });
    serve.on('exit', (code) => fail(new Error('kestrill --serve ended: ' + code)));
  });
  port = Number(new URL(address).port);
  // Another page on this machine, in the same browser, as an attacker's local web server.
  foreign = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><title>other</title>');
  });
  foreign.port = await listen(foreign);
});

after(async () => {
  await browser?.close();
  if (serve && serve.exitCode === null) {
    serve.kill('SIGTERM');
    await new Promise((done) => serve.once('exit', done));
  }
  await new Promise((done) => (model ? model.close(done) : done()));
  await new Promise((done) => (foreign ? foreign.close(done) : done()));
});

test('a prompt sent from the served page is answered and drawn', { skip: !app }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  served = page;
  await page.goto(address);
  await page.waitForURL(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await page.fill('#served-prompt', '삼성전자 주가는?');
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction(
    (answer) => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes(answer)),
    kAnswer);
  const user = await page.$$eval('.user-msg', (els) => els.map((e) => e.textContent));
  assert.deepEqual(user, ['삼성전자 주가는?']);
  assert.equal(modelRequests.length, 1);
  assert.match(modelRequests[0], /삼성전자 주가는\?/);
  // A file chosen in the page goes up to the engine, which shows it attached.
  await page.setInputFiles('#served-attach',
    { name: '메모.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await page.waitForFunction(() => document.querySelector('#served-attachment').textContent.includes('메모.txt'));
  const uploadFolder = readdirSync(home).find((n) => n.startsWith('kestrill-uploads-'));
  const uploaded = readdirSync(join(home, uploadFolder));
  assert.equal(uploaded.length, 1);
  assert.deepEqual(readdirSync(join(home, uploadFolder, uploaded[0])), ['메모.txt']);
  // The token is spent: the address printed does not open a second session.
  const again = await (await browser.newContext()).newPage();
  const response = await again.goto(address);
  assert.equal(response.status(), 403);

  // From another port of 127.0.0.1 in the same browser (the cookie goes along): no socket, no
  // upload, and the engine heard nothing.
  const other = await context.newPage();
  await other.goto(`http://127.0.0.1:${foreign.port}/`);
  const attempt = await other.evaluate(async (target) => {
    const socket = await new Promise((done) => {
      const ws = new WebSocket(`ws://127.0.0.1:${target}/ws`);
      ws.onopen = () => { ws.send(JSON.stringify({ v: 1, type: 'btnSendClick', id: 1, prompt: 'x' })); done('open'); };
      ws.onerror = () => done('refused');
    });
    let upload;
    try {
      const r = await fetch(`http://127.0.0.1:${target}/upload?name=a.txt`,
        { method: 'POST', body: 'hello', credentials: 'include', mode: 'no-cors' });
      upload = r.type;
    } catch (e) {
      upload = 'refused';
    }
    return { socket, upload };
  }, port);
  assert.equal(attempt.socket, 'refused');
  // The foreign page's upload wrote nothing: the one file is the page's own.
  assert.deepEqual(readdirSync(join(home, uploadFolder)), uploaded);
  assert.equal(modelRequests.length, 1);
  await other.close();
});

test('SIGTERM closes the served run as the window closes: the chat is saved', { skip: !app }, async () => {
  // The question's delete link asks first; the run ends while it asks, which answers No.
  await served.evaluate(() => document.querySelector('.user-wrap .action-menu span[title="삭제"]').click());
  await served.waitForSelector('.served-dialog[data-kind="confirm"]');
  assert.match(await served.textContent('.served-dialog'), /이 메시지를 대화 기록에서 삭제하시겠습니까\?/);
  serve.kill('SIGTERM');
  const code = await new Promise((done) => serve.once('exit', done));
  assert.equal(code, 0);
  const folder = join(home, 'Documents', 'Kestrill');
  const files = readdirSync(folder).filter((n) => /^\d{14}\.json$/.test(n));
  assert.equal(files.length, 1);
  const saved = readFileSync(join(folder, files[0]), 'utf8');
  assert.ok(saved.includes(kAnswer));
  assert.ok(saved.includes('삼성전자 주가는?'));
  // The run's uploads folder goes with it.
  assert.deepEqual(readdirSync(home).filter((n) => n.startsWith('kestrill-uploads-')), []);
});
