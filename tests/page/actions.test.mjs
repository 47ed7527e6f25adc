// What a reader does with an answer: copies it (its Markdown as written), one of its code blocks
// or one of its tables (as tab-separated text a spreadsheet takes), and reads the line the program
// puts under it about how it was made. The page's buttons never count as the answer's text, and
// an exported chat carries none of them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { bridgeScripts, launch, librariesScript, pageFile } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const enc = (text) => encodeURIComponent(text).replace(/%20/g, '+');

const code = 'def f(x):\n\treturn x * 2  # "두 배"\n\nprint(f(21))';
const answer = [
  '## 삼성전자 요약',
  '',
  '종가는 **80,900원**입니다.',
  '',
  '```python',
  code,
  '```',
  '',
  '| 종목 | 현재가 | 비고 |',
  '|:---|---:|---|',
  '|  삼성전자  | 80,900 | `005930` 기준<br>장 마감 |',
  '| SK하이닉스 | 182,000 | **하락** |',
  '',
  '> 투자 판단은 본인 책임입니다.',
].join('\r\n');
const tsv = '종목\t현재가\t비고\n삼성전자\t80,900\t005930 기준 장 마감\nSK하이닉스\t182,000\t하락';

// A page whose context may read the clipboard back, and every request it makes.
async function clipboardPage() {
  const context = await browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'],
                                             viewport: { width: 900, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto('file://' + pageFile);
  await page.evaluate(librariesScript);
  return { page, errors, context };
}

test('the copy buttons copy the answer as written, its code and its table as tab-separated text', async () => {
  const { page, errors, context } = await clipboardPage();
  await page.evaluate((t) => { appendChat(true, 'U1', '%EC%A7%88%EB%AC%B8'); appendChat(false, 'A1', t); }, enc(answer));
  // [what is copied, the button, where the pointer goes first, what the clipboard holds]
  const cases = [
    ['answer', '[data-msg-id="A1"] .action-menu .copy-button', '[data-msg-id="A1"] .msg', answer],
    ['code', '.code-frame .copy-button', '.code-frame pre', code],
    ['table', '.table-frame .copy-button', '.table-frame td', tsv],
  ];
  for (const [what, button, spot, expected] of cases) {
    await page.evaluate(() => navigator.clipboard.writeText('-'));
    await page.hover(spot, { position: { x: 10, y: 10 } });  // top left: the button, once shown, covers the top right
    const named = await page.locator(button).getAttribute('aria-label');
    await page.click(button);
    const feedback = page.locator(button + ' ~ .copy-feedback');
    await feedback.filter({ hasText: '복사했습니다' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected, what);
    assert.equal(named, { answer: '복사', code: '코드 복사', table: '표 복사' }[what]);
    await feedback.waitFor({ state: 'detached' });  // a moment's note, gone by itself
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('without the clipboard API the copy goes through the copy command, and a failure says so', async () => {
  const { page, errors, context } = await clipboardPage();
  await page.evaluate((t) => appendChat(false, 'A1', t), enc('```\nx = 1\n```'));
  // [what the page has, what it says, what was called]
  const cases = [
    ['the API refuses, the command copies', '복사했습니다', ['copy:x = 1']],
    ['no API, the command copies', '복사했습니다', ['copy:x = 1']],
    ['no API, the command fails', '복사하지 못했습니다', ['copy:x = 1']],
    ['the API copies', '복사했습니다', ['api:x = 1']],
  ];
  for (const [how, said, calls] of cases) {
    await page.evaluate((how) => {
      window.calls = [];
      const api = {
        writeText: (t) => { window.calls.push('api:' + t); return Promise.resolve(); },
      };
      const refusing = { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) };
      Object.defineProperty(navigator, 'clipboard', { configurable: true,
        get: () => (how.startsWith('no API') ? undefined : how.startsWith('the API refuses') ? refusing : api) });
      document.execCommand = (name) => {
        const area = document.activeElement;
        window.calls.push(name + ':' + area.value);
        return !how.endsWith('fails') && area.tagName === 'TEXTAREA' && !document.body.contains(area);
      };
    }, how);
    await page.hover('pre', { position: { x: 10, y: 10 } });
    await page.click('.code-frame .copy-button');
    await page.locator('.code-frame .copy-feedback').filter({ hasText: said }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.calls), calls, how);
    assert.equal(await page.evaluate(() => [document.activeElement.className, document.querySelectorAll('textarea').length].join()),
                 'copy-button,0', how);  // the focus is back on the button, the helper gone
    await page.locator('.copy-feedback').waitFor({ state: 'detached' });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('only answers get a copy icon, and the buttons are never in the answer\'s text', async () => {
  const { page, errors, context } = await clipboardPage();
  await page.evaluate((t) => {
    appendChat(true, 'U1', '%EC%A7%88%EB%AC%B8');
    appendChat(false, '', '%F0%9F%94%8D+%EC%9B%B9+%EA%B2%80%EC%83%89+%EC%A4%91');  // 🔍 웹 검색 중 (a status line)
    appendChat(false, 'T1', '%F0%9F%9B%A0%EF%B8%8F+%5Bsearch_web%5D+%EC%8B%A4%ED%96%89+%EC%A4%91...');  // a tool line
    appendChat(false, '', '%EC%98%A4%EB%A5%98%3A+%EC%97%B0%EA%B2%B0+%EC%95%88+%EB%90%A8');  // 오류: … (an error line)
    appendChat(false, 'A1', t);
  }, enc(answer));
  const wraps = page.locator('.msg-container');
  const icons = [];
  for (let i = 0; i < await wraps.count(); i++) {
    await wraps.nth(i).hover();
    icons.push(await wraps.nth(i).locator('.action-menu .copy-button').count());
  }
  assert.deepEqual(icons, [0, 0, 0, 0, 1]);
  const r = await page.evaluate(() => {
    const box = document.querySelector('[data-msg-id="A1"] .msg');
    const all = getSelection();
    all.selectAllChildren(document.body);
    const selected = all.toString();
    all.removeAllRanges();
    return {
      text: box.textContent.includes('복사'),
      selected: selected.includes('복사'),
      buttons: document.querySelectorAll('.copy-button').length,
      unselectable: [...document.querySelectorAll('.copy-button')].map((b) => getComputedStyle(b).userSelect),
      found: window.find('복사'),
    };
  });
  assert.deepEqual(r, { text: false, selected: false, buttons: 3, unselectable: ['none', 'none', 'none'], found: false });
  assert.deepEqual(errors, []);
  await context.close();
});

test('an answer of a reopened chat copies as written, and is not drawn for it', async () => {
  const { page, errors, context } = await clipboardPage();
  // Idle time never comes, and the oldest answer is far above the view: it stays as written.
  await page.evaluate(() => { window.requestIdleCallback = () => 1; window.cancelIdleCallback = () => {}; });
  const messages = [];
  for (let i = 1; i <= 60; i++) {
    messages.push(i % 2 ? { text: `질문 ${i}`, isUser: true, id: `Q${i}` }
                        : { text: `## 답 ${i}\r\n\r\n| 구분 | 값 |\r\n|---|---:|\r\n| 매출 | ${i} |`, isUser: false, id: `A${i}` });
  }
  await page.evaluate(['beginReplay();', ...bridgeScripts(messages), 'endReplay();'].join('\n'));
  const r = await page.evaluate(() => {
    window.copied = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true,
      get: () => ({ writeText: (t) => { window.copied.push(t); return Promise.resolve(); } }) });
    const wrap = document.querySelector('[data-msg-id="A2"]');
    wrap.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));  // the pointer comes by
    wrap.querySelector('.action-menu .copy-button').click();
    return { held: wrap.querySelector('.msg').classList.contains('md-held') };
  });
  await page.waitForFunction(() => window.copied.length === 1);
  assert.deepEqual(r, { held: true });
  assert.deepEqual(await page.evaluate(() => window.copied), ['## 답 2\r\n\r\n| 구분 | 값 |\r\n|---|---:|\r\n| 매출 | 2 |']);
  // The newest answer was drawn at the replay's end, with its table's button.
  await page.hover('[data-msg-id="A60"] td', { position: { x: 10, y: 10 } });
  await page.click('[data-msg-id="A60"] .table-frame .copy-button');
  await page.waitForFunction(() => window.copied.length === 2);
  assert.equal(await page.evaluate(() => window.copied[1]), '구분\t값\n매출\t60');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the answer info line: under its answer, as text, replaced, taken away, live and after a replay', async () => {
  const info = 'Claude · claude-sonnet-4 · 도구 3회 · 12.4초 · 입력 1,234 / 출력 567 토큰';
  const hostile = '<b>굵게</b> <img src=x onerror="window.pwned=1">';
  const chat = [{ text: '질문', isUser: true, id: 'Q1' }, { text: '답 **하나**', isUser: false, id: 'A1' },
                { text: '질문 둘', isUser: true, id: 'Q2' }, { text: '답 둘', isUser: false, id: 'A2' }];
  const sources = JSON.stringify([{ tool: 'get_krx_price', label: 'KRX 시세', detail: 'KRX 주식 일별 시세', args: '{}', result: '80900', time: '' }]);
  const figures = JSON.stringify([{ text: '80,900', status: 'backed', source: 'get_krx_price' }]);
  // [how the chat is drawn, the calls around it]
  const ways = [
    ['live', (calls) => [...bridgeScripts(chat), ...calls].join('\n')],
    ['replay', (calls) => ['beginReplay();', ...bridgeScripts(chat), ...calls, 'endReplay();'].join('\n')],
  ];
  for (const [way, script] of ways) {
    const { page, errors, context } = await clipboardPage();
    await page.evaluate(script([
      `setAnswerInfo("A1", ${JSON.stringify('이전 줄')});`,
      `appendSources("A1", ${JSON.stringify(sources)});`,
      `setAnswerInfo("A1", ${JSON.stringify(info)});`,
      `markFigures("A1", ${JSON.stringify(figures)}, "수치 확인: 1개 중 1개 일치");`,
      `setAnswerInfo("A2", ${JSON.stringify(hostile)});`,
      'setAnswerInfo("nobody", "x");',
    ]));
    const look = () => page.evaluate(() => {
      const below = (id) => {
        const out = [];
        for (let el = document.querySelector(`[data-msg-id="${id}"]`).nextElementSibling;
          el && !el.classList.contains('msg-container'); el = el.nextElementSibling) out.push(el.className);
        return out;
      };
      const line = document.querySelector('[data-msg-id="A1"] + .answer-info');
      const bubble = document.querySelector('[data-msg-id="A1"] .msg').getBoundingClientRect();
      return {
        lines: [...document.querySelectorAll('.answer-info')].map((l) => l.textContent),
        underA1: below('A1'), underA2: below('A2'),
        summary: document.querySelector('.sources summary')?.textContent,
        markup: document.querySelectorAll('.answer-info *').length,
        under: line ? line.getBoundingClientRect().top >= bubble.bottom : null,
        small: line ? parseFloat(getComputedStyle(line).fontSize) < 15 : null,
        pwned: window.pwned ?? null,
      };
    });
    assert.deepEqual(await look(), {
      lines: [info, hostile], underA1: ['answer-info', 'sources'], underA2: ['answer-info'],
      summary: '출처: KRX 시세 · 수치 확인: 1개 중 1개 일치', markup: 0, under: true, small: true, pwned: null,
    }, way);
    await page.evaluate(() => { setAnswerInfo('A1', ''); setAnswerInfo('A2', undefined); });
    const gone = await look();
    assert.deepEqual([gone.lines, gone.underA1, gone.underA2], [[], ['sources'], []], way);
    assert.deepEqual(errors, [], way);
    await context.close();
  }
});

test('an exported chat has no copy buttons and announces nothing', async () => {
  const home = mkdtempSync(join(tmpdir(), 'kestrill-export-copy-'));
  const message = (msgId, role, text) => ({ msgId, role, text, attached: '', mimetype: '' });
  writeFileSync(join(home, 'chat.json'), JSON.stringify([message('U1', 'user', '질문'), message('M1', 'model', answer)]));
  const file = join(home, 'chat.html');
  execFileSync(process.env.KESTRILL_CLI, ['--chat', join(home, 'chat.json'), '--export', file],
    { env: { ...process.env, HOME: home }, stdio: 'pipe' });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto('file://' + file);
  await page.waitForSelector('[data-msg-id="M1"] table');
  await page.hover('[data-msg-id="M1"] .msg');
  const r = await page.evaluate(() => ({
    buttons: [...document.querySelectorAll('.copy-button')].filter((b) => b.getBoundingClientRect().width > 0).length,
    frames: document.querySelectorAll('.copy-frame').length,
    announced: document.getElementById('answer-announcer').textContent,
    code: document.querySelector('pre code').textContent,
  }));
  assert.deepEqual(r, { buttons: 0, frames: 0, announced: '', code: code + '\n' });
  assert.deepEqual(errors, []);
  await page.close();
});
