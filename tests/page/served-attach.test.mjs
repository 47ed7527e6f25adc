// Attaching in the served window, against a real `kestrill --serve`: an image shows as one
// thumbnail in the chip and goes out with the next question only, under its own type; any other
// file shows a file's icon. GIF is not a type every provider reads, so it is refused in words.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { app, openServedWindow } from './served_run.mjs';

const kAnswer = '그림을 보았습니다.';
// Real images of each type (1x1 or 2x2), so the thumbnail has something to draw.
const kImages = [
  { name: '차트.png', type: 'image/png',
    base64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=' },
  { name: '사진.JPG', type: 'image/jpeg',
    base64: '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/wAARCAACAAIDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAACP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAHCf/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ADoDFU3/2Q==' },
  { name: 'scan.webp', type: 'image/webp',
    base64: 'UklGRjgAAABXRUJQVlA4ICwAAACQAQCdASoCAAIAAgA0JaACdLoAA5gA/vmTb/+QH/+QH/+QH/8gP+IXeyAwAA==' },
];
const shots = process.env.KESTRILL_SCREENSHOT_DIR;  // with it set, the chip is photographed
let browser, run, page;

before(async () => {
  if (!app) return;
  ({ browser, run, page } = await openServedWindow({
    ini: '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n', answer: kAnswer,
  }));
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

async function ask(question) {
  const before = run.requests.length;
  await page.fill('#served-prompt', question);
  await page.press('#served-prompt', 'Enter');
  await page.waitForFunction(
    (n) => document.querySelectorAll('.ai-msg').length >= n, before + 1);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  assert.equal(run.requests.length, before + 1);
  return run.requests[before];
}

test('an image shows as one thumbnail and goes with the next question only, under its own type', { skip: !app }, async () => {
  for (const image of kImages) {
    await page.setInputFiles('#served-attach',
      { name: image.name, mimeType: image.type, buffer: Buffer.from(image.base64, 'base64') });
    await page.waitForFunction((name) =>
      document.querySelector('#served-attachment-name')?.textContent === name, image.name);
    const chip = await page.$eval('#served-attachment', (e) => ({
      thumbs: e.querySelectorAll('img').length,
      drawn: [...e.querySelectorAll('img')].every((i) => i.complete && i.naturalWidth > 0),
      titled: !!e.querySelector('[title]:not(#served-attachment-remove)'),
    }));
    assert.deepEqual(chip, { thumbs: 1, drawn: true, titled: false }, image.name);
    if (shots) await page.screenshot({ path: join(shots, `served-attach-${image.type.slice(6)}.png`) });

    const body = await ask(`${image.name} 그림을 설명해 줘`);
    const url = `data:${image.type};base64,${image.base64}`;
    assert.ok(body.includes(url), `${image.name} goes as ${image.type}`);
    // The next question goes without it.
    const next = await ask('다음 질문');
    const last = JSON.parse(next).messages.at(-1);
    assert.equal(JSON.stringify(last).includes('base64'), false, image.name);
  }
});

test('a document shows a file icon, and a GIF is refused in words', { skip: !app }, async () => {
  await page.setInputFiles('#served-attach',
    { name: '분기 보고서.csv', mimeType: 'text/csv', buffer: Buffer.from('구분,값\n매출,79조\n') });
  await page.waitForFunction(() =>
    document.querySelector('#served-attachment-name')?.textContent === '📄 분기 보고서.csv');
  assert.equal(await page.locator('#served-attachment img').count(), 0);

  await page.setInputFiles('#served-attach', {
    name: 'anim.gif', mimeType: 'image/gif',
    buffer: Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'),
  });
  const dialog = page.locator('.served-dialog');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /이 파일은 첨부할 수 없습니다: anim\.gif/);
  // The document attached before is still the one that goes.
  assert.equal(await page.$eval('#served-attachment-name', (e) => e.textContent), '📄 분기 보고서.csv');
});
