// Turns in the served window against a real `kestrill --serve` and a model on 127.0.0.1: a
// question that cannot go keeps its bubble and sends nothing, an edit made while the reply
// arrives keeps both, a stop keeps the part of the reply already shown (and saves it), an agent
// turn draws its chart, and closing during an agent turn saves the answer that arrives.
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
const kLate = '늦은 답';
const kClosing = '닫는 중에 온 답';
const shots = process.env.KESTRILL_SCREENSHOT_DIR;  // with it set, the chart turn is photographed
let browser, model, serve, home, data, page;
const requests = [];
const open = [];  // streams held open until the run ends

function listen(server) {
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server.address().port)));
}

function answer(res, stream, message, finish) {
  if (stream) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    const delta = message.tool_calls
      ? { tool_calls: message.tool_calls.map((c, index) => ({ index, ...c })) } : message;
    res.end(`data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n` +
      `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: finish }] })}\n\ndata: [DONE]\n\n`);
  } else {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', ...message }, finish_reason: finish }] }));
  }
}

// The model: a chart for an agent's question, the answer once the tool has answered; a part of a
// reply held open for "부분"; late answers for "늦게" and "닫기 전".
function handle(body, res) {
  const request = JSON.parse(body);
  const stream = request.stream === true;
  const last = request.messages.at(-1);
  const asked = JSON.stringify(request.messages.filter((m) => m.role === 'user').at(-1)?.content ?? '');
  if (request.tools && last.role !== 'tool' && asked.includes('차트')) {
    const args = { chartTitle: '삼성전자 5일', timestamps: '[1769353200, 1769958000, 1770562800]',
      prices: '[61400, 56200, 57400]' };
    answer(res, stream, { content: null, tool_calls: [{ id: 'c1', type: 'function',
      function: { name: 'draw_stock_chart', arguments: JSON.stringify(args) } }] }, 'tool_calls');
  } else if (request.tools && last.role === 'tool') {
    answer(res, stream, { content: '차트를 그렸습니다.' }, 'stop');
  } else if (asked.includes('부분')) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: '삼성전자는' } }] })}\n\n`);
    open.push(res);
  } else if (asked.includes('늦게')) {
    setTimeout(() => answer(res, stream, { content: kLate }, 'stop'), 1500);
  } else if (asked.includes('닫기 전')) {
    setTimeout(() => answer(res, stream, { content: kClosing }, 'stop'), 400);
  } else {
    answer(res, stream, { content: kAnswer }, 'stop');
  }
}

const chatFiles = () => readdirSync(data).filter((n) => n.endsWith('.json') &&
  n !== 'ChatFileList.json' && !n.endsWith('.meta.json'));
const readChat = (name) => JSON.parse(readFileSync(join(data, name), 'utf8').replace(/^\uFEFF/, ''));
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
async function until(condition, what) {
  for (let i = 0; i < 1000 && !condition(); ++i) await new Promise((done) => setTimeout(done, 10));
  assert.ok(condition(), what);
}
async function idle() {
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
}
// A new chat is ready once the page has its fresh page (the bubbles gone): a question sent before
// would reach the engine ahead of the page's word that it is loaded.
async function newChat() {
  await page.click('#served-new');
  await page.waitForFunction(() => document.querySelectorAll('.msg').length === 0);
  await idle();
}

before(async () => {
  if (!app) return;
  browser = await launch();
  model = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => { requests.push(body); handle(body, res); });
  });
  const modelPort = await listen(model);
  home = mkdtempSync(join(tmpdir(), 'kestrill-turns-'));
  data = join(home, 'Documents', 'Kestrill');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'Kestrill.Ini'),
    '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\nStream=1\r\n');
  const env = { ...process.env, HOME: home, TMPDIR: home, KESTRILL_OPENAI_URL: `http://127.0.0.1:${modelPort}` };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DOCUMENTS_DIR;
  serve = spawn(app, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((done, fail) => {
    let out = '';
    serve.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) done(out.split('\n')[0].trim());
    });
    serve.on('exit', (code) => fail(new Error('kestrill --serve ended: ' + code)));
  });
  const context = await browser.newContext({ viewport: { width: 1105, height: 660 } });
  context.setDefaultTimeout(10000);
  page = await context.newPage();
  await page.goto(address);
  await idle();
});

after(async () => {
  await browser?.close();
  if (serve && serve.exitCode === null) {
    serve.kill('SIGTERM');
    await new Promise((done) => serve.once('exit', done));
  }
  open.splice(0).forEach((res) => res.destroy());
  model?.closeAllConnections();
  await new Promise((done) => (model ? model.close(done) : done()));
});

test('a question that cannot go keeps its bubble, sends nothing and leaves no loading mark', { skip: !app }, async () => {
  await page.selectOption('#served-provider', '2');  // Claude, without a key
  await page.fill('#served-prompt', 'hello');
  await page.press('#served-prompt', 'Enter');
  const dialog = page.locator('.served-dialog[data-kind="confirm"]');
  await dialog.waitFor();
  await dialog.locator('button:text-is("아니요")').click();
  await idle();
  assert.deepEqual(await texts('.user-msg'), ['hello']);
  assert.equal(await page.locator('#loading-wrap').count(), 0);
  assert.equal(requests.length, 0);
  await page.selectOption('#served-provider', '1');
  await newChat();
});

test('an edit made while the reply arrives keeps both the edit and the reply', { skip: !app }, async () => {
  await page.fill('#served-prompt', '늦게 답해 줘');
  await page.press('#served-prompt', 'Enter');
  await until(() => requests.length === 1, 'the question went');
  await page.waitForSelector('span[title="편집"]', { state: 'attached' });
  await page.$$eval('span[title="편집"]', (e) => e[0].click());
  await page.waitForSelector('.served-dialog[data-kind="editText"]');
  // The reply lands under the open editor.
  await page.waitForFunction((a) => document.body.textContent.includes(a), kLate);
  await page.fill('#memoText', '고친 질문');
  await page.click('.served-editor button[data-name="btnOK"]');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  await page.waitForFunction(() => document.querySelector('.user-msg')?.textContent === '고친 질문');
  assert.deepEqual(await texts('.user-msg'), ['고친 질문']);
  assert.equal((await texts('.ai-msg')).filter((t) => t.includes(kLate)).length, 1);
  await until(() => chatFiles().some((n) => {
    const chat = readChat(n);
    return chat.length === 2 && chat[0].text === '고친 질문' && chat[1].text === kLate;
  }), 'the chat file holds the edit and the reply');
  await newChat();
});

test('stop keeps the part of the reply already shown, and saves it', { skip: !app }, async () => {
  const before = new Set(chatFiles());
  await page.fill('#served-prompt', '부분만 답해 줘');
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction(() => document.body.textContent.includes('삼성전자는'));
  await page.click('#served-stop');
  await page.waitForFunction(() => document.body.textContent.includes('중지되었습니다.'));
  await idle();
  assert.equal((await texts('.ai-msg')).some((t) => t.includes('삼성전자는')), true);
  assert.equal(await page.locator('#live-reply').count(), 0);
  await until(() => chatFiles().some((n) => !before.has(n) && readChat(n)[1]?.text === '삼성전자는'),
    'the part shown is saved as the answer');
  await newChat();
});

test('an agent turn draws its chart, the tool line says it is done, and the answer follows', { skip: !app }, async () => {
  await page.selectOption('#served-mode', '1');
  await page.fill('#served-prompt', '차트 보여줘');
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction(() => document.body.textContent.includes('차트를 그렸습니다.'));
  await idle();
  await page.waitForFunction(() => document.querySelectorAll('.chart-container canvas').length === 1);
  assert.equal(await page.textContent('.chart-container strong'), '삼성전자 5일');
  assert.equal(await page.evaluate(() =>
    Chart.getChart(document.querySelector('.chart-container canvas')).data.datasets[0].data.length), 3);
  await page.waitForFunction(() => [...document.querySelectorAll('.status-msg')].some((m) => m.textContent.includes('완료')));
  assert.equal(await page.locator('#loading-wrap').count(), 0);
  if (shots) await page.screenshot({ path: join(shots, 'served-agent-chart.png') });
  await newChat();
});

test('closing during an agent turn saves the answer that arrives', { skip: !app }, async () => {
  const before = new Set(chatFiles());
  const sent = requests.length;
  await page.fill('#served-prompt', '닫기 전 질문');
  await page.press('#served-prompt', 'Enter');
  await until(() => requests.length === sent + 1, 'the question went');
  const exited = new Promise((done) => serve.once('exit', done));
  serve.kill('SIGTERM');
  assert.equal(await exited, 0);
  const added = chatFiles().filter((n) => !before.has(n));
  assert.equal(added.length, 1);
  const chat = readChat(added[0]);
  assert.deepEqual(chat.map((m) => m.text), ['닫기 전 질문', kClosing]);
});
