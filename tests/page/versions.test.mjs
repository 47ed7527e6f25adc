// The chat's last answer: its icons offer to ask for it again, and once asked again a switch
// under it says which of the two versions is shown ("1/2", "2/2") and goes to the other. The chat's token total is the last line of an
// answer's sources fold.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { bridgeScripts, launch, openPage } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const chat = [{ text: '종가는?', isUser: true, id: 'Q1' }, { text: '**80,900원**입니다.', isUser: false, id: 'A1' },
              { text: '하이닉스는?', isUser: true, id: 'Q2' }, { text: '182,000원입니다.', isUser: false, id: 'A2' }];
const call = (name, ...args) => `${name}(${args.map((a) => JSON.stringify(a)).join(', ')});`;
const sourcesOf = (result) => JSON.stringify([{ tool: 'get_krx_price', label: 'KRX 시세', detail: 'KRX 주식 일별 시세', args: '{}', result, time: '' }]);
const figures = JSON.stringify([{ text: '182,000', status: 'backed', source: 'get_krx_price' }]);

// The chat drawn bubble by bubble, or reopened as one replay; calls are the program's after it.
const ways = {
  live: (calls) => [...bridgeScripts(chat), ...calls].join('\n'),
  replay: (calls) => ['beginReplay();', ...bridgeScripts(chat), ...calls, 'endReplay();'].join('\n'),
};
async function drawn(calls = [], way = 'live') {
  const opened = await openPage(browser);
  await opened.page.evaluate(ways[way](calls));
  return opened;
}

// What stands under each answer, and which answers hold the page's additions.
const look = () => {
  const under = (id) => {
    const out = [];
    for (let el = document.querySelector(`[data-msg-id="${id}"]`).nextElementSibling;
      el && !el.classList.contains('msg-container'); el = el.nextElementSibling) out.push(el.className);
    return out;
  };
  const holder = (el) => el.closest('.msg-container')?.dataset.msgId;
  return {
    A1: under('A1'), A2: under('A2'),
    links: [...document.querySelectorAll('.regenerate-link')].map(holder),
    toggles: [...document.querySelectorAll('.answer-versions')].map((t) =>
      [t.previousElementSibling.dataset.msgId, t.textContent,
       [...t.querySelectorAll('button')].map((b) => `${b.getAttribute('aria-label')}:${b.getAttribute('aria-disabled')}`)]),
  };
};

test('only the answer last named holds 다시 생성, beside the other icons, and a toggle when it has two versions', async () => {
  const { page, errors } = await drawn();
  // [the call, its links, its toggles]
  const cases = [
    [['A1', ''], ['A1'], []],
    [['A2', 'new'], ['A2'], [['A2', '‹2/2›', ['이전 답변:false', '다음 답변:true']]]],
    [['A2', 'old'], ['A2'], [['A2', '‹1/2›', ['이전 답변:true', '다음 답변:false']]]],
    [['A1', 'other'], ['A1'], []],
    [['Q2', 'new'], [], []],  // a question is no answer
    [['nobody', 'new'], [], []],
    [['A2', 'old'], ['A2'], [['A2', '‹1/2›', ['이전 답변:true', '다음 답변:false']]]],
    [['', ''], [], []],
  ];
  for (const [args, links, toggles] of cases) {
    await page.evaluate(call('setLastAnswer', ...args));
    const r = await page.evaluate(look);
    assert.deepEqual([r.links, r.toggles], [links, toggles], JSON.stringify(args));
  }
  await page.evaluate(call('setLastAnswer', 'A2', 'new'));
  const answer = page.locator('[data-msg-id="A2"]');
  await answer.hover();  // the icons show, and the copy icon is made
  assert.equal(await answer.getByRole('button', { name: '다시 생성', exact: true }).count(), 1);
  assert.deepEqual(await answer.locator('.action-menu > *').evaluateAll((icons) =>
    icons.map((i) => [i.getAttribute('aria-label'), i.textContent, i.getAttribute('role') ?? i.tagName, i.tabIndex])),
  [['편집', '✏️', 'button', 0], ['삭제', '🗑️', 'button', 0], ['다시 생성', '🔄', 'button', 0], ['복사', '📋', 'BUTTON', 0]]);
  // Said where the reader is, to a screen reader too; the way that leads nowhere is marked so.
  assert.equal(await page.getByRole('group', { name: '답변 2개 중 2번째' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: '이전 답변', disabled: false }).count(), 1);
  assert.equal(await page.getByRole('button', { name: '다음 답변', disabled: true }).count(), 1);
  assert.equal(await page.getByText('이전 답변').count(), 0);  // no longer a word on both versions
  assert.deepEqual(errors, []);
  await page.close();
});

test('다시 생성 and the toggle ask the program, by click and by key, and the page stays', async () => {
  // Each in a page of its own: headless Chromium stops taking chatui:// navigations after a few
  // turned away in one page.
  // [what is used, how, the versions shown, what the program is asked]
  const cases = [
    ['[data-msg-id="A2"] .regenerate-link', 'click', '', 'chatui://regenerate/A2'],
    ['[data-msg-id="A2"] .regenerate-link', 'Enter', 'new', 'chatui://regenerate/A2'],
    ['.versions-previous', 'click', 'new', 'chatui://previous/A2'],
    ['.versions-next', 'Enter', 'old', 'chatui://next/A2'],
    ['.versions-previous', 'Space', 'new', 'chatui://previous/A2'],
  ];
  for (const [target, how, versions, asked] of cases) {
    const { page, requests, errors } = await drawn([call('setLastAnswer', 'A2', versions)]);
    // The way that leads nowhere from here asks for nothing: only the way used is heard.
    if (versions) await page.click(versions === 'new' ? '.versions-next' : '.versions-previous', { force: true });
    await page.hover('[data-msg-id="A2"]');
    const use = how === 'click' ? page.click(target) : page.focus(target).then(() => page.keyboard.press(how));
    await Promise.all([page.waitForRequest(asked), use]);
    assert.deepEqual(requests.filter((u) => u.startsWith('chatui:')), [asked], `${target} ${how}`);
    assert.equal(await page.locator('.msg-container').count(), 4);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the switch reads in both themes, follows the text size, shows the keyboard and keeps it', async () => {
  const { page, errors } = await drawn([call('setLastAnswer', 'A2', 'new')]);
  const measure = () => page.evaluate(() => {
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = (c) => {
      const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const backdrop = (el) => {
      for (; el; el = el.parentElement) {
        const c = getComputedStyle(el).backgroundColor;
        if (rgb(c)[3] !== 0) return c;
      }
      return 'rgb(255, 255, 255)';
    };
    const contrast = (el) => {
      const [a, b] = [lum(getComputedStyle(el).color), lum(backdrop(el))];
      return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    };
    const count = document.querySelector('.versions-count');
    const ways = [...document.querySelectorAll('.versions-button')].map(contrast);
    return { button: Math.min(...ways), count: contrast(count), size: parseFloat(getComputedStyle(count).fontSize),
             bubble: parseFloat(getComputedStyle(document.querySelector('[data-msg-id="A2"] .msg')).fontSize) };
  });
  for (const theme of ['light', 'dark']) {
    for (const versions of ['new', 'old']) {
      await page.evaluate(([t, v]) => { setTheme(t); setLastAnswer('A2', v); }, [theme, versions]);
      const m = await measure();
      assert.ok(m.button >= 4.5 && m.count >= 4.5, `${theme} ${versions}: ${JSON.stringify(m)}`);
    }
  }
  const small = await measure();
  await page.evaluate(() => setFontSize(20));
  const large = await measure();
  assert.ok(small.size < small.bubble, JSON.stringify(small));
  assert.equal(large.size / small.size, 20 / 15);
  // Reached by Tab from the answer's last icon, it shows its ring; the program answering the toggle
  // with the other version leaves the keyboard on it.
  await page.evaluate(() => setLastAnswer('A2', 'new'));
  await page.hover('[data-msg-id="A2"]');
  await page.focus('[data-msg-id="A2"] .action-menu .copy-button');
  await page.keyboard.press('Tab');
  const ring = () => page.evaluate(() => {
    const el = document.activeElement;
    return [el.className, el.getAttribute('aria-disabled'), el.matches(':focus-visible'), getComputedStyle(el).outlineStyle];
  });
  assert.deepEqual(await ring(), ['versions-button versions-previous', 'false', true, 'solid']);
  // At the first version the keyboard goes to the way that still leads somewhere.
  await page.evaluate(() => setLastAnswer('A2', 'old'));
  assert.deepEqual(await ring(), ['versions-button versions-next', 'false', true, 'solid']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('under the answer: bubble, toggle, info line, sources, whatever the order of the calls', async () => {
  const steps = {
    toggle: call('setLastAnswer', 'A2', 'old'),
    info: call('setAnswerInfo', 'A2', 'Claude · 입력 1,234 / 출력 567 토큰'),
    sources: call('appendSources', 'A2', sourcesOf('182000')),
    figures: call('markFigures', 'A2', figures, '수치 확인: 1개 중 1개 일치'),
  };
  const checked = '출처: KRX 시세 · 수치 확인: 1개 중 1개 일치';
  // [the calls in order, the head of the sources: new sources drop the figures' summary]
  const orders = [
    [['toggle', 'info', 'sources', 'figures'], checked],
    [['sources', 'figures', 'info', 'toggle'], checked],
    [['info', 'toggle', 'sources', 'info', 'figures', 'sources'], '출처: KRX 시세'],
    [['sources', 'toggle', 'info', 'toggle', 'figures'], checked],
  ];
  for (const way of Object.keys(ways)) {
    for (const [order, summary] of orders) {
      const { page, errors } = await drawn(order.map((s) => steps[s]), way);
      const r = await page.evaluate(look);
      const what = `${way}: ${order}`;
      assert.deepEqual(r, {
        A1: [], A2: ['answer-versions', 'answer-info', 'sources'],
        links: ['A2'], toggles: [['A2', '‹1/2›', ['이전 답변:true', '다음 답변:false']]],
      }, what);
      assert.deepEqual(await page.evaluate(() => [document.querySelector('.sources summary').textContent,
        document.querySelectorAll('[data-msg-id="A2"] .fig').length]),
      [summary, 1], what);
      assert.deepEqual(errors, [], what);
      await page.close();
    }
  }
});

test('the chat\'s usage: the last line of one sources fold, or of a fold of its own, one in the page', async () => {
  const total = (n) => `이 대화 합계: 입력 12,345 / 출력 ${n} 토큰 · 약 $0.0123 (17원)`;
  const { page, errors } = await drawn([call('setLastAnswer', 'A2', 'new'), call('setAnswerInfo', 'A1', 'Claude')]);
  // What stands under each answer, a fold holding the line marked by it, and the lines' texts.
  const usage = () => page.evaluate(() => {
    const under = (id) => {
      const out = [];
      for (let el = document.querySelector(`[data-msg-id="${id}"]`).nextElementSibling;
        el && !el.classList.contains('msg-container'); el = el.nextElementSibling) {
        const held = el.lastElementChild?.classList.contains('chat-usage');
        out.push(`${el.tagName.toLowerCase()}.${el.className}${held ? ` [${el.querySelector('summary').textContent}] ← 합계` : ''}`);
      }
      return out;
    };
    return { A1: under('A1'), A2: under('A2'),
             lines: [...document.querySelectorAll('.chat-usage')].map((l) => [l.textContent, l.children.length]) };
  });
  const usageFold = 'details.sources chat-usage-fold [사용량] ← 합계';
  // [the calls, what stands under A1, under A2, the lines]
  const steps = [
    [[call('appendSources', 'A2', sourcesOf('1')), call('setChatUsage', 'A2', total(1))],
      ['div.answer-info'], ['div.answer-versions', 'details.sources [출처: KRX 시세] ← 합계'], [total(1)]],
    [[call('setChatUsage', 'A1', total(2))],
      ['div.answer-info', usageFold], ['div.answer-versions', 'details.sources'], [total(2)]],
    [[call('setChatUsage', 'A1', '<b>굵게</b>')],
      ['div.answer-info', usageFold], ['div.answer-versions', 'details.sources'], ['<b>굵게</b>']],
    [[call('appendSources', 'A1', sourcesOf('2'))],
      ['div.answer-info', 'details.sources [출처: KRX 시세] ← 합계'], ['div.answer-versions', 'details.sources'], ['<b>굵게</b>']],
    [[call('appendSources', 'A1', sourcesOf('3')), call('setAnswerInfo', 'A1', 'GPT')],
      ['div.answer-info', 'details.sources [출처: KRX 시세] ← 합계'], ['div.answer-versions', 'details.sources'], ['<b>굵게</b>']],
    [[call('setChatUsage', 'A1', '')], ['div.answer-info', 'details.sources'], ['div.answer-versions', 'details.sources'], []],
    [[call('setChatUsage', 'nobody', total(3))], ['div.answer-info', 'details.sources'], ['div.answer-versions', 'details.sources'], []],
  ];
  for (const [calls, A1, A2, lines] of steps) {
    await page.evaluate(calls.join('\n'));
    assert.deepEqual(await usage(), { A1, A2, lines: lines.map((l) => [l, 0]) }, calls.join(' '));
  }
  // An answer with only its figures' line gets a fold of its own after it, and its sources later take the line in.
  const { page: other, errors: otherErrors } = await drawn([call('markFigures', 'A2', figures, '수치 확인: 1개 중 1개 일치'),
    call('setChatUsage', 'A2', total(4)), call('setLastAnswer', 'A2', 'old')], 'replay');
  const held = () => other.evaluate(() => [...document.querySelectorAll('[data-msg-id="A2"] ~ *')].map((el) =>
    `${el.className}${el.lastElementChild?.classList.contains('chat-usage') ? ' ← 합계' : ''}`));
  assert.deepEqual(await held(), ['answer-versions', 'sources', 'sources chat-usage-fold ← 합계']);
  await other.evaluate(call('appendSources', 'A2', sourcesOf('4')));
  assert.deepEqual(await held(), ['answer-versions', 'sources ← 합계']);
  assert.deepEqual([errors, otherErrors], [[], []]);
  await Promise.all([page.close(), other.close()]);
});
