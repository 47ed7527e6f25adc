// The rest of the served window's frame in Chromium, against a real `kestrill --serve` and a
// model on 127.0.0.1: the logo menu and the sidebar switch, the splitter (its width kept in the
// settings file), a prompt file opened through the menu, the search box, a chat file handed to
// the desktop, the text size, links in answers, and the shortcuts the window has.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';
import { app, kHoldWord, startServe } from './served_run.mjs';

const kLink = 'http://127.0.0.1:9/dividend-notice';
const kAnswer = `배당 공시는 [여기](${kLink})에 있습니다.`;
const shots = process.env.KESTRILL_SCREENSHOT_DIR;
let browser, run, context, page, opened;

// The desktop's opener, as a program on PATH that writes down what it was handed.
const desktop = mkdtempSync(join(tmpdir(), 'kestrill-test-desktop-'));
const openedFile = join(desktop, 'opened.txt');
writeFileSync(join(desktop, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${openedFile}.part'\nmv '${openedFile}.part' '${openedFile}'\n`);
chmodSync(join(desktop, 'xdg-open'), 0o755);

const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const box = (selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, width: r.width, visible: r.width > 0 && getComputedStyle(e).display !== 'none' };
});
const ini = () => readFileSync(join(run.data, 'Kestrill.Ini'), 'utf8');
async function until(check, what) {
  for (let i = 0; !check(); ++i) {
    if (i > 500) assert.fail('never came: ' + what);
    await new Promise((done) => setTimeout(done, 10));
  }
}
async function shot(name) {
  if (shots) await page.screenshot({ path: join(shots, `served-${name}.png`) });
}
async function ask(prompt) {
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  const before = await page.$$eval('.ai-msg', (e) => e.length);
  await page.fill('#served-prompt', prompt);
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.ai-msg').length > n, before);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
}
async function logoMenu(command) {
  await page.click('#served-logo');
  await page.click(`#served-logo-menu button[data-command="${command}"]`);
}

before(async () => {
  if (!app) return;
  process.env.PATH = `${desktop}:${process.env.PATH}`;
  browser = await launch();
  run = await startServe({
    ini: '[General]\r\nLeftLayoutWidth=300\r\n[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n',
    answer: kAnswer,
  });
  context = await browser.newContext({ viewport: { width: 1105, height: 660 } });
  context.setDefaultTimeout(10000);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  page = await context.newPage();
  // File choosers are caught from the start: caught only once a test waits for one, the first
  // could open before the browser was told to hand it over.
  page.on('filechooser', () => {});
  opened = [];
  context.on('page', (p) => opened.push(p));
  await page.goto(run.address);
  await page.waitForURL(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
});

after(async () => {
  await browser?.close();
  await run?.stop();
  rmSync(desktop, { recursive: true, force: true });
});

test('the logo menu, the sidebar switch and the splitter', { skip: !app }, async () => {
  await page.click('#served-logo');
  assert.deepEqual(await texts('#served-logo-menu button > span:first-child'),
    ['새 채팅', '사이드바', '프롬프트 파일 열기', '채팅 저장', '환경설정']);
  assert.deepEqual(await texts('#served-logo-menu .keys'), ['Ctrl+O', 'Ctrl+S']);
  assert.equal(await page.getAttribute('#served-logo-menu [data-command="MenuSidebarClick"]', 'aria-checked'), 'true');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#served-logo-menu'), null);
  // Its 환경설정 opens the settings dialog, as the sidebar's button does.
  await logoMenu('sbSettingClick');
  await page.waitForSelector('.served-dialog[data-kind="settings"]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));

  // The width the settings file keeps, the bottom strip and the name area beside it.
  assert.equal((await box('#served-side')).width, 300);
  assert.equal((await box('#served-splitter')).left, 300);
  assert.equal((await box('#served-bottom')).left, 308);
  const name = await box('#served-name');
  assert.ok(Math.abs(name.left + name.width - 308) <= 8, JSON.stringify(name));

  // Dragged wider, and then past the least width: the panel's buttons stay whole.
  const drag = async (to) => {
    const s = await box('#served-splitter');
    await page.mouse.move(s.left + 4, 300);
    await page.mouse.down();
    await page.mouse.move(to, 300, { steps: 4 });
    await page.mouse.up();
  };
  await drag(364);
  assert.equal((await box('#served-side')).width, 360);
  await shot('wide-sidebar');
  await drag(10);
  const least = (await box('#served-side')).width;
  assert.ok(least >= 120 && least < 200, String(least));
  assert.equal(await page.$eval('#served-new', (b) => b.scrollWidth <= b.clientWidth), true);
  // The chat keeps its room however far the splitter goes.
  await drag(1100);
  assert.ok((await box('#served-side')).width <= 1105 - 8 - 380);
  await drag(364);

  // The check hides the panel and the splitter; the chat takes the window's width.
  await logoMenu('MenuSidebarClick');
  await page.waitForFunction(() => document.documentElement.classList.contains('served-no-side'));
  assert.equal((await box('#served-side')).visible, false);
  assert.equal((await box('#served-splitter')).visible, false);
  assert.equal((await box('#served-bottom')).left, 0);
  await shot('sidebar-hidden');
  await page.click('#served-logo');
  assert.equal(await page.getAttribute('#served-logo-menu [data-command="MenuSidebarClick"]', 'aria-checked'), 'false');
  await page.click('#served-logo-menu [data-command="MenuSidebarClick"]');
  await page.waitForFunction(() => !document.documentElement.classList.contains('served-no-side'));
  assert.equal((await box('#served-side')).width, 360);
});

test('Ctrl+O opens a prompt file in a new chat, its text decoded, nothing sent', { skip: !app }, async () => {
  await ask('삼성전자 배당은?');
  const asked = run.requests.length;
  const file = join(desktop, '질문.txt');
  // "현대차 전망은?" in CP949, as a Korean Windows editor saves it.
  writeFileSync(file, Buffer.from('c7f6b4ebc2f720c0fcb8c1c0ba3f', 'hex'));
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Control+o')]);
  assert.equal(await chooser.element().getAttribute('accept'), '.txt,.md');
  await chooser.setFiles(file);
  await page.waitForFunction(() => document.querySelector('#served-prompt').value === '현대차 전망은?');
  // The chat left was saved and listed; the new one is empty.
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 1);
  assert.equal(await page.$$eval('.user-msg', (e) => e.length), 0);
  assert.equal(run.requests.length, asked);
  // The copy the page sent is not kept.
  const uploads = readdirSync(run.home).filter((n) => n.startsWith('kestrill-uploads-'));
  assert.deepEqual(uploads.flatMap((u) => readdirSync(join(run.home, u))), []);

  // A file past the bound is refused with the reason, and the input box keeps its text.
  const big = join(desktop, 'big.md');
  writeFileSync(big, 'x'.repeat((1 << 20) + 1));
  const [again] = await Promise.all([page.waitForEvent('filechooser'), logoMenu('MenuOpenPromptClick')]);
  await again.setFiles(big);
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '프롬프트 파일이 너무 큽니다.');
  assert.equal(await page.inputValue('#served-prompt'), '현대차 전망은?');
  await page.fill('#served-prompt', '');

  // So is an attachment past its bound, before a byte of it goes up.
  const huge = join(desktop, 'huge.csv');
  writeFileSync(huge, Buffer.alloc((32 << 20) + 1, 0x31));
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/upload')) sent.push(r.url()); });
  await page.setInputFiles('#served-attach', huge);
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '첨부 파일이 너무 큽니다.');
  assert.deepEqual(sent, []);
  assert.equal(await page.textContent('#served-attachment'), '');
});

test('the search box lists the chats holding the words and opens the one chosen', { skip: !app }, async () => {
  await page.click('#served-new');
  await ask('기아 실적은?');
  await page.click('#served-new');
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 2);
  assert.equal(await page.getAttribute('#served-search-box', 'placeholder'), '채팅 검색');

  await page.fill('#served-search-box', '기아');
  await page.waitForSelector('#served-search-hits li.hit');
  assert.equal(await page.isVisible('#served-history'), false);
  assert.deepEqual(await texts('#served-search-hits .hit-title'), ['기아 실적은?']);
  assert.equal(await page.getAttribute('#served-search-clear', 'title'), '검색어 지우기');
  await shot('search-results');
  // Words in the answers count too, each chat once.
  await page.fill('#served-search-box', '배당 공시는');
  await page.waitForFunction(() => document.querySelectorAll('#served-search-hits li.hit').length === 2);
  const hits = await page.$$eval('#served-search-hits li.hit', (els) => Object.fromEntries(els.map((e) => [
    e.querySelector('.hit-title').textContent, e.querySelector('.hit-snippet').textContent])));
  // The snippet is the words around the first match, a link's address left out.
  assert.deepEqual(hits, { '기아 실적은?': '배당 공시는 여기에 있습니다…', '삼성전자 배당은?': '삼성전자 배당은?' });

  // A hit opens its chat: replayed, selected in the list, titled as the list has it.
  await page.fill('#served-search-box', '기아');
  await page.waitForFunction(() => document.querySelectorAll('#served-search-hits li.hit').length === 1);
  await page.click('#served-search-hits li.hit');
  await page.waitForFunction(() => document.querySelector('#served-title').textContent === '기아 실적은?');
  await page.waitForFunction(() => [...document.querySelectorAll('.user-msg')].some((e) => e.textContent.includes('기아 실적은?')));

  await page.fill('#served-search-box', 'zzqq');
  await page.waitForFunction(() => document.querySelector('#served-search-hits li.line')?.textContent === '찾는 채팅이 없습니다.');
  // Escape clears the search (and stops nothing); the list is back.
  await page.focus('#served-search-box');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#served-search-box'), '');
  assert.equal(await page.isVisible('#served-history'), true);
  // A new chat clears an old search.
  await page.fill('#served-search-box', '기아');
  await page.waitForSelector('#served-search-hits li.hit');
  await page.click('#served-new');
  await page.waitForFunction(() => document.querySelector('#served-search-box').value === '');
});

test('snippets show the answer without its Markdown', { skip: !app }, async () => {
  const cases = [
    ['**최근 이슈**는 다음과 같습니다', '최근 이슈는 다음과 같습니다'],
    ['## 요약\n- 매출 증가\n- 영업이익 *감소*\n1. 배당 유지', '요약 매출 증가 영업이익 감소 배당 유지'],
    ['자세한 내용은 [DART 공시](https://dart.fss.or.kr/x?a=1) 참고', '자세한 내용은 DART 공시 참고'],
    ['```python\nprint(1)\n```\n끝', 'print(1) 끝'],
    ['`005930.KS` 종가', '005930.KS 종가'],
    ['…80,500원)**입니다. 전망은', '…80,500원)입니다. 전망은'],
    ['| 종목 | 현재가 |\n|:---|---:|\n| 삼성 | 8만 |', '종목 현재가 삼성 8만'],
    ['> 인용문\n본문', '인용문 본문'],
    ['3 * 4 = 12, snake_case_name, 2*3', '3 * 4 = 12, snake_case_name, 2*3'],
  ];
  const plain = await page.evaluate((c) => c.map(([md]) => window.servedPlainSnippet(md)), cases);
  assert.deepEqual(plain, cases.map(([, p]) => p));
});

test('채팅 파일 열기 hands the chat file itself to the desktop', { skip: !app }, async () => {
  const title = '기아 실적은?';
  await page.hover(`#served-history li:has(span:text-is("${title}"))`);
  await page.click(`#served-history li:has(span:text-is("${title}")) button`);
  await page.click('.served-menu button[data-command="MenuItemOpenClick"]');
  await until(() => existsSync(openedFile), 'the desktop opener');
  const path = readFileSync(openedFile, 'utf8');
  assert.equal(path.startsWith(run.data + '/'), true, path);
  assert.match(path, /\/\d{14}(-\d+)?\.json$/);
  assert.match(readFileSync(path, 'utf8'), /기아 실적은\?/);
  assert.equal(opened.length, 0);  // the page opened nothing itself
});

test('the text size follows Ctrl+plus, minus, 0 and Ctrl+wheel, kept at once', { skip: !app }, async () => {
  const size = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--chat-font').trim());
  assert.equal(await size(), '15px');
  await page.focus('#served-prompt');
  await page.keyboard.press('Control+Equal');
  await page.keyboard.press('Control+Equal');
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '글자 크기 17px');
  assert.equal(await size(), '17px');
  assert.equal(await page.$eval('#served-prompt', (e) => getComputedStyle(e).fontSize), '17px');
  assert.match(ini(), /ChatFontSize=17/);
  await page.mouse.move(700, 300);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '글자 크기 16px');
  await page.keyboard.press('Control+Minus');
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '글자 크기 15px');
  await page.keyboard.press('Control+Equal');
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '글자 크기 16px');
  await page.keyboard.press('Control+0');
  await page.waitForFunction(() => document.querySelector('#served-status').textContent === '글자 크기 15px');
  assert.equal(await size(), '15px');
  assert.match(ini(), /ChatFontSize=15/);
});

test('a link in an answer opens in a tab of its own, and the chat stays', { skip: !app }, async () => {
  await page.click('#served-history li:has(span:text-is("기아 실적은?"))');
  await page.waitForSelector('.ai-msg a[href]');
  const [tab] = await Promise.all([context.waitForEvent('page'), page.click('.ai-msg a[href]')]);
  assert.equal(tab.url() === kLink || (await tab.evaluate(() => window.opener)) === null, true);
  assert.equal(await tab.evaluate(() => window.opener), null);
  await tab.close();
  assert.equal(page.url(), `http://127.0.0.1:${run.port}/`);
  assert.equal(await page.$$eval('.ai-msg', (e) => e.length) > 0, true);
});

test('shortcuts: Ctrl+C copies, Ctrl+Delete deletes a word in the input box and asks elsewhere, Alt+Down reaches the answer', { skip: !app }, async () => {
  // Ctrl+C copies what is selected in the chat.
  await page.evaluate(() => {
    const answer = document.querySelector('.ai-msg');
    getSelection().selectAllChildren(answer);
  });
  await page.keyboard.press('Control+c');
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /배당 공시는 여기에/);

  await page.fill('#served-prompt', '현대차 주가 전망');
  await page.focus('#served-prompt');
  await page.evaluate(() => document.querySelector('#served-prompt').setSelectionRange(4, 4));
  await page.keyboard.press('Control+Delete');
  assert.match(await page.inputValue('#served-prompt'), /^현대차 +전망$/);
  assert.equal(await page.$('.served-dialog'), null);
  await page.fill('#served-prompt', '');

  // Alt+Down goes to the answer wherever the focus is.
  await page.focus('#served-prompt');
  await page.keyboard.press('Alt+ArrowDown');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('.msg-container')), true);

  // Outside a text box Ctrl+Delete is the clear command, which asks first.
  await page.keyboard.press('Control+Delete');
  await page.waitForSelector('.served-dialog[data-kind="confirm"]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));
  assert.equal(await page.$$eval('.ai-msg', (e) => e.length) > 0, true);
});

test('a long agent turn that ends while the window is in the background says so in its title', { skip: !app }, async () => {
  await page.selectOption('#served-mode', '1');
  await page.fill('#served-prompt', `${kHoldWord} 길게 분석해 줘`);
  await page.press('#served-prompt', 'Enter');
  await until(() => run.held.length === 1, 'the held request');
  // The user went to another window; the turn then takes longer than ten seconds.
  await page.evaluate(() => { document.hasFocus = () => false; });
  await new Promise((done) => setTimeout(done, 10500));
  run.held.shift()();
  await page.waitForFunction(() => document.title === '답변이 도착했습니다 - 주식 챗봇 v0.5', null, { timeout: 5000 });
  // Back in the window, the title is the window's again.
  await page.evaluate(() => { delete document.hasFocus; window.dispatchEvent(new Event('focus')); });
  await page.waitForFunction(() => document.title === '주식 챗봇 v0.5');
  await page.selectOption('#served-mode', '0');
});

test('the sidebar and its width are kept in the settings file when the run ends', { skip: !app }, async () => {
  assert.equal(await run.stop(), 0);
  assert.match(ini(), /LeftLayoutWidth=360\b/);
  assert.match(ini(), /Sidebar=1/);
});
