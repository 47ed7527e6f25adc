// The sidebar in order, in Chromium against a real `kestrill --serve`: chats grouped by day and
// month, pins on top and kept across runs, the item menu with the re-run last, the rename's own
// title, a delete that goes to the trash with an undo, and the trash's restore and emptying.
// With KESTRILL_SCREENSHOT_DIR set, the groups, the pins, the trash and the undo bar are
// photographed in the light and dark themes.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';
import { app, startServe } from './served_run.mjs';

const shots = process.env.KESTRILL_SCREENSHOT_DIR;
let browser, run, context, page;

function stamp(daysAgo) {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}${p(d.getHours())}${p(d.getMinutes())}00`;
}
function monthLabel(daysAgo) {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  return `${d.getFullYear()}년 ${d.getMonth() + 1}월`;
}
// Each chat: a file of one question and its answer, listed in the catalogue at that age.
const kChats = [
  ['오늘 질문', 0], ['어제 질문', 1], ['사흘 전 질문', 3], ['스무날 전 질문', 20], ['두 달 전 질문', 62],
];
function seed(data) {
  const files = {};
  const entries = kChats.map(([title, days], i) => {
    const name = `2026010${i}000000.json`;
    files[name] = '\uFEFF' + JSON.stringify([
      { msgId: `q${i}`, role: 'user', text: title, attached: '', mimetype: '' },
      { msgId: `a${i}`, role: 'model', text: '답', attached: '', mimetype: '' },
    ]);
    return { filename: join(data, name), title, lastModified: stamp(days) };
  });
  files['ChatFileList.json'] = '\uFEFF' + JSON.stringify(entries);
  return files;
}
const rows = () => page.$$eval('#served-history li', (els) => els.map((e) => ({
  title: e.querySelector('span').textContent, group: e.getAttribute('data-group') || '',
  pinned: e.hasAttribute('data-pinned'),
})));
async function menu(title) {
  await page.hover(`#served-history li:has(span:text-is("${title}"))`);
  await page.click(`#served-history li:has(span:text-is("${title}")) button`);
  await page.waitForSelector('.served-menu[role="menu"]');
}
async function start(theme) {
  // The catalogue names its chats by path, so the home is made before the run.
  const home = mkdtempSync(join(tmpdir(), 'kestrill-served-'));
  const files = seed(join(home, 'Documents', 'Kestrill'));
  run = await startServe({ ini: `[General]\r\nTheme=${theme}\r\n`, answer: '답', files, home });
  page = await context.newPage();
  await page.goto(run.address);
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 5);
}
async function shot(name) {
  if (shots) await page.screenshot({ path: join(shots, `sidebar-${name}.png`) });
}

before(async () => {
  if (!app) return;
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1105, height: 660 } });
  context.setDefaultTimeout(10000);
});
after(async () => {
  await browser?.close();
  await run?.stop();
});

test('chats stand in groups by day and month, pins on top and kept across runs', { skip: !app }, async () => {
  await start('light');
  assert.deepEqual(await rows(), [
    { title: '오늘 질문', group: '오늘', pinned: false },
    { title: '어제 질문', group: '어제', pinned: false },
    { title: '사흘 전 질문', group: '지난 7일', pinned: false },
    { title: '스무날 전 질문', group: '지난 30일', pinned: false },
    { title: '두 달 전 질문', group: monthLabel(62), pinned: false },
  ]);
  await shot('groups-light');

  // The menu: pin first, the re-run last and apart.
  await menu('스무날 전 질문');
  const entries = await page.$$eval('.served-menu[role="menu"] > *', (els) =>
    els.map((e) => (e.tagName === 'HR' ? '-' : e.textContent)));
  assert.deepEqual(entries, ['상단에 고정', '제목 편집', '삭제', '-', '채팅 파일 열기', '-', '다시 실행']);
  await page.click('.served-menu button[data-command="pinChat"]');
  await page.waitForFunction(() => document.querySelector('#served-history li').hasAttribute('data-pinned'));
  assert.deepEqual((await rows()).slice(0, 2), [
    { title: '스무날 전 질문', group: '고정됨', pinned: true },
    { title: '오늘 질문', group: '오늘', pinned: false },
  ]);
  await shot('pinned-light');
  // Arrow keys walk the list as it is shown.
  await page.click('#served-history li:has(span:text-is("스무날 전 질문"))');
  await page.waitForSelector('#served-history li.selected:has(span:text-is("스무날 전 질문"))');
  await page.waitForFunction(() => document.querySelector('#served-title').textContent === '스무날 전 질문');
  await page.focus('#served-history');
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector('#served-history li.selected:has(span:text-is("오늘 질문"))');

  // Another run on the same data folder shows the pin; the catalogue's layout is untouched.
  const catalogue = JSON.parse(readFileSync(join(run.data, 'ChatFileList.json'), 'utf8').replace(/^\uFEFF/, ''));
  assert.deepEqual(Object.keys(catalogue[0]).sort(), ['filename', 'lastModified', 'title']);
  assert.ok(existsSync(join(run.data, 'ChatPins.json')));
  const home = run.home;
  await page.close();
  await run.stop();
  run = await startServe({ ini: '[General]\r\nTheme=light\r\n', answer: '답', home });
  page = await context.newPage();
  await page.goto(run.address);
  await page.waitForFunction(() => document.querySelectorAll('#served-history li').length === 5);
  assert.deepEqual((await rows())[0], { title: '스무날 전 질문', group: '고정됨', pinned: true });

  // Unpinned, it goes back to its day.
  await menu('스무날 전 질문');
  assert.equal(await page.textContent('.served-menu button[data-command="pinChat"]'), '고정 해제');
  await page.click('.served-menu button[data-command="pinChat"]');
  await page.waitForFunction(() => !document.querySelector('#served-history li[data-pinned]'));
  assert.equal((await rows())[3].title, '스무날 전 질문');
  await page.close();
  await run.stop();
  run = null;
});

test('rename has its own title; a delete goes to the trash, the undo and the trash bring it back', { skip: !app }, async () => {
  await start('light');
  await menu('어제 질문');
  await page.click('.served-menu button[data-command="MenuItemEditClick"]');
  await page.waitForSelector('.served-dialog[data-kind="editLine"]');
  assert.equal(await page.textContent('.served-dialog .served-modal-head span'), '채팅 이름 바꾸기');
  assert.equal(await page.getAttribute('.served-dialog', 'aria-label'), '채팅 이름 바꾸기');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.served-dialog'));

  assert.equal(await page.textContent('#served-trash'), '🗑 휴지통 (0)');
  await menu('어제 질문');
  await page.click('.served-menu button[data-command="MenuItemDeleteClick"]');
  await page.click('.served-dialog button:text-is("예")');
  await page.waitForSelector('#served-undo:not([hidden])');
  assert.equal(await page.textContent('#served-undo'), '삭제했습니다 · 되돌리기');
  assert.equal(await page.textContent('#served-trash'), '🗑 휴지통 (1)');
  assert.ok(!(await rows()).some((r) => r.title === '어제 질문'));
  const trashed = readdirSync(join(run.data, '휴지통'));
  assert.ok(trashed.includes('20260101000000.json'), trashed.join(' '));
  assert.ok(!existsSync(join(run.data, '20260101000000.json')));
  await shot('undo-light');

  // The undo: back in its place, under 어제.
  await page.click('#served-undo button');
  await page.waitForFunction(() => [...document.querySelectorAll('#served-history li span')].some((s) => s.textContent === '어제 질문'));
  assert.deepEqual((await rows())[1], { title: '어제 질문', group: '어제', pinned: false });
  assert.equal(await page.textContent('#served-trash'), '🗑 휴지통 (0)');
  assert.ok(existsSync(join(run.data, '20260101000000.json')));

  // Two deletes, one restored from the trash, then the trash emptied after one question.
  for (const title of ['사흘 전 질문', '두 달 전 질문']) {
    await menu(title);
    await page.click('.served-menu button[data-command="MenuItemDeleteClick"]');
    await page.click('.served-dialog button:text-is("예")');
    await page.waitForFunction((t) => ![...document.querySelectorAll('#served-history li span')].some((s) => s.textContent === t), title);
  }
  await page.waitForFunction(() => document.querySelector('#served-trash').textContent === '🗑 휴지통 (2)');
  await page.click('#served-trash');
  await page.waitForSelector('#served-trash-panel');
  assert.deepEqual(await page.$$eval('#served-trash-panel .name', (els) => els.map((e) => e.textContent)),
    ['두 달 전 질문', '사흘 전 질문']);
  await shot('trash-light');
  await page.click('#served-trash-panel li:has(.name:text-is("사흘 전 질문")) button.restore');
  await page.waitForFunction(() => document.querySelectorAll('#served-trash-panel li').length === 1);
  assert.deepEqual((await rows())[2], { title: '사흘 전 질문', group: '지난 7일', pinned: false });
  await page.click('#served-trash-panel button.empty-trash');
  await page.waitForSelector('.served-dialog[data-kind="confirm"]');
  assert.equal(await page.textContent('.served-dialog .text'), '휴지통의 채팅 1개를 완전히 삭제하시겠습니까?\r\n되돌릴 수 없습니다.');
  await page.click('.served-dialog button:text-is("예")');
  await page.waitForFunction(() => document.querySelector('#served-trash').textContent === '🗑 휴지통 (0)');
  assert.deepEqual(readdirSync(join(run.data, '휴지통')), ['TrashList.json']);
  await page.close();
  await run.stop();
  run = null;
});

test('the dark theme: groups, pins, the trash and the undo bar', { skip: !app || !shots }, async () => {
  await start('dark');
  await menu('스무날 전 질문');
  await page.click('.served-menu button[data-command="pinChat"]');
  await page.waitForFunction(() => document.querySelector('#served-history li').hasAttribute('data-pinned'));
  await shot('groups-pinned-dark');
  await menu('어제 질문');
  await page.click('.served-menu button[data-command="MenuItemDeleteClick"]');
  await page.click('.served-dialog button:text-is("예")');
  await page.waitForSelector('#served-undo:not([hidden])');
  await page.click('#served-trash');
  await page.waitForSelector('#served-trash-panel');
  await shot('trash-undo-dark');
});
