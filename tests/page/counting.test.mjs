// How a chat is drawn for counting and reading: a very long question is folded with "더 보기",
// and "↓ 최신" never stands over a table's cells, wherever the tables are.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launch, openPage, restingScroll } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const enc = (s) => encodeURIComponent(s).replace(/%20/g, '+');

test('a very long question is folded with "더 보기"; a short one is not', async () => {
  const { page, errors } = await openPage(browser);
  const long = Array.from({ length: 40 }, (_, i) => `${i + 1}번째 줄의 질문입니다`).join('\n');
  const wide = '가'.repeat(1500);
  await page.evaluate(([a, b, c]) => {
    appendChat(true, 'Q1', a);
    appendChat(true, 'Q2', b);
    appendChat(true, 'Q3', c);
  }, [enc(long), enc('짧은 질문'), enc(wide)]);
  const state = () => page.evaluate(() => ['Q1', 'Q2', 'Q3'].map((id) => {
    const wrap = document.querySelector(`[data-msg-id="${id}"]`);
    const msg = wrap.querySelector('.msg');
    const toggle = wrap.querySelector('.fold-toggle');
    return { toggle: toggle ? toggle.textContent : null, clipped: msg.scrollHeight > msg.clientHeight + 1,
             text: msg.textContent.length };
  }));
  let s = await state();
  assert.deepEqual(s.map((q) => [q.toggle, q.clipped]), [['더 보기', true], [null, false], ['더 보기', true]]);
  // Folded, the whole question is still there for find, copy and selection.
  assert.equal(s[0].text, long.replace(/\n/g, '').length);  // the lines are <br>s
  await page.click('[data-msg-id="Q1"] .fold-toggle');
  s = await state();
  assert.deepEqual([s[0].toggle, s[0].clipped], ['접기', false]);
  assert.equal(await page.getAttribute('[data-msg-id="Q1"] .fold-toggle', 'aria-expanded'), 'true');
  await page.click('[data-msg-id="Q1"] .fold-toggle');
  assert.deepEqual((await state())[0].toggle, '더 보기');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"↓ 최신" never covers a table\'s cells', async () => {
  for (const [width, cols] of [[900, 2], [900, 8], [520, 5]]) {
    const { page, errors } = await openPage(browser, { width, height: 600 });
    const header = '| ' + Array.from({ length: cols }, (_, i) => `열${i}`).join(' | ') + ' |';
    const rule = '|' + '---|'.repeat(cols);
    const rows = Array.from({ length: 40 }, (_, r) =>
      '| ' + Array.from({ length: cols }, (_, c) => `${r * 10 + c}`).join(' | ') + ' |').join('\n');
    await page.evaluate((t) => {
      for (let i = 0; i < 4; i++) appendChat(true, 'Q' + i, '%EC%A7%88%EB%AC%B8');
      appendChat(false, 'A1', t);
      appendChat(false, 'A2', t);
    }, enc(`표입니다\n\n${header}\n${rule}\n${rows}\n`));
    await restingScroll(page);
    for (const dy of [-300, -500, -700]) {
      await page.mouse.move(width / 2, 300);
      await page.mouse.wheel(0, dy);
      await restingScroll(page);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const r = await page.evaluate(() => {
        const button = document.getElementById('latest-button');
        const b = button.getBoundingClientRect();
        const over = [...document.querySelectorAll('td, th')].map((c) => c.getBoundingClientRect())
          .filter((c) => c.bottom > 0 && c.top < innerHeight)
          .filter((c) => b.left < c.right && b.right > c.left && b.top < c.bottom && b.bottom > c.top);
        return { shown: !button.hidden && b.height > 0, inView: b.top >= 0 && b.bottom <= innerHeight,
                 over: over.length };
      });
      assert.deepEqual(r, { shown: true, inView: true, over: 0 }, `${width}px, ${cols} columns, ${dy}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});
