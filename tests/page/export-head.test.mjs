// An exported chat starts with its title, its date and the models that answered it, and each
// answer keeps its line (model, tokens), with scripts on and off alike.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';

const title = '삼성전자 <실적> 정리';
const facts = '2027-01-05 09:30 · 모델: ChatGPT gpt-test, Claude claude-sonnet-4-6';
const lines = ['ChatGPT · gpt-test · 입력 1,200 / 출력 34 토큰',
               'Claude · claude-sonnet-4-6 · 도구 2회 · 8.5초 · 입력 5,000 / 출력 700 토큰'];

let browser, file;
before(async () => {
  browser = await launch();
  const home = mkdtempSync(join(tmpdir(), 'kestrill-export-'));
  const message = (msgId, role, text) => ({ msgId, role, text, attached: '', mimetype: '' });
  const chat = join(home, '20270105093000.json');
  writeFileSync(chat, JSON.stringify([
    message('U1', 'user', '첫 질문'), message('M1', 'model', '첫 답'),
    message('U2', 'user', '둘째 질문'), message('M2', 'assistant', '둘째 답'),
    message('U3', 'user', '셋째 질문'), message('M3', 'model', '셋째 답'),
  ]));
  // The side file the program keeps beside the chat.
  writeFileSync(join(home, '20270105093000.meta.json'), JSON.stringify({ version: 1, answers: {
    M1: { provider: 'ChatGPT', model: 'gpt-test', agent: false, inputTokens: 1200, outputTokens: 34 },
    M2: { provider: 'Claude', model: 'claude-sonnet-4-6', agent: true, toolCalls: 2, seconds: 8.5,
          inputTokens: 5000, outputTokens: 700 },
    M3: { provider: 'ChatGPT', model: 'gpt-test', agent: false, inputTokens: 1200, outputTokens: 34 },
  } }));
  file = join(home, 'chat.html');
  // Titled as the catalogue has it (a chat it does not list is titled by its first question).
  const data = join(home, 'Documents', 'Kestrill');
  execFileSync('mkdir', ['-p', data]);
  writeFileSync(join(data, 'ChatFileList.json'),
    JSON.stringify([{ filename: chat, title, lastModified: '20270105100000' }]));
  execFileSync(process.env.KESTRILL_CLI, ['--chat', chat, '--export', file],
    { env: { ...process.env, HOME: home, XDG_DOCUMENTS_DIR: '', XDG_CONFIG_HOME: join(home, '.config') }, stdio: 'pipe' });
});
after(async () => { await browser?.close(); });

for (const scripts of [true, false]) {
  test(`the export starts with the title, date and models, and keeps the answer lines (scripts ${scripts ? 'on' : 'off'})`, async () => {
    const context = await browser.newContext({ javaScriptEnabled: scripts });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto('file://' + file);
    if (scripts) await page.waitForFunction(() => !document.getElementById('export-static'));
    const head = page.locator('.export-head');
    assert.equal(await head.locator('h1').textContent(), title);
    assert.equal(await head.locator('.export-facts').textContent(), facts);
    assert.ok(await head.isVisible());
    // The head comes before every message.
    const first = await page.evaluate(() => {
      const all = [...document.body.querySelectorAll('.export-head, .msg-container')];
      return all[0].className;
    });
    assert.equal(first, 'export-head');
    const infos = await page.locator('.answer-info').allTextContents();
    assert.deepEqual(infos, [lines[0], lines[1], lines[0]]);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
