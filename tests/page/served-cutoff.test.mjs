// Answers cut off in the served window, against a real `kestrill --serve`: leaving a chat while
// its reply arrives asks first (No stays; a ticked "다시 묻지 않기" with Yes is kept in the
// settings file), and the chat left shows, when reopened, that its question got no answer, with
// "다시 시도", which asks it again in place.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { app, kHoldWord, openServedWindow } from './served_run.mjs';

const kAnswer = '삼성전자 종가는 7만 원입니다.';
const kFirst = '먼저 물어본 질문';
const kSlow = kHoldWord + ' 답해 주세요';
let browser, run, page;

const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const item = (title) => `#served-history li:has(span:text-is("${title}"))`;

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

test('leaving while a reply arrives asks once; the chat left shows its question cut off, and 다시 시도 answers it', { skip: !app }, async () => {
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await page.fill('#served-prompt', kFirst);
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction((a) => document.body.textContent.includes(a), kAnswer);
  await page.waitForSelector(item(kFirst));
  await page.click('#served-new');
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await page.fill('#served-prompt', kSlow);
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction(() => document.querySelector('#served-send').disabled);
  while (!run.held.length) await new Promise((done) => setTimeout(done, 10));

  // No: the reply goes on and the chat stays.
  await page.click(item(kFirst));
  const dialog = page.locator('.served-dialog[data-kind="confirm"]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('.text').textContent(), '답변을 받는 중입니다. 멈추고 나갈까요?');
  assert.equal((await dialog.locator('label').textContent()).trim(), '다시 묻지 않기');
  assert.equal(await dialog.locator('input[type="checkbox"]').isChecked(), false);
  // No is where the keys are.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '아니요');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await texts('.user-msg'), [kSlow]);
  assert.equal(await page.$eval('#served-stop', (e) => e.disabled), false);

  // Ticked, and Yes: the first chat opens, and the settings file keeps the choice.
  await page.click(item(kFirst));
  await dialog.waitFor();
  await dialog.locator('input[type="checkbox"]').check();
  await dialog.locator('button:text-is("예")').click();
  await page.waitForFunction((a) => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes(a)), kAnswer);
  assert.deepEqual(await texts('.user-msg'), [kFirst]);
  const ini = readFileSync(join(run.data, 'Kestrill.Ini'), 'utf8');
  assert.match(ini, /AskLeavingReply=(0|false)/i);

  // The chat left: its question, said to have got no answer, with 다시 시도.
  await page.click(item(kSlow));
  await page.waitForFunction((q) => [...document.querySelectorAll('.user-msg')].some((e) => e.textContent === q), kSlow);
  assert.equal(await page.locator('.served-dialog').count(), 0, 'no reply arrives: nothing asked');
  await page.waitForSelector('.status-msg, .error-msg');
  assert.ok((await texts('.notice-msg')).includes('채팅을 나가 답변을 받지 못했습니다.'));
  const retry = page.locator('.user-wrap .retry-link');
  assert.equal(await retry.textContent(), '다시 시도');
  const asked = run.requests.length;
  await retry.click();
  await page.waitForFunction(() => document.querySelector('#served-send').disabled);
  while (run.requests.length === asked || !run.held.length) await new Promise((done) => setTimeout(done, 10));
  run.held.splice(0).forEach((reply) => reply());
  await page.waitForFunction((a) => [...document.querySelectorAll('.ai-msg')].some((e) => e.textContent.includes(a)), kAnswer);
  // Asked in place: one question, its answer, and no note left.
  assert.deepEqual(await texts('.user-msg'), [kSlow]);
  assert.equal(await page.locator('.user-wrap .retry-link').count(), 0);
  assert.ok(!(await texts('.notice-msg')).includes('채팅을 나가 답변을 받지 못했습니다.'));
});
