// Where an answer's actions are: beside a long answer wherever the reader is in it, its end too,
// by pointer and by keyboard; none on the program's status lines.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openPage } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const enc = (text) => encodeURIComponent(text).replace(/%20/g, '+');
const paragraph = (i) => `${i}. 삼성전자의 분기 매출은 반도체 업황에 따라 크게 움직였고, 메모리 가격의 회복이 이익을 끌어올렸습니다.`;
const longAnswer = Array.from({ length: 60 }, (_, i) => paragraph(i + 1)).join('\n\n');

async function longChat(theme = 'light') {
  const opened = await openPage(browser);
  await opened.page.evaluate(([q, a, t]) => {
    setTheme(t);
    appendChat(true, 'Q1', q);
    appendChat(false, 'A1', a);
    setLastAnswer('A1', 'new');
  }, [enc('삼성전자 실적을 자세히'), enc(longAnswer), theme]);
  return opened;
}

// The answer and its icons as laid out now, in the window's coordinates.
const layout = (page) => page.evaluate(() => {
  const box = (el) => { const b = el.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left }; };
  const wrap = document.querySelector('[data-msg-id="A1"]');
  const menu = wrap.querySelector('.action-menu');
  return { wrap: box(wrap), msg: box(wrap.querySelector('.msg')), menu: box(menu), height: innerHeight,
           shown: getComputedStyle(menu).visibility, scrollY };
});

// Scrolled so that the window's top is at this share of the answer's height.
async function scrollInto(page, share) {
  await page.evaluate((s) => {
    const wrap = document.querySelector('[data-msg-id="A1"]');
    const b = wrap.getBoundingClientRect();
    const top = scrollY + b.top + Math.max(0, (b.height - innerHeight) * s);
    window.scrollTo({ top, behavior: 'instant' });
  }, share);
  await page.waitForFunction(() => new Promise((done) => requestAnimationFrame(() => done(true))));
}

test('a long answer keeps its icons beside it in view, at its top, its middle and its end', async () => {
  const { page, requests, errors } = await longChat();
  const first = await layout(page);
  assert.ok(first.msg.bottom - first.msg.top > 3 * first.height, `the answer is long: ${JSON.stringify(first)}`);
  // [where the window's top is in the answer (share of what does not fit)]
  for (const share of [0, 0.5, 1]) {
    await scrollInto(page, share);
    const at = await layout(page);
    await page.mouse.move(at.msg.left + 40, Math.min(at.msg.bottom, at.height) - 40);
    const r = await layout(page);
    const what = `${share}: ${JSON.stringify(r)}`;
    assert.equal(r.shown, 'visible', what);
    assert.ok(r.menu.top >= 0 && r.menu.bottom <= r.height, `in view ${what}`);
    assert.ok(r.menu.top >= r.wrap.top && r.menu.bottom <= r.wrap.bottom, `beside its answer ${what}`);
  }
  // At the end, the icons there are the answer's own: 다시 생성 is asked for this answer.
  await Promise.all([page.waitForRequest('chatui://regenerate/A1'),
    page.click('[data-msg-id="A1"] .regenerate-link')]);
  assert.deepEqual(requests.filter((u) => u.startsWith('chatui:')), ['chatui://regenerate/A1']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the keyboard reaches the icons of a long answer where the reader is, and they come after its text', async () => {
  const { page, errors } = await longChat();
  await scrollInto(page, 1);
  await page.keyboard.press('Alt+ArrowDown');  // to the answer in view
  await page.waitForFunction(() => document.activeElement?.dataset?.msgId === 'A1');
  const reading = (await layout(page)).scrollY;
  await page.keyboard.press('Enter');
  const r = await layout(page);
  assert.deepEqual(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '편집');
  assert.ok(r.menu.top >= 0 && r.menu.bottom <= r.height, JSON.stringify(r));
  assert.equal(r.scrollY, reading, 'the view stays where the reader was');
  // A screen reader, reading on, meets the icons right after the answer, then the switch.
  const tree = await page.locator('[data-msg-id="A1"]').ariaSnapshot();
  assert.ok(tree.indexOf('60. 삼성전자') < tree.indexOf('button "편집"'), tree.slice(-400));
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label')));
  }
  assert.deepEqual(order, ['삭제', '다시 생성', '복사', '이전 답변']);
  // The switch stands just under the answer's end: reaching it moves the view by less than a line or two.
  assert.ok(Math.abs((await layout(page)).scrollY - reading) < 100, 'the switch is at the end, where the reader is');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the program\'s status lines carry no edit or delete icons; messages and answers keep theirs', async () => {
  const { page, errors } = await openPage(browser);
  // [is the user's, message id, text, the icons it carries]
  const cases = [
    [true, 'Q1', '삼성전자 주가는?', ['편집', '삭제']],
    [false, 'T1', '🛠️ [get_yahoo_price] 005930.KS 조회', []],
    [false, '', '🔍 주식 정보 검색 중: "005930.KS"', []],
    [false, '', '💡 생각 중', []],
    [false, '', '중지되었습니다.', []],
    [false, '', '통신 에러: 연결할 수 없습니다', ['편집', '삭제']],  // a failure keeps them, as before
    [false, 'E1', 'OpenAI 에러: 요청 한도를 넘었습니다', ['편집', '삭제']],  // saved in the reply's place
    [false, 'A1', '종가는 **80,900원**입니다.', ['편집', '삭제']],
  ];
  for (const [isUser, id, text, icons] of cases) {
    const shown = await page.evaluate(([u, i, t]) => {
      appendChat(u, i, t);
      const wrap = [...document.querySelectorAll('.msg-container')].pop();
      return [...wrap.querySelectorAll('.action-menu [role="button"]')].map((s) => s.getAttribute('aria-label'));
    }, [isUser, id, enc(text)]);
    assert.deepEqual(shown, icons, text);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('screenshots: a long answer at its end with its icons and its switch, light and dark', async () => {
  const out = process.env.KESTRILL_SHOTS_DIR;
  if (!out) return;  // only when asked for
  mkdirSync(out, { recursive: true });
  for (const theme of ['light', 'dark']) {
    for (const versions of ['new', 'old']) {
      const { page } = await longChat(theme);
      await page.evaluate((v) => setLastAnswer('A1', v), versions);
      await scrollInto(page, 1);
      await page.evaluate(() => window.scrollBy(0, 200));
      const at = await layout(page);
      await page.mouse.move(at.msg.left + 40, Math.min(at.msg.bottom, at.height) - 40);
      await page.screenshot({ path: join(out, `answer-end-${theme}-${versions}.png`) });
      const switchBox = await page.locator('.answer-versions').boundingBox();
      await page.screenshot({ path: join(out, `switch-${theme}-${versions}.png`),
        clip: { x: 0, y: switchBox.y - 30, width: 300, height: switchBox.height + 40 } });
      await page.close();
    }
  }
});
