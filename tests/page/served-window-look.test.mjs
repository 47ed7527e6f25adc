// The served window as a first start with a hand-edited settings file leaves it: the dark theme,
// the sidebar hidden as it was at the last close (and a saved width too narrow to use), the input
// box in the points the settings give, and the first-start note.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { app, openServedWindow } from './served_run.mjs';

const shots = process.env.KESTRILL_SCREENSHOT_DIR;
let browser, run, page;

before(async () => {
  if (!app) return;
  ({ browser, run, page } = await openServedWindow({
    ini: '[General]\r\nTheme=dark\r\nSidebar=0\r\nLeftLayoutWidth=3\r\nFontSize=12\r\nChatFontSize=18\r\n',
    answer: '',
  }));
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

test('the theme, the text sizes and the sidebar as the settings file has them', { skip: !app }, async () => {
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
  const colours = await page.evaluate(() => ['#served-top', '#served-bottom', 'body']
    .map((s) => getComputedStyle(document.querySelector(s)).backgroundColor));
  assert.deepEqual(colours, ['rgb(28, 28, 30)', 'rgb(28, 28, 30)', 'rgb(28, 28, 30)']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--chat-font').trim()), '18px');
  // 12 points as the settings say, grown with the chat's 18 px against its 15.
  assert.equal(await page.$eval('#served-prompt', (e) => getComputedStyle(e).fontSize), `${12 * 18 / 15 * 4 / 3}px`);

  // The panel follows the restored check, so the item and the panel never disagree.
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('served-no-side')), true);
  assert.equal(await page.isVisible('#served-side'), false);
  await page.click('#served-logo');
  assert.equal(await page.getAttribute('#served-logo-menu [data-command="MenuSidebarClick"]', 'aria-checked'), 'false');
  if (shots) await page.screenshot({ path: join(shots, 'served-dark-no-sidebar.png') });
  await page.click('#served-logo-menu [data-command="MenuSidebarClick"]');
  await page.waitForFunction(() => !document.documentElement.classList.contains('served-no-side'));
  // A width saved too narrow for the panel's buttons gives the default.
  assert.equal(await page.$eval('#served-side', (e) => e.getBoundingClientRect().width), 250);
  if (shots) await page.screenshot({ path: join(shots, 'served-dark.png') });
});

test('a first start says where to begin, the logo menu included', { skip: !app }, async () => {
  const note = await page.$$eval('.ai-msg', (els) => els.map((e) => e.textContent).join('\n'));
  assert.match(note, /아직 AI 모델을 쓸 준비가 되지 않았습니다/);
  assert.match(note, /로고 메뉴의 "환경설정"/);
});

test('the restored state is written back at close', { skip: !app }, async () => {
  assert.equal(await run.stop(), 0);
  const ini = (await import('node:fs')).readFileSync(join(run.data, 'Kestrill.Ini'), 'utf8');
  assert.match(ini, /Sidebar=1/);
  assert.match(ini, /LeftLayoutWidth=250\b/);
});
