// kestrill.exe under Wine, driven from Linux: the stand-in msedge.exe records how the program
// starts Edge, Linux Chromium opens that address, and the window is used as a user would: the
// first start, a chatbot turn and an agent turn (a chart, and the broker's price through the
// 32-bit helper's stand-in) against a model on 127.0.0.1, a second start opening a second
// window, the server's refusals, the close after the last window, and the saved chat reopened
// after a new start. Run by tests/windows/winapp.sh, which makes the prefix ready.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { edgeStarts as startsIn, env, launchBrowser, openAppWindow, openWindow as open, restingScreenshot, startProgram, until } from './winapp_run.mjs';

const exe = env('KESTRILL_WIN_APP');  // kestrill.exe, staged with the broker helper beside it
const shots = process.env.KESTRILL_SCREENSHOT_DIR;

const home = mkdtempSync(join(tmpdir(), 'kestrill-test-winapp-'));
const data = join(home, '문서', 'Kestrill');
const edgeLog = join(home, 'msedge-args.txt');
mkdirSync(data, { recursive: true });
writeFileSync(join(data, 'Kestrill.Ini'),
  '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\nOpenAIModel=gpt-test\r\n[Bot]\r\nMode=0\r\n[Tools]\r\nUseDaishin=1\r\n');

// The model: a chatbot answer names the question; an agent turn first asks for the broker's
// price and a chart, then answers with what the tools gave.
const requests = [];
const model = createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    requests.push(body);
    const json = JSON.parse(body);
    const messages = json.messages || [];
    const user = [...messages].reverse().find((m) => m.role === 'user');
    const question = typeof user?.content === 'string' ? user.content
      : (user?.content || []).map((p) => p.text || '').join('');
    const results = messages.filter((m) => m.role === 'tool').map((m) => String(m.content));
    let message;
    if (json.tools && results.length === 0) {
      message = { role: 'assistant', content: null, tool_calls: [
        { id: 'c1', type: 'function', function: { name: 'get_daishin_price', arguments: '{"stock_code":"005930"}' } },
        { id: 'c2', type: 'function', function: { name: 'draw_stock_chart',
          arguments: JSON.stringify({ chartTitle: '삼성전자', timestamps: '[1769353200, 1769958000, 1770562800]', prices: '[80500, 80100, 80900]' }) } }] };
    } else {
      message = { role: 'assistant', content: `답: ${question}${results.length ? ' | 도구: ' + results.join(' / ') : ''}` };
    }
    const finish = message.tool_calls ? 'tool_calls' : 'stop';
    if (json.stream) {
      const delta = { ...message };
      if (delta.tool_calls) delta.tool_calls = delta.tool_calls.map((c, index) => ({ ...c, index }));
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end(`data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n` +
        `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: finish }] })}\n\ndata: [DONE]\n\n`);
    } else {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message, finish_reason: finish }] }));
    }
  });
});

let browser, modelPort, program, port;
const windows = [];

const edgeStarts = () => startsIn(edgeLog);

function start() {
  return startProgram(exe, {
    KESTRILL_DOCUMENTS_DIR: 'Z:' + join(home, '문서'),
    KESTRILL_OPENAI_URL: `http://127.0.0.1:${modelPort}`, KESTRILL_FAKE_EDGE_LOG: 'Z:' + edgeLog,
  });
}

// With screenshots asked for, the first window is an app-mode window on a display, as Edge
// would show it.
async function openWindow(line, appMode = false) {
  const opened = appMode ? await openAppWindow(line, mkdtempSync(join(home, 'chromium-app-'))) : await open(browser, line);
  port = opened.port;
  windows.push(opened.page);
  return opened;
}

async function ask(page, prompt, answer) {
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await page.fill('#served-prompt', prompt);
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction((a) => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes(a)), answer);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
}

const chatFiles = () => readdirSync(data).filter((n) => /^\d{14}(-\d+)?\.json$/.test(n));

async function closeAllAndWait() {
  for (const page of windows.splice(0)) await page.context().close();
  let timer;
  const code = await Promise.race([program.ended, new Promise((done) => { timer = setTimeout(() => done('running'), 60000); })]);
  clearTimeout(timer);
  assert.equal(code, 0, 'the program ends after its last window has closed');
}

before(async () => {
  modelPort = await new Promise((done) => model.listen(0, '127.0.0.1', () => done(model.address().port)));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null) program.kill();
  model.closeAllConnections();
  model.close();
  if (!process.env.KEEP_WORK) rmSync(home, { recursive: true, force: true });
});

let first;
test('the first start opens Edge in app mode on a redirect page, with a profile of its own', async () => {
  program = start();
  const [line] = await until(() => edgeStarts().length === 1 && edgeStarts(), 'the stand-in msedge.exe started');
  assert.match(line, /"?--app=file:\/\/\/C:\/users\/[^/]+\/(AppData\/Local\/)?Temp\/kestrill-open-[0-9a-f]+\/open\.html"? /);
  assert.match(line, /--user-data-dir=C:\\users\\[^\\]+\\AppData\\Local\\Kestrill\\EdgeProfile/);
  assert.match(line, / --no-first-run --no-default-browser-check$/);
  first = await openWindow(line, Boolean(shots));
  const page = first.page;
  assert.equal(await page.title(), '주식 챗봇 v0.5');
  assert.equal(await page.$eval('#served-provider', (e) => e.selectedIndex), 1);
  assert.equal(await page.$eval('#served-mode', (e) => e.selectedIndex), 0);
  assert.equal(await page.$$eval('#served-history li', (l) => l.length), 0);
  if (shots) await restingScreenshot(page, join(shots, 'windows-first-start.png'));
});

test('a chatbot turn and an agent turn with a chart and the broker price through the helper', async () => {
  const page = first.page;
  await ask(page, '삼성전자 주가는?', '답: 삼성전자 주가는?');
  await page.selectOption('#served-mode', { index: 1 });
  await ask(page, '삼성전자 차트와 현재가', '현재가: 80900원, 전일대비: 1200원');
  await page.waitForSelector('.chart-container canvas');
  const agent = requests.map((r) => JSON.parse(r)).filter((r) => r.tools);
  assert.ok(agent.length >= 2, 'the agent turn asked the model twice');
  assert.ok(agent[0].tools.some((t) => t.function?.name === 'get_daishin_price'), 'the broker tools are offered');
  if (shots) {
    await restingScreenshot(page, join(shots, 'windows-agent-turn.png'));
    // The whole screen: the app window as it stands, without browser chrome.
    execFileSync('import', ['-window', 'root', join(shots, 'windows-screen.png')]);
  }
});

test('a second start opens one more window onto the running program and ends', async () => {
  const second = start();
  assert.equal(await second.ended, 0);
  const lines = await until(() => edgeStarts().length === 2 && edgeStarts(), 'a second window asked for');
  const { page, address } = await openWindow(lines[1]);
  assert.notEqual(address, first.address, 'each window has a token of its own');
  // The same chat in both: drawn for the new window from the engine.
  await page.waitForFunction(() => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes('80900원')));
  assert.equal(program.exitCode, null, 'the first program still runs');
});

test('the server refuses what is not its own window (driven from Linux over 127.0.0.1)', async () => {
  const before = chatFiles().join(' ');
  const ini = readFileSync(join(data, 'Kestrill.Ini'), 'utf8');
  const cookies = await first.context.cookies(`http://127.0.0.1:${port}`);
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join('; ');
  assert.ok(cookie, 'the window holds its session cookie');
  const origin = `http://127.0.0.1:${port}`;
  // Raw HTTP, so that every header is the attacker's choice; the status line is the answer.
  const raw = (head, body = '') => new Promise((done, fail) => {
    const socket = connect(port, '127.0.0.1');
    let got = '';
    socket.on('data', (c) => { got += c; if (got.includes('\r\n')) { socket.destroy(); done(got.split('\r\n')[0]); } });
    socket.on('error', (e) => (got ? done(got.split('\r\n')[0]) : fail(e)));
    socket.on('close', () => done(got.split('\r\n')[0] || 'closed'));
    socket.write(head + '\r\n\r\n' + body);
  });
  const ws = 'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==';
  const cases = [
    ['no cookie', `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}`, /^HTTP\/1\.1 403/],
    ['the spent token', `GET ${new URL(first.address).pathname}${new URL(first.address).search} HTTP/1.1\r\nHost: 127.0.0.1:${port}`, /^HTTP\/1\.1 403/],
    ['a guessed token', `GET /open?t=${'0'.repeat(64)} HTTP/1.1\r\nHost: 127.0.0.1:${port}`, /^HTTP\/1\.1 403/],
    ['a foreign Host', `GET / HTTP/1.1\r\nHost: evil.example:${port}\r\nCookie: ${cookie}`, /^HTTP\/1\.1 421/],
    ['a socket from another port', `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nCookie: ${cookie}\r\nOrigin: http://127.0.0.1:${port + 1}\r\n${ws}`, /^HTTP\/1\.1 403/],
    ['a socket without a cookie', `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${origin}\r\n${ws}`, /^HTTP\/1\.1 403/],
    ['an upload from another port', `POST /upload?name=a.txt HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nCookie: ${cookie}\r\nOrigin: http://localhost:${port + 1}\r\nContent-Length: 5`, /^HTTP\/1\.1 403/],
    ['oversized headers', `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nCookie: ${cookie}\r\nX-Filler: ${'a'.repeat(64 * 1024)}`, /^HTTP\/1\.1 431|^closed$/],
  ];
  for (const [name, head, expected] of cases) {
    const body = head.startsWith('POST') ? 'hello' : '';
    assert.match(await raw(head, body), expected, name);
  }
  // Nothing changed: no chat written, no setting, and the model heard nothing more.
  const asked = requests.length;
  assert.equal(chatFiles().join(' '), before);
  assert.equal(readFileSync(join(data, 'Kestrill.Ini'), 'utf8'), ini);
  assert.equal(requests.length, asked);
});

test('closing the last window ends the program a few seconds later, the chat saved', async () => {
  await closeAllAndWait();
  const files = chatFiles();
  assert.equal(files.length, 1);
  const saved = readFileSync(join(data, files[0]), 'utf8');
  assert.match(saved, /삼성전자 주가는\?/);
  assert.match(saved, /현재가: 80900원/);
  // The selectors as they were left.
  assert.match(readFileSync(join(data, 'Kestrill.Ini'), 'utf8'), /Mode=1/);
});

test('after a new start the saved chat is in the sidebar and opens', async () => {
  program = start();
  const lines = await until(() => edgeStarts().length === 3 && edgeStarts(), 'the third start opened a window');
  const { page } = await openWindow(lines[2], Boolean(shots));
  assert.equal(await page.$eval('#served-mode', (e) => e.selectedIndex), 1);
  await page.waitForSelector('#served-history li');
  await page.click('#served-history li span');
  await page.waitForFunction(() => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes('답: 삼성전자 주가는?')));
  await page.waitForFunction(() => [...document.querySelectorAll('.user-msg')].some((e) => e.textContent.includes('삼성전자 차트와 현재가')));
  if (shots) await restingScreenshot(page, join(shots, 'windows-reopened.png'));
  await closeAllAndWait();
});

test('a data folder that cannot be written is said in a message box and the log, and nothing starts', async () => {
  // The documents folder is a file: no data folder can be made in it.
  const blocked = join(home, 'not-a-folder');
  writeFileSync(blocked, '');
  const log = join(env('KESTRILL_WIN_PROFILE'), 'AppData', 'Local', 'Kestrill', 'Kestrill.log');
  const before = existsSync(log) ? readFileSync(log, 'utf8') : '';
  const starts = edgeStarts().length;
  const child = startProgram(exe, { KESTRILL_DOCUMENTS_DIR: 'Z:' + blocked, KESTRILL_FAKE_EDGE_LOG: 'Z:' + edgeLog });
  assert.equal(await child.ended, 1);
  const added = readFileSync(log, 'utf8').slice(before.length);
  assert.match(added, /데이터 폴더에 쓸 수 없어 Kestrill을 시작하지 못했습니다: .*not-a-folder/);
  assert.equal(edgeStarts().length, starts, 'no window was opened');
});
