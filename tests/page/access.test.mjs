// The chat for every reader: a dark theme (the system's or the program's choice) with readable
// contrast, a text size the program sets, names for every button, finished answers read out by
// screen readers, answers reached with the keyboard, and a narrow or zoomed window that cuts
// nothing off.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launch, librariesScript, openPage, pageFile } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const enc = (text) => encodeURIComponent(text).replace(/%20/g, '+');
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const answer = '## 요약\n\n종가는 **80,900원**, 코드는 `005930`입니다.\n\n> 투자 판단은 본인 책임입니다.\n\n' +
  '| 종목 | 현재가 |\n|---|---:|\n| 삼성전자 | 80,900 |\n\n```python\nimport os\nprint(os.getcwd())\n```';
const status = enc('🔍 웹 검색 중: "삼성전자"');
const toolLine = enc('🛠️ [KRX 시세] 실행 중...');
const failure = enc('오류: 연결할 수 없습니다');

// A conversation with every kind of line the page draws.
async function drawChat(page) {
  await page.evaluate(([answer, status, toolLine, failure]) => {
    appendChat(true, 'U1', '%EC%A7%88%EB%AC%B8');
    appendChat(false, '', status);
    appendChat(false, 'T1', toolLine);
    appendChat(false, 'A1', answer);
    appendSources('A1', JSON.stringify([{ tool: 'get_krx_price', label: 'KRX 시세', detail: 'KRX 주식 일별 시세', args: '{}', result: '80900', time: '15:07' }]));
    markFigures('A1', JSON.stringify([{ text: '80,900원', status: 'unbacked', source: '' }]), '수치 확인: 1개 중 0개 일치');
    setAnswerInfo('A1', 'Claude · claude-sonnet-4 · 12.4초');
    appendChat(false, '', failure);
    appendChat(true, 'U2', '%EB%8B%A4%EC%8B%9C');
    markNotSent('U2');
    appendChart('삼성전자', '[1, 2]', '[80500, 80900]');
    showLatestButton(true);
  }, [enc(answer), status, toolLine, failure]);
}

// Contrast of two CSS colours (WCAG), the second one opaque; a see-through first is laid on it.
function contrast(fore, back) {
  const parse = (c) => c.match(/[\d.]+/g).map(Number);
  const [br, bg, bb] = parse(back);
  const [fr, fg, fb, fa = 1] = parse(fore);
  const mix = [fr * fa + br * (1 - fa), fg * fa + bg * (1 - fa), fb * fa + bb * (1 - fa)];
  const lum = (rgb) => rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(mix), lum([br, bg, bb])].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}

// [text colour, the background it is read on] of each piece of the chat.
const colours = (page) => page.evaluate(() => {
  const style = (sel) => getComputedStyle(document.querySelector(sel));
  const body = style('body').backgroundColor;
  const answerBack = style('[data-msg-id="A1"] .msg').backgroundColor;
  const latest = style('#latest-button');
  // The latest button's see-through background on the page's.
  const over = (fore, back) => {
    const [r, g, b, a = 1] = fore.match(/[\d.]+/g).map(Number);
    const [R, G, B] = back.match(/[\d.]+/g).map(Number);
    return `rgb(${r * a + R * (1 - a)}, ${g * a + G * (1 - a)}, ${b * a + B * (1 - a)})`;
  };
  const chart = Chart.getChart(document.querySelector('.chart-container canvas'));
  return {
    body: [style('body').color, body],
    answer: [style('[data-msg-id="A1"] .msg').color, answerBack],
    question: [style('.user-msg').color, style('.user-msg').backgroundColor],
    status: [style('.status-msg').color, body],
    error: [style('.error-msg').color, style('.error-msg').backgroundColor],
    code: [style('p code').color, style('p code').backgroundColor],
    codeBlock: [style('pre code').color, style('pre').backgroundColor],
    table: [style('td').color, style('.table-wrap').backgroundColor],
    tableHead: [style('th').color, style('th').backgroundColor],
    quote: [style('blockquote').color, answerBack],
    sources: [style('.sources').color, body],
    info: [style('.answer-info').color, body],
    figures: [style('.figure-summary').color, body],
    retry: [style('.retry-link').color, body],
    latest: [latest.color, over(latest.backgroundColor, body)],
    chart: [style('.chart-container').color, style('.chart-container').backgroundColor],
    chartTicks: [chart.options.scales.x.ticks.color, chart.options.color],
  };
});

test('dark, by the system or by the program: everything readable, and light exactly as before', async () => {
  // [how the page turns dark]
  const ways = [
    ['setTheme("dark")', (page) => page.evaluate(() => setTheme('dark'))],
    ['the system is dark', async (page) => { await page.emulateMedia({ colorScheme: 'dark' }); await frames(page); }],
  ];
  for (const [way, darken] of ways) {
    const { page, errors } = await openPage(browser);
    await drawChat(page);
    const light = await colours(page);
    assert.deepEqual(light.answer, ['rgb(0, 0, 0)', 'rgb(242, 242, 247)']);
    assert.deepEqual(light.table, ['rgb(0, 0, 0)', 'rgb(255, 255, 255)']);
    assert.deepEqual(light.chartTicks, ['#666', '#666']);
    await darken(page);
    const dark = await colours(page);
    assert.equal(dark.body[1], 'rgb(28, 28, 30)', way);
    for (const piece of ['body', 'answer', 'question', 'code', 'codeBlock', 'table', 'tableHead', 'chart'])
      assert.notDeepEqual(dark[piece], light[piece], `${way}: ${piece}`);
    for (const [piece, [fore, back]] of Object.entries(dark)) {
      if (piece === 'chartTicks') continue;
      assert.ok(contrast(fore, back) >= 4.5, `${way}: ${piece} ${fore} on ${back}: ${contrast(fore, back).toFixed(2)}`);
    }
    assert.notEqual(dark.chartTicks[0], '#666', way);
    // The starters, in an empty chat.
    const chips = await page.evaluate(() => {
      clearChat();
      showStarters();
      const chip = getComputedStyle(document.querySelector('.starter-chip'));
      return [[chip.color, chip.backgroundColor],
              [getComputedStyle(document.querySelector('.starter-note')).color, getComputedStyle(document.body).backgroundColor]];
    });
    for (const [fore, back] of chips) assert.ok(contrast(fore, back) >= 4.5, `${way}: starters ${fore} on ${back}`);
    assert.deepEqual(errors, [], way);
    await page.close();
  }
});

test('the program\'s choice wins over the system, and back to the system follows it again', async () => {
  const { page, errors } = await openPage(browser);
  await drawChat(page);
  const light = await colours(page);
  await page.evaluate(() => setTheme('dark'));
  const dark = await colours(page);
  await page.evaluate(() => setTheme('light'));
  // [the system's scheme, the program's choice, the look]
  const cases = [
    ['dark', 'light', light],
    ['dark', 'no such theme', light],  // ignored: the choice before stays
    ['dark', 'system', dark],
    ['light', 'system', light],
    ['light', 'dark', dark],
    ['light', 'light', light],
  ];
  for (const [system, choice, look] of cases) {
    await page.emulateMedia({ colorScheme: system });
    await page.evaluate((c) => setTheme(c), choice);
    assert.deepEqual(await colours(page), look, `${system} system, ${choice}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the text size follows setFontSize, and 15 is the size of before', async () => {
  const { page, errors } = await openPage(browser);
  await drawChat(page);
  await page.evaluate(() => appendFileMessage('model', 'report.pdf'));
  // [an element of the chat, its size at 15px]
  const elements = [['.user-msg', 15], ['[data-msg-id="A1"] .msg', 15], ['.notice-msg', 13], ['.bubble', 15],
    ['.sources', 13], ['.sources pre', 12], ['.answer-info', 12], ['.action-menu', 18], ['.not-sent-label', 12],
    ['.retry-link', 12], ['#latest-button', 13]];
  const sizes = () => page.evaluate((sels) => sels.map((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize)),
    elements.map(([s]) => s));
  const at = (px) => elements.map(([, size]) => Math.round(size * px / 15 * 1000) / 1000);
  const round = (list) => list.map((v) => Math.round(v * 1000) / 1000);
  assert.deepEqual(await sizes(), at(15));
  // [what the program asks, the size the chat is at after]
  const steps = [[20, 20], [9, 20], [33, 20], ['18', 20], [NaN, 20], [null, 20], [10, 10], [32, 32], [15, 15]];
  for (const [asked, size] of steps) {
    await page.evaluate((px) => setFontSize(px), asked);
    assert.deepEqual(round(await sizes()), at(size), `setFontSize(${asked})`);
  }
  const starters = await page.evaluate(() => {
    clearChat();
    showStarters();
    return ['.starter-chip', '.starter-note'].map((s) => getComputedStyle(document.querySelector(s)).fontSize);
  });
  assert.deepEqual(starters, ['14px', '13px']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('every button has a Korean name, and Enter or Space works the icons', async () => {
  const { page, requests, errors } = await openPage(browser);
  await drawChat(page);
  // Every icon shown at once: each bubble given the focus once (its copy icon is made then).
  await page.evaluate(() => document.querySelectorAll('.msg-container').forEach((w) => w.focus()));
  await page.addStyleTag({ content: '.action-menu { visibility: visible !important; }' });
  await frames(page);
  await page.evaluate(() => showLatestButton(true));  // as when the reader has scrolled up
  const buttons = async () => {
    const tree = await page.locator(':root').ariaSnapshot();
    const lines = tree.split('\n').filter((l) => /^\s*- button\b/.test(l));
    return lines.map((l) => (/^\s*- button "([^"]+)"/.exec(l) || [null, null])[1]);
  };
  const names = await buttons();
  assert.ok(!names.includes(null), JSON.stringify(names));
  assert.ok(names.every((n) => /[가-힣]/.test(n)), JSON.stringify(names));
  for (const name of ['편집', '삭제', '복사', '코드 복사', '표 복사', '다시 시도', '최신 내용으로 이동'])
    assert.ok(names.includes(name), `${name} in ${JSON.stringify(names)}`);
  const icons = await page.evaluate(() => [...document.querySelectorAll('.action-menu > *, .retry-link')].map((e) =>
    [e.getAttribute('role') ?? e.tagName.toLowerCase(), e.tabIndex]));
  assert.ok(icons.every(([role, tab]) => role === 'button' && tab === 0), JSON.stringify(icons));
  // [the icon, the key, what the program is asked]
  const keys = [['[data-msg-id="U1"] span[title="편집"]', 'Enter', 'chatui://edit/U1'],
    ['[data-msg-id="A1"] span[title="삭제"]', 'Space', 'chatui://delete/A1'], ['.retry-link', 'Enter', 'chatui://retry/U2']];
  for (const [icon, key, asked] of keys) {
    await page.focus(icon);
    await Promise.all([page.waitForRequest(asked), page.keyboard.press(key)]);
  }
  assert.deepEqual(requests.filter((u) => u.startsWith('chatui:')), keys.map(([, , asked]) => asked));
  await page.evaluate(() => { clearChat(); showStarters(); });
  const starters = await buttons();
  assert.deepEqual(starters.slice(0, 4), await page.evaluate(() => kStarterQuestions));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a screen reader hears each finished answer, never the streamed text', async () => {
  const { page, errors } = await openPage(browser);
  const r = await page.evaluate(async ([live, done, status]) => {
    const region = document.getElementById('answer-announcer');
    const heard = [];
    new MutationObserver(() => heard.push(region.textContent)).observe(region, { childList: true, subtree: true, characterData: true });
    const settle = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    appendChat(true, 'U1', '%EC%A7%88%EB%AC%B8');
    showLoading();
    for (const piece of live) { updateLiveReply(piece); await settle(); }
    const whileStreaming = heard.length;
    removeLiveReply();
    removeLoading();
    appendChat(false, 'A1', done);
    appendChat(false, '', status);
    await settle();
    const afterAnswer = heard.slice();
    beginReplay();
    document.body.innerHTML = '';
    appendChat(false, 'A9', '%EC%98%88%EC%A0%84+%EB%8B%B5');
    endReplay();
    await settle();
    const afterReplay = heard.length;
    clearChat();
    return { whileStreaming, afterAnswer, afterReplay, cleared: region.textContent, live: region.getAttribute('aria-live'),
             outside: !document.body.contains(region), size: region.getBoundingClientRect().width };
  }, [['%EC%82%BC%EC%84%B1', enc('삼성전자 **종가**'), enc('삼성전자 **종가**는 71,500원')],
      enc('삼성전자 **종가**는 71,500원입니다.\n\n| 종목 | 종가 |\n|---|---|\n| 삼성전자 | 71,500 |\n\n- 하나\n- 둘'), status]);
  assert.deepEqual(errors, []);
  assert.deepEqual(r, { whileStreaming: 0, afterAnswer: ['삼성전자 종가는 71,500원입니다.\n종목 종가\n삼성전자 71,500\n하나\n둘'],
                        afterReplay: 1, cleared: '', live: 'polite', outside: true, size: 1 });
  await page.close();
});

test('Alt+Up and Alt+Down go from answer to answer, Enter opens its icons, and the focus shows', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openPage(browser, { width: 900, height: 1000 });
    await page.evaluate(([status, toolLine, theme]) => {
      setTheme(theme);
      appendChat(true, 'U1', 'q1');
      appendChat(false, 'A1', 'a1');
      appendChat(false, '', status);
      appendChat(true, 'U2', 'q2');
      appendChat(false, 'A2', 'a2');
      appendChat(false, 'T1', toolLine);
      appendChat(false, 'A3', 'a3');
    }, [status, toolLine, theme]);
    await frames(page);
    await page.mouse.click(850, 980);  // a click on the page first: the keyboard's ring shows all the same
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      const wrap = el.closest('.msg-container');
      return { at: el.dataset.msgId ?? `${wrap?.dataset.msgId} ${el.getAttribute('aria-label')}`,
               menu: wrap ? getComputedStyle(wrap.querySelector('.action-menu')).visibility : null,
               ring: wrap ? getComputedStyle(wrap.querySelector('.msg')).outlineStyle : null };
    });
    // [the key, where the focus is after, its bubble's menu, the bubble's focus ring]
    const steps = [
      ['Alt+ArrowUp', 'A3', 'visible', 'solid'],  // from nothing: the last answer in view
      ['Alt+ArrowUp', 'A2', 'visible', 'solid'],  // over the tool line and the question
      ['Alt+ArrowUp', 'A1', 'visible', 'solid'],
      ['Alt+ArrowUp', 'A1', 'visible', 'solid'],  // the first stays
      ['Alt+ArrowDown', 'A2', 'visible', 'solid'],
      ['Enter', 'A2 편집', 'visible', 'none'],
      ['Tab', 'A2 삭제', 'visible', 'none'],
      ['Tab', 'A2 복사', 'visible', 'none'],
      ['Escape', 'A2', 'visible', 'solid'],
      ['Alt+ArrowDown', 'A3', 'visible', 'solid'],
      ['Alt+ArrowDown', 'A3', 'visible', 'solid'],
    ];
    for (const [key, at, menu, ring] of steps) {
      await page.keyboard.press(key);
      assert.deepEqual(await focused(), { at, menu, ring }, `${theme}: ${key} to ${at}`);
    }
    // The ring of a focused icon shows too, in the theme's colour.
    await page.keyboard.press('Enter');
    const ring = await page.evaluate(() => {
      const st = getComputedStyle(document.activeElement);
      return [st.outlineStyle, st.outlineWidth, st.outlineColor];
    });
    assert.deepEqual(ring, ['solid', '2px', theme === 'dark' ? 'rgb(77, 163, 255)' : 'rgb(0, 102, 204)']);
    // The other bubbles keep their icons hidden.
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[data-msg-id="A1"] .action-menu')).visibility), 'hidden');
    assert.deepEqual(errors, [], theme);
    await page.close();
  }
});

test('at 200% zoom (450 pixels wide) nothing is cut off or runs out of the window', async () => {
  const context = await browser.newContext({ viewport: { width: 450, height: 800 }, deviceScaleFactor: 2 });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto('file://' + pageFile);
  await page.evaluate(librariesScript);
  const wide = '| ' + Array.from({ length: 9 }, (_, i) => `열${i}번째긴제목`).join(' | ') + ' |\n|' + '---|'.repeat(9) + '\n| ' +
    Array.from({ length: 9 }, (_, i) => `${i}00,000,000원`).join(' | ') + ' |';
  const long = `주소는 https://example.com/${'a'.repeat(120)} 이고 숫자는 ${'9'.repeat(80)}입니다.\n\n${wide}\n\n` +
    '```\n' + 'x = "' + '가'.repeat(150) + '"\n```\n\n' + '긴 문단입니다. '.repeat(40);
  await drawChat(page);
  await page.evaluate(([long, question]) => {
    appendChat(true, 'U3', question);
    markNotSent('U3');
    appendChat(false, 'A2', long);
    appendSources('A2', JSON.stringify([{ tool: 'search_web', label: '웹 검색', detail: 'Tavily 웹 검색', args: JSON.stringify({ query: 'q'.repeat(200) }), result: 'r'.repeat(300), time: '' }]));
    setAnswerInfo('A2', 'Claude · claude-sonnet-4-20250514 · 도구 3회 · 12.4초 · 입력 1,234 / 출력 567 토큰');
    // Every bubble laid out for real, not skipped off screen.
    document.querySelectorAll('.msg-container, .msg-row').forEach((e) => { e.style.contentVisibility = 'visible'; });
  }, [enc(long), enc('질문'.repeat(60) + ' https://example.com/' + 'b'.repeat(100))]);
  for (const px of [15, 24]) {
    await page.evaluate((px) => setFontSize(px), px);
    await page.hover('[data-msg-id="A2"] .msg', { position: { x: 10, y: 10 } });
    const r = await page.evaluate(() => {
      const root = document.documentElement;
      const width = root.clientWidth;
      const out = [...document.querySelectorAll('.msg, .bubble, .sources, .answer-info, .action-menu, .not-sent-label, .retry-link, .table-wrap, pre, #latest-button')]
        .map((e) => [e.className || e.id || e.tagName, e.getBoundingClientRect()])
        .filter(([, b]) => b.left < 0 || b.right > width + 0.5)
        .map(([name, b]) => `${name}: ${b.left}..${b.right}`);
      const bubble = document.querySelector('[data-msg-id="A2"] .msg').getBoundingClientRect();
      const menu = document.querySelector('[data-msg-id="A2"] .action-menu').getBoundingClientRect();
      const table = document.querySelector('[data-msg-id="A2"] .table-wrap');
      return { overflow: root.scrollWidth - width, out, menuUnder: menu.top >= bubble.bottom,
               tableScrolls: table.scrollWidth > table.clientWidth };
    });
    assert.deepEqual(r, { overflow: 0, out: [], menuUnder: true, tableScrolls: true }, `${px}px`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});
