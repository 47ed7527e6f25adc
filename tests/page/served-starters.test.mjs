// A starter question in the served window, against a real `kestrill --serve`: its chip fills
// the input box with the question, whatever was typed before, the caret after its last
// character, ready to be finished or sent as it is.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { app, openServedWindow } from './served_run.mjs';

const kAnswer = '삼성전자 종가는 7만 원입니다.';
let browser, run, page;

before(async () => {
  if (!app) return;
  ({ browser, run, page } = await openServedWindow({
    ini: '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n', answer: kAnswer,
  }));
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

const box = () => page.evaluate(() => {
  const p = document.querySelector('#served-prompt');
  return { value: p.value, start: p.selectionStart, end: p.selectionEnd, focused: document.activeElement === p };
});

test('a starter fills the input box with the caret at its end, and is sent as it stands', { skip: !app }, async () => {
  await page.waitForSelector('.starter-chip');
  const chips = await page.$$eval('.starter-chip', (els) => els.map((e) => e.textContent));
  assert.equal(chips.length, 4);
  // [what was in the box before, with the caret where, the chip used]
  const cases = [['', 0, chips[0]], ['지우지 않은 글', 0, chips[2]], ['한 줄\n두 줄\n세 줄\n네 줄', 3, chips[3]]];
  for (const [typed, caret, chip] of cases) {
    await page.fill('#served-prompt', typed);
    await page.evaluate((c) => document.querySelector('#served-prompt').setSelectionRange(c, c), caret);
    await page.click(`.starter-chip:text-is("${chip}")`);
    await page.waitForFunction((q) => document.querySelector('#served-prompt').value === q, chip);
    assert.deepEqual(await box(), { value: chip, start: chip.length, end: chip.length, focused: true }, typed);
  }
  // Typed on at the caret, then sent: the question as finished.
  await page.keyboard.type(' 알려줘');
  await page.keyboard.press('Enter');
  await page.waitForFunction((a) => document.body.textContent.includes(a), kAnswer);
  assert.ok(run.requests.some((r) => r.includes(`${chips[3]} 알려줘`)), run.requests.at(-1));
});
