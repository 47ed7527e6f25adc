// The served window's own controls in Chromium, against a real `kestrill --serve` and a model on
// 127.0.0.1: the top bar and its selectors (kept in the settings file), the input box and the
// send and stop buttons, the status line, the history sidebar with its menu, and the dialogs as
// modal page dialogs answered over the socket, also with a second window open.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';
import { app, kHoldWord, startServe } from './served_run.mjs';

const kAnswer = '현대차 주가는 20만 원입니다.';
let browser, run, context, page;

// A page behind another tab gets no animation frames: its waits poll on a timer instead.
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const sidebar = () => page.$$eval('#served-history li', (els) => els.map((e) => ({
  title: e.querySelector('span').textContent, selected: e.classList.contains('selected'),
})));
const chatFiles = () => readdirSync(run.data).filter((n) => /^\d{14}(-\d+)?\.json$/.test(n)).sort();
// The engine writes chats off the UI thread: a check of the disk waits for the files to settle.
async function until(check) {
  for (let i = 0; !check(); ++i) {
    if (i > 500) assert.fail('the files never got there: ' + readdirSync(run.data).join(' '));
    await new Promise((done) => setTimeout(done, 10));
  }
}

async function ask(prompt) {
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  const before = (await texts('.ai-msg')).length;
  await page.fill('#served-prompt', prompt);
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.ai-msg').length > n, before);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
}

async function menuCommand(title, command) {
  await page.hover(`#served-history li:has(span:text-is("${title}"))`);
  await page.click(`#served-history li:has(span:text-is("${title}")) button`);
  await page.click(`.served-menu button[data-command="${command}"]`);
}

before(async () => {
  if (!app) return;
  browser = await launch();
  run = await startServe({
    ini: '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n', answer: kAnswer,
  });
  context = await browser.newContext({ viewport: { width: 1105, height: 660 } });
  context.setDefaultTimeout(10000);
  page = await context.newPage();
  await page.goto(run.address);
  await page.waitForURL(`http://127.0.0.1:${run.port}/`);
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

test('the top bar, the selectors as the settings file has them, and the input box', { skip: !app }, async () => {
  assert.equal(await page.title(), '주식 챗봇 v0.5');
  assert.equal(await page.textContent('#served-name'), 'Kestrill');
  assert.deepEqual(await texts('#served-mode option'), ['챗봇', 'AI 에이전트']);
  assert.deepEqual(await texts('#served-provider option'), ['Gemini', 'ChatGPT', 'Claude', 'DeepSeek', 'Ollama']);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  assert.equal(await page.$eval('#served-provider', (e) => e.selectedIndex), 1);
  assert.equal(await page.$eval('#served-mode', (e) => e.selectedIndex), 0);
  assert.equal(await page.textContent('#served-send'), '전송');
  assert.equal(await page.getAttribute('#served-send', 'title'), '[실행: Enter] , [프롬프트 추가: Shift+Enter, Ctrl+Enter]');
  assert.equal(await page.getAttribute('#served-prompt', 'placeholder'), '질문을 입력하세요 · Shift+Enter 줄바꿈');
  assert.equal(await page.getAttribute('#served-attach-button', 'title'), '이미지 또는 파일 첨부');
  assert.equal(await page.$eval('#served-stop', (e) => e.disabled), true);

  // Shift+Return and Ctrl+Return add a line and send nothing; Return sends both lines.
  await page.click('#served-prompt');
  await page.keyboard.type('현대차');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('주가는?');
  await page.keyboard.press('Control+Enter');
  assert.equal(await page.inputValue('#served-prompt'), '현대차\n주가는?\n');
  assert.equal(run.requests.length, 0);
  await page.keyboard.press('Enter');
  await page.waitForFunction((a) => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes(a)), kAnswer);
  assert.equal(run.requests.length, 1);
  assert.match(run.requests[0], /현대차\\n주가는\?/);
  assert.equal(await page.inputValue('#served-prompt'), '');
});

test('send and stop follow the engine while a turn runs', { skip: !app }, async () => {
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await page.fill('#served-prompt', `${kHoldWord} 알려 줘`);
  await page.click('#served-send');
  await page.waitForFunction(() => document.querySelector('#served-send').disabled &&
    !document.querySelector('#served-stop').disabled);
  // Return while the turn runs sends nothing more.
  await page.fill('#served-prompt', '두 번째');
  await page.press('#served-prompt', 'Enter');
  await page.click('#served-stop');
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled &&
    document.querySelector('#served-stop').disabled);
  assert.equal(run.requests.length, 2);
  assert.equal(await page.inputValue('#served-prompt'), '두 번째');
});

test('Ctrl+S shows the status line and the saved chat in the sidebar', { skip: !app }, async () => {
  await page.fill('#served-prompt', '');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => /^저장했습니다: \d{14}(-\d+)?\.json$/.test(document.querySelector('#served-status').textContent));
  await until(() => chatFiles().length === 1);
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 1);
  const [item] = await sidebar();
  assert.match(item.title, /현대차/);
});

test('the sidebar: newest first, opening by click, rename, delete with its question', { skip: !app }, async () => {
  const first = (await sidebar())[0].title;
  await page.click('#served-new');
  await page.waitForFunction(() => document.querySelectorAll('.ai-msg, .user-msg').length === 0);
  await ask('기아 주가는?');
  await page.click('#served-new');
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 2);
  let items = await sidebar();
  assert.equal(items[0].title, '기아 주가는?');
  assert.equal(items[1].title, first);
  await until(() => chatFiles().length === 2);

  // A click opens the older chat: it is replayed, selected, and its title is the title line's.
  await page.click(`#served-history li:has(span:text-is("${first}"))`);
  await page.waitForFunction(() => document.querySelector('#served-history li.selected'));
  items = await sidebar();
  assert.deepEqual(items.map((i) => i.selected), [false, true]);
  assert.equal(await page.textContent('#served-title'), first);
  await page.waitForFunction(() => document.querySelectorAll('.user-msg').length > 0);
  assert.match((await texts('.user-msg'))[0], /현대차/);

  // Rename through the text editor dialog: the item, the title line and the catalogue follow.
  await menuCommand(first, 'MenuItemEditClick');
  await page.waitForSelector('.served-dialog[data-kind="editLine"]');
  assert.equal(await page.inputValue('.served-dialog-text'), first);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'served-dialog-text');
  await page.fill('.served-dialog-text', '현대차 메모');
  await page.keyboard.press('Enter');  // a one-line editor takes Return as OK
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  await page.waitForFunction(() => document.querySelector('#served-title').textContent === '현대차 메모');
  assert.deepEqual((await sidebar()).map((i) => i.title), ['기아 주가는?', '현대차 메모']);
  await until(() => readFileSync(join(run.data, 'ChatFileList.json'), 'utf8').includes('현대차 메모'));

  // Re-run shows the first prompt to edit; cancel changes nothing and sends nothing.
  const asked = run.requests.length;
  await menuCommand('현대차 메모', 'MenuItemReRunClick');
  await page.waitForSelector('.served-dialog[data-kind="editText"]');
  assert.match(await page.inputValue('.served-dialog-text'), /현대차\n주가는\?/);
  // It says what confirming does.
  assert.match(await page.textContent('.served-dialog'),
    /확인하면 이 채팅이 이 질문으로 다시 시작되고, 지금까지의 대화는 저장된 파일에서 지워집니다\./);
  await page.click('.served-dialog button:text-is("취소")');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  assert.equal(run.requests.length, asked);

  // Delete asks first, No the default: Escape and Return on the focused button keep the chat.
  await menuCommand('기아 주가는?', 'MenuItemDeleteClick');
  await page.waitForSelector('.served-dialog[data-kind="confirm"]');
  assert.equal(await page.textContent('.served-dialog .text'), '다음 채팅 파일을 삭제하시겠습니까?\r\n[기아 주가는?]');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '아니요');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  await menuCommand('기아 주가는?', 'MenuItemDeleteClick');
  await page.waitForSelector('.served-dialog[data-kind="confirm"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  assert.equal((await sidebar()).length, 2);
  assert.equal(chatFiles().length, 2);
  await menuCommand('기아 주가는?', 'MenuItemDeleteClick');
  await page.click('.served-dialog button:text-is("예")');
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 1);
  await until(() => chatFiles().length === 1);
  assert.deepEqual((await sidebar()).map((i) => i.title), ['현대차 메모']);
});

test('dialogs are modal, keep the keys, and close in a second window when one answers', { skip: !app }, async () => {
  const second = await context.newPage();
  await second.goto(`http://127.0.0.1:${run.port}/`);
  await second.waitForFunction(() => document.querySelectorAll('#served-history li').length === 1, null, { polling: 20 });
  await page.bringToFront();

  // The alarm: Delete on the list with no chat selected, one OK button.
  await page.click('#served-new');
  await page.waitForFunction(() => !document.querySelector('#served-history li.selected'));
  await page.focus('#served-history');
  await page.keyboard.press('Delete');
  await page.waitForSelector('.served-dialog[data-kind="alarm"]');
  await second.waitForSelector('.served-dialog[data-kind="alarm"]');
  assert.equal(await page.textContent('.served-dialog .text'), '선택된 채팅 파일이 없습니다.');
  assert.deepEqual(await texts('.served-dialog button'), ['확인']);
  // The shade takes the pointer and Tab stays inside the dialog.
  assert.equal(await page.$eval('#served-shade', (e) => e.hidden), false);
  await page.mouse.click(600, 630);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('.served-dialog')), true);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  await second.waitForFunction(() => !document.querySelector('.served-dialog'), null, { polling: 20 });

  // A question in both windows; the second one answers (No), the first sees it go.
  await menuCommand('현대차 메모', 'MenuItemDeleteClick');
  await page.waitForSelector('.served-dialog[data-kind="confirm"]');
  await second.waitForSelector('.served-dialog[data-kind="confirm"]');
  await second.click('.served-dialog button:text-is("아니요")');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  assert.equal(await page.$eval('#served-shade', (e) => e.hidden), true);
  assert.equal(chatFiles().length, 1);
  await second.close();
});

test('the attachment chip: chosen, shown with its name in every window, removed', { skip: !app }, async () => {
  await page.setInputFiles('#served-attach',
    { name: '분기 보고서.txt', mimeType: 'text/plain', buffer: Buffer.from('매출 10조') });
  await page.waitForFunction(() => document.querySelector('#served-attachment-name')?.textContent === '📄 분기 보고서.txt');
  // A window that opens now shows the same chip.
  const second = await context.newPage();
  await second.goto(`http://127.0.0.1:${run.port}/`);
  await second.waitForFunction(() => document.querySelector('#served-attachment-name')?.textContent === '📄 분기 보고서.txt', null, { polling: 20 });
  await second.click('#served-attachment-remove');
  await page.waitForFunction(() => document.querySelector('#served-attachment').childElementCount === 0);
  await second.waitForFunction(() => document.querySelector('#served-attachment').childElementCount === 0, null, { polling: 20 });
  await second.close();
  // The question after the removal goes without the file.
  const asked = run.requests.length;
  await ask('첨부 없이 묻습니다');
  assert.equal(run.requests.length, asked + 1);
  assert.doesNotMatch(run.requests.at(-1), /매출 10조|분기 보고서/);
});

test('the selectors are kept in the settings file when the run ends', { skip: !app }, async () => {
  await page.selectOption('#served-provider', '2');
  await page.selectOption('#served-mode', '1');
  // A window's messages are handled in order: once the dialog after them is up (the delete
  // question, answered No by Escape), the engine has the new selections.
  await page.focus('#served-history');
  await page.keyboard.press('Delete');
  await page.waitForSelector('.served-dialog');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  assert.equal(await run.stop(), 0);
  const ini = readFileSync(join(run.data, 'Kestrill.Ini'), 'utf8');
  assert.match(ini, /Selected=2/);
  assert.match(ini, /Mode=1/);
  assert.ok(existsSync(join(run.data, 'ChatFileList.json')));
});
