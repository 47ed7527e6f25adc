// The served window's dialogs in Chromium against a real `kestrill --serve`: "환경설정" read
// from the settings file at each opening and written, every key, only by "확인"; the MCP servers'
// list inside it writing mcp.json; and the text editor giving back exactly the text it was given.
// With KESTRILL_SCREENSHOT_DIR set, each dialog is photographed in the light and dark themes.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';
import { app, startServe } from './served_run.mjs';

// An answer of three lines apart by CR LF, as some models write them.
const kAnswer = '첫째 줄\r\n둘째 줄\r\n\r\n셋째 줄';
const kIni = '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n';
const shots = process.env.KESTRILL_SCREENSHOT_DIR;
let browser, run, context, page;

const iniPath = () => join(run.data, 'Kestrill.Ini');
const iniBytes = () => readFileSync(iniPath());
// The file's sections, each its keys in the file's order.
function ini() {
  const sections = {};
  let section = null;
  for (const line of readFileSync(iniPath(), 'utf8').replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const head = /^\[(.*)\]$/.exec(line);
    if (head) sections[section = head[1]] = [];
    else if (section && line.includes('=')) sections[section].push([line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]);
  }
  return sections;
}
const value = (section, key) => (ini()[section] || []).find((p) => p[0] === key)?.[1];
const settingsOpen = '.served-dialog[data-kind="settings"]';
const closed = (p = page) => p.waitForFunction(() => !document.querySelector('.served-dialog'), null, { polling: 20 });

async function openSettings(p = page) {
  await p.click('#served-setting');
  await p.waitForSelector(settingsOpen);
}

// OK, and the settings written: the engine writes them once the dialog has closed, then has the
// chat follow the look (a setTheme call the page counts).
async function confirmSettings(p = page) {
  await p.evaluate(() => {
    if (window.setThemeCount !== undefined) return;
    const setTheme = window.setTheme;
    window.setThemeCount = 0;
    window.setTheme = (t) => { window.setThemeCount++; setTheme(t); };
  });
  const count = await p.evaluate(() => window.setThemeCount);
  await p.click(`${settingsOpen} button[data-name="btnOK"]`);
  await closed(p);
  await p.waitForFunction((n) => window.setThemeCount > n, count, { polling: 20 });
}

async function shot(name) {
  if (!shots) return;
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme(t), theme);
    await page.screenshot({ path: join(shots, `served-${name}-${theme}.png`) });
  }
  await page.evaluate(() => window.setTheme('light'));
}

before(async () => {
  if (!app) return;
  browser = await launch();
  run = await startServe({ ini: kIni, answer: kAnswer });
  context = await browser.newContext({ viewport: { width: 1105, height: 760 } });
  context.setDefaultTimeout(10000);
  page = await context.newPage();
  await page.goto(run.address);
  await page.waitForURL(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
});

after(async () => {
  await browser?.close();
  await run?.stop();
  if (run) rmSync(run.home, { recursive: true, force: true });
});

test('the settings dialog: its groups, labels, hints and lists, with the values of the file', { skip: !app }, async () => {
  assert.equal(await page.textContent('#served-setting'), '⚙ 환경설정');
  await openSettings();
  const box = await page.$(settingsOpen);
  assert.equal(await box.getAttribute('aria-label'), '환경설정');
  assert.equal(await page.textContent(`${settingsOpen} .served-modal-head span`), '환경설정');
  assert.deepEqual(await page.$$eval(`${settingsOpen} legend`, (l) => l.map((e) => e.textContent)),
    ['Gemini', 'ChatGPT', 'Claude', 'DeepSeek', 'Ollama', '도구 관련 키', '토큰 가격 (예상 비용 표시)']);
  assert.deepEqual(await page.$$eval(`${settingsOpen} .row button`, (b) => b.map((e) => e.textContent)), ['확인', '취소']);
  // The values as the file holds them, each absent one with the dialog's default.
  const shown = await page.evaluate(() => Object.fromEntries(
    ['edGeminiKey', 'cbxGeminiModel', 'edChatGPTKey', 'cbxChatGPTModel', 'cbxClaudeModel',
      'cbxDeepseekModel', 'edOllamaURL', 'cbxOllamaModel', 'spnFontSize', 'cbxTheme', 'spnWonPerDollar']
      .map((id) => [id, document.getElementById(id).value])));
  assert.deepEqual(shown, {
    edGeminiKey: '', cbxGeminiModel: 'gemini-3.1-pro-preview', edChatGPTKey: 'sk-test',
    cbxChatGPTModel: 'gpt-5-nano', cbxClaudeModel: 'claude-sonnet-4-6', cbxDeepseekModel: 'deepseek-chat',
    edOllamaURL: '', cbxOllamaModel: 'gemma4:26b', spnFontSize: '15', cbxTheme: 'system', spnWonPerDollar: '0',
  });
  assert.deepEqual(await page.evaluate(() => ['chkDaishin', 'chkStream', 'chkFigureMarks'].map((id) => document.getElementById(id).checked)),
    [false, false, true]);
  // Keys show as dots, shown only while the eye is held.
  assert.equal(await page.getAttribute('#edChatGPTKey', 'type'), 'password');
  await page.hover('#edChatGPTKeyShow');
  await page.mouse.down();
  assert.equal(await page.getAttribute('#edChatGPTKey', 'type'), 'text');
  await page.mouse.up();
  assert.equal(await page.getAttribute('#edChatGPTKey', 'type'), 'password');
  assert.equal(await page.getAttribute('#edOllamaURL', 'type'), 'text');
  const titles = await page.evaluate(() => ({
    web: document.getElementById('edWebSearchKey').title,
    dart: document.getElementById('edDartKey').title,
    dartLabel: document.querySelector('label[for="edDartKey"]').title,
    krx: document.getElementById('edKRXKey').title,
    model: document.getElementById('cbxGeminiModel').title,
    daishin: document.getElementById('chkDaishin').disabled,
  }));
  assert.deepEqual(titles, {
    web: '웹 검색 도구 Tavily의 API 키: Gemini가 아닌 경우 웹 검색을 위해 필요한 도구',
    dart: '금융감독원 전자공시시스템(DART) 공시정보 또는 분기/반기 사업보고서 검색 도구',
    dartLabel: '금융감독원 전자공시시스템(DART)를 이용한 공시/재무정보 조회',
    krx: '한국거래소(KRX) Open API를 이용한 정보 조회',
    model: '목록에서 고르거나 모델 이름을 직접 입력하세요',
    daishin: true,  // the broker's program runs only on Windows
  });
  const lists = await page.evaluate(() => Object.fromEntries(['cbxGeminiModel', 'cbxChatGPTModel', 'cbxClaudeModel', 'cbxDeepseekModel', 'cbxOllamaModel']
    .map((id) => [id, Array.from(document.getElementById(id).list.options, (o) => o.value)])));
  assert.deepEqual(lists, {
    cbxGeminiModel: ['gemini-3.5-flash', 'gemini-3.1-flash-lite', 'gemini-3-flash-preview', 'gemini-3.1-pro-preview'],
    cbxChatGPTModel: ['gpt-5.4-nano', 'gpt-5.4-mini', 'gpt-5.4', 'gpt-5.5'],
    cbxClaudeModel: ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'],
    cbxDeepseekModel: ['deepseek-chat', 'deepseek-reasoner'],
    cbxOllamaModel: ['gpt-oss:20b', 'deepseek-r1:1.5b', 'deepseek-r1:7b', 'deepseek-r1:8b', 'gemma4:31b', 'gemma4:26b',
      'gemma4:e4b', 'gemma4:e2b', 'qwen3.6:27b', 'qwen3.6:35b', 'qwen3.6:27b-coding-nvfp4'],
  });
  // The keys stay inside: the first box has them, and Tab from the last control comes back round.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'edGeminiKey');
  await page.focus(`${settingsOpen} button[data-name="btnCancel"]`);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'edGeminiKey');
  await shot('settings');
  await page.keyboard.press('Escape');
  await closed();
});

test('Cancel, Escape and the close box leave the settings file byte for byte', { skip: !app }, async () => {
  const before = iniBytes();
  for (const how of ['cancel', 'escape', 'close']) {
    await openSettings();
    await page.fill('#edGeminiKey', 'AIza-changed');
    await page.fill('#cbxOllamaModel', 'qwen3.6:35b');
    await page.check('#chkStream');
    await page.selectOption('#cbxTheme', 'dark');
    if (how === 'cancel') await page.click(`${settingsOpen} button[data-name="btnCancel"]`);
    else if (how === 'escape') await page.press('#cbxOllamaModel', 'Escape');
    else await page.click(`${settingsOpen} button[data-name="close"]`);
    await closed();
    assert.deepEqual(iniBytes(), before, how);
  }
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('theme-dark')), false);
});

test('OK without changes writes every key; the absent ones become present, empty or as shown', { skip: !app }, async () => {
  await openSettings();
  await confirmSettings();
  const model = Object.fromEntries(ini().Model);
  assert.deepEqual(model, {
    Selected: '1', OpenAIKey: 'sk-test', GeminiKey: '', GeminiModel: 'gemini-3.1-pro-preview',
    OpenAIModel: 'gpt-5-nano', ClaudeKey: '', ClaudeModel: 'claude-sonnet-4-6', DeepseekKey: '',
    DeepseekModel: 'deepseek-chat', OllamaURL: '', OllamaModel: 'gemma4:26b',
  });
  // Written in the dialog's order after the keys the file had.
  assert.deepEqual(ini().Model.map((p) => p[0]).slice(2),
    ['GeminiKey', 'GeminiModel', 'OpenAIModel', 'ClaudeKey', 'ClaudeModel', 'DeepseekKey', 'DeepseekModel', 'OllamaURL', 'OllamaModel']);
  assert.deepEqual(ini().Tools, [['WebSearchKey', ''], ['DARTKey', ''], ['KRXKey', ''], ['UseDaishin', '0']]);
  assert.deepEqual(ini().Bot, [['Mode', '0'], ['Stream', '0'], ['FigureMarks', '1']]);
  // What the user never chose stays out of the file: theme, text size, prices.
  assert.equal(ini().General, undefined);
});

test('each opening reads the file afresh: a hand-edited model, the eighth Ollama entry', { skip: !app }, async () => {
  // Edited by hand while the program runs.
  writeFileSync(iniPath(), readFileSync(iniPath(), 'utf8')
    .replace('GeminiModel=gemini-3.1-pro-preview', 'GeminiModel=gemini-hand-made')
    .replace('OllamaModel=gemma4:26b', 'OllamaModel=gemma4:e2b'));
  await openSettings();
  // A name not among the entries is shown as it stands, so that OK keeps it.
  assert.equal(await page.inputValue('#cbxGeminiModel'), 'gemini-hand-made');
  const ollama = await page.evaluate(() => {
    const input = document.getElementById('cbxOllamaModel');
    return Array.from(input.list.options, (o) => o.value).indexOf(input.value);
  });
  assert.equal(ollama, 7);
  await page.fill('#cbxClaudeModel', '  ');
  await page.fill('#cbxDeepseekModel', ' deepseek-reasoner ');
  await confirmSettings();
  assert.equal(value('Model', 'GeminiModel'), 'gemini-hand-made');
  assert.equal(value('Model', 'OllamaModel'), 'gemma4:e2b');
  // A box emptied stores the empty name; a model is stored without spaces around it.
  assert.equal(value('Model', 'ClaudeModel'), '');
  assert.equal(value('Model', 'DeepseekModel'), 'deepseek-reasoner');
});

test('the look and the prices: a bad price line is said and the dialog comes back as typed', { skip: !app }, async () => {
  await openSettings();
  await page.selectOption('#cbxTheme', 'dark');
  await page.fill('#spnFontSize', '18');
  await page.fill('#edPrices', 'ChatGPT gpt-5-nano 0.05 0.4\n아무렇게나 쓴 줄');
  await page.fill('#spnWonPerDollar', '1380.55');
  await page.click(`${settingsOpen} button[data-name="btnOK"]`);
  await page.waitForSelector('.served-dialog[data-kind="alarm"]');
  assert.match(await page.textContent('.served-dialog[data-kind="alarm"] .text'), /토큰 가격표에서 읽을 수 없는 줄이 있습니다:\n {2}아무렇게나 쓴 줄/);
  assert.equal(value('General', 'Theme'), undefined);
  await page.click('.served-dialog[data-kind="alarm"] button');
  await page.waitForSelector(settingsOpen);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'edPrices');
  assert.equal(await page.inputValue('#cbxTheme'), 'dark');
  assert.equal(await page.inputValue('#spnFontSize'), '18');
  await page.fill('#edPrices', 'ChatGPT gpt-5-nano 0.05 0.4\nClaude * 3 15');
  await confirmSettings();
  assert.equal(value('General', 'Theme'), 'dark');
  assert.equal(value('General', 'ChatFontSize'), '18');
  assert.equal(value('General', 'PriceTable'), 'ChatGPT gpt-5-nano 0.05 0.4; Claude * 3 15');
  assert.equal(value('General', 'WonPerDollar'), '1380.6');
  // The chat follows the look at once.
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--chat-font')), '18px');
  await openSettings();
  assert.equal(await page.inputValue('#edPrices'), 'ChatGPT gpt-5-nano 0.05 0.4\nClaude * 3 15');
  await page.selectOption('#cbxTheme', 'light');
  await confirmSettings();
  await page.waitForFunction(() => !document.documentElement.classList.contains('theme-dark'));
});

test('two windows: the dialog shows in both with the values of the file, the first answer counts', { skip: !app }, async () => {
  const second = await context.newPage();
  await second.goto(`http://127.0.0.1:${run.port}/`);
  await second.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await openSettings();
  await second.waitForSelector(settingsOpen);
  assert.equal(await second.inputValue('#edChatGPTKey'), 'sk-test');
  // While it is open, the window's commands wait for it.
  await second.fill('#edKRXKey', 'krx-from-the-second');
  await confirmSettings(second);
  await closed();
  assert.equal(value('Tools', 'KRXKey'), 'krx-from-the-second');
  // A window whose socket goes while the dialog is open leaves the file as it was.
  const before = iniBytes();
  await openSettings(second);
  await page.waitForSelector(settingsOpen);
  await page.fill('#edKRXKey', 'never');
  await page.close();
  await second.close();
  page = await context.newPage();
  await page.goto(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  assert.equal(await page.$(settingsOpen), null);
  assert.deepEqual(iniBytes(), before);
});

test('the MCP servers: one added, shown, switched off, allowed, refused twice, removed', { skip: !app }, async () => {
  const mcpFile = join(run.data, 'mcp.json');
  await openSettings();
  assert.equal(await page.getAttribute('#btnMcpServers', 'title'), '다른 프로그램의 도구(MCP 서버)를 에이전트 모드에 연결합니다');
  await page.click('#btnMcpServers');
  await page.waitForSelector('.served-mcp');
  // With no server the box says so as a placeholder, not as a text of its own.
  await page.waitForFunction(() => document.getElementById('edTools').placeholder !== '');
  assert.equal(await page.getAttribute('#edTools', 'placeholder'), '설정된 MCP 서버가 없습니다. [추가]로 서버를 넣으세요.');
  assert.equal(await page.inputValue('#edTools'), '');
  assert.equal(await page.inputValue('#spnCallTimeout'), '60');
  await page.click('#btnAdd');
  await page.waitForSelector('.served-mcp-edit');
  assert.equal(await page.textContent('.served-mcp-edit .served-modal-head span'), 'MCP 서버 추가');
  assert.equal(await page.isVisible('#edUrl'), false);
  await page.fill('#edName', 'everything');
  await page.fill('#edCommand', 'node');
  await page.fill('#edArgs', 'server.js\n--verbose');
  await page.fill('#edEnv', 'LOG=1');
  await shot('mcp-editor');
  await page.click('.served-mcp-edit button[data-name="btnOK"]');
  await page.waitForFunction(() => !document.querySelector('.served-mcp-edit'));
  await page.waitForSelector('.served-mcp tr[data-name="everything"]');
  assert.deepEqual(await page.$$eval('.served-mcp tr[data-name="everything"] td', (t) => t.map((e) => e.textContent)),
    ['everything', 'stdio', '시작 전']);
  assert.equal(await page.inputValue('#edTools'), 'node server.js --verbose\n\n아직 시작하지 않았습니다. 에이전트 모드에서 질문하면 시작합니다.');
  const written = JSON.parse(readFileSync(mcpFile, 'utf8'));
  assert.deepEqual(written.mcpServers.everything.args, ['server.js', '--verbose']);
  assert.deepEqual(written.mcpServers.everything.env, { LOG: '1' });
  await shot('mcp');

  // The same name again is refused with the list's own words, and nothing is written.
  const once = readFileSync(mcpFile);
  await page.click('#btnAdd');
  await page.fill('#edName', 'everything');
  await page.fill('#edCommand', 'node');
  await page.click('.served-mcp-edit button[data-name="btnOK"]');
  await page.waitForSelector('.served-mcp-ask');
  assert.equal(await page.textContent('.served-mcp-ask .text'), '같은 이름의 서버가 이미 있습니다.');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.served-mcp-ask'));
  assert.equal(await page.isVisible('.served-mcp-edit'), true);
  await page.press('#edName', 'Escape');
  await page.waitForFunction(() => !document.querySelector('.served-mcp-edit'));
  assert.deepEqual(readFileSync(mcpFile), once);

  await page.check('#chkAlways');
  await waitFor(() => value('MCP', 'AlwaysAllow') === '["everything"]');
  await page.click('#btnToggle');
  await page.waitForFunction(() => document.querySelector('.served-mcp tr[data-name="everything"] td:last-child').textContent === '꺼짐');
  assert.equal(JSON.parse(readFileSync(mcpFile, 'utf8')).mcpServers.everything.disabled, true);
  await page.fill('#spnCallTimeout', '90');
  await page.press('#spnCallTimeout', 'Tab');
  await waitFor(() => value('MCP', 'CallTimeout') === '90');

  // Remove asks first, No the default.
  await page.click('#btnRemove');
  await page.waitForSelector('.served-mcp-ask');
  assert.equal(await page.textContent('.served-mcp-ask .text'), 'MCP 서버 "everything"을(를) 목록에서 지우시겠습니까?');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.served-mcp-ask'));
  assert.ok(JSON.parse(readFileSync(mcpFile, 'utf8')).mcpServers.everything);
  await page.click('#btnRemove');
  await page.click('.served-mcp-ask button[data-name="btnYes"]');
  await page.waitForFunction(() => !document.querySelector('.served-mcp tr[data-name="everything"]'));
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(mcpFile, 'utf8')).mcpServers), []);
  await page.click('#btnClose');
  await page.waitForFunction(() => !document.querySelector('.served-mcp'));
  // The settings dialog is still open under it, and Escape closes it too.
  await page.keyboard.press('Escape');
  await closed();
});

async function waitFor(check) {
  for (let i = 0; !check(); ++i) {
    if (i > 500) assert.fail('never happened');
    await new Promise((done) => setTimeout(done, 10));
  }
}

// The answer as the saved chat holds it (the run's one chat file).
function savedAnswer() {
  const files = readdirSync(run.data).filter((n) => /^\d{14}(-\d+)?\.json$/.test(n));
  if (files.length !== 1) return null;
  const chat = JSON.parse(readFileSync(join(run.data, files[0]), 'utf8').replace(/^\uFEFF/, ''));
  return chat.filter((m) => m.role === 'model').map((m) => m.text).pop() ?? null;
}

test('the text editor gives back the text exactly as edited, line breaks and all; Cancel nothing', { skip: !app }, async () => {
  await page.fill('#served-prompt', '현대차 주가는?');
  await page.press('#served-prompt', 'Enter');
  await page.waitForSelector('.ai-msg');
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await waitFor(() => savedAnswer() === kAnswer);
  const editAnswer = async () => {
    await page.$$eval('span[title="편집"]', (e) => e[e.length - 1].click());
    await page.waitForSelector('.served-dialog[data-kind="editText"]');
  };
  await editAnswer();
  assert.equal(await page.textContent('.served-editor .served-modal-head span'), '텍스트 편집');
  assert.deepEqual(await page.$$eval('.served-editor .row button', (b) => b.map((e) => e.textContent)), ['확인', '취소']);
  assert.equal(await page.inputValue('#memoText'), kAnswer.replace(/\r\n/g, '\n'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'memoText');
  await shot('editor');
  // Unchanged: the very text comes back, CR LF and all.
  await page.click('.served-editor button[data-name="btnOK"]');
  await closed();
  await waitFor(() => savedAnswer() === kAnswer);
  // Return adds a line; the new lines get the text's own breaks.
  await editAnswer();
  await page.focus('#memoText');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('넷째 줄');
  await page.keyboard.press('Control+Enter');
  await closed();
  await waitFor(() => savedAnswer() === kAnswer + '\r\n넷째 줄');
  // Cancel and Escape give nothing back: the chat stays as it is.
  for (const key of ['cancel', 'Escape']) {
    await editAnswer();
    await page.fill('#memoText', '지워질 글');
    if (key === 'cancel') await page.click('.served-editor button[data-name="btnCancel"]');
    else await page.press('#memoText', 'Escape');
    await closed();
  }
  assert.equal(savedAnswer(), kAnswer + '\r\n넷째 줄');
  assert.equal(await page.$$eval('.ai-msg', (m) => m.some((e) => e.textContent.includes('지워질 글'))), false);
});

test('the editors take their text size from "FontSize"', { skip: !app }, async () => {
  writeFileSync(iniPath(), readFileSync(iniPath(), 'utf8').replace('[General]\r\n', '[General]\r\nFontSize=16\r\n'));
  await page.$$eval('span[title="편집"]', (e) => e[e.length - 1].click());
  await page.waitForSelector('.served-dialog[data-kind="editText"]');
  assert.equal(await page.$eval('#memoText', (e) => e.style.fontSize), '16pt');  // points, as the setting means
  await page.keyboard.press('Escape');
  await closed();
  writeFileSync(iniPath(), readFileSync(iniPath(), 'utf8').replace('FontSize=16\r\n', ''));
  await page.$$eval('span[title="편집"]', (e) => e[e.length - 1].click());
  await page.waitForSelector('.served-dialog[data-kind="editText"]');
  assert.equal(await page.$eval('#memoText', (e) => e.style.fontSize + ' ' + getComputedStyle(e).fontSize), ' 14px');
  await page.keyboard.press('Escape');
  await closed();
});

test('a question to a provider without a key offers the settings, which open over the chat', { skip: !app }, async () => {
  await page.selectOption('#served-provider', '2');  // Claude, without a key
  await page.fill('#served-prompt', '키가 없는 질문');
  await page.press('#served-prompt', 'Enter');
  await page.waitForSelector('.served-dialog[data-kind="confirm"]');
  assert.match(await page.textContent('.served-dialog[data-kind="confirm"] .text'), /환경설정을 열까요\?$/);
  await page.click('.served-dialog[data-kind="confirm"] button:text-is("예")');
  await page.waitForSelector(settingsOpen);
  assert.equal(await page.inputValue('#edClaudeKey'), '');
  // Confirmed with ChatGPT the one provider set up: the selector moves to it.
  await confirmSettings();
  await page.waitForFunction(() => document.querySelector('#served-provider').selectedIndex === 1);
});
