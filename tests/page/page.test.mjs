import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';

import { bridgeScripts, launch, openPage } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const enc = (text) => encodeURIComponent(text).replace(/%20/g, '+');

test('bubbles have the classes, ids and children order the styles hang on', async () => {
  const { page, errors } = await openPage(browser);
  const shape = await page.evaluate(() => {
    const describe = (el) => ({ tag: el.tagName.toLowerCase(), id: el.id, cls: el.className,
                                kids: [...el.children].map(describe) });
    const start = [...document.body.children].map((e) => e.tagName.toLowerCase());
    appendChat(true, 'U1', 'hi');
    appendChat(false, 'M1', 'ok');
    appendImageMessage('user', 'image/png', 'iVBORw0KGgo=');
    appendFileMessage('model', 'report.pdf');
    showLoading();
    return { start, body: [...document.body.children].map(describe), id: document.body.id };
  });
  assert.deepEqual(errors, []);
  assert.equal(shape.id, 'chat-box');
  assert.deepEqual(shape.start, ['script']);
  const menu = { tag: 'div', id: '', cls: 'action-menu', kids: [
    { tag: 'span', id: '', cls: '', kids: [] }, { tag: 'span', id: '', cls: '', kids: [] }] };
  assert.deepEqual(shape.body.slice(1), [
    { tag: 'div', id: '', cls: 'msg-container user-wrap', kids: [
      { tag: 'div', id: '', cls: 'msg user-msg', kids: [] }, menu] },
    { tag: 'div', id: '', cls: 'msg-container ai-wrap', kids: [
      { tag: 'div', id: '', cls: 'msg ai-msg', kids: [{ tag: 'p', id: '', cls: '', kids: [] }] }, menu] },
    { tag: 'div', id: '', cls: 'msg-row row-user', kids: [
      { tag: 'div', id: '', cls: 'bubble img-bubble', kids: [{ tag: 'img', id: '', cls: '', kids: [] }] }] },
    { tag: 'div', id: '', cls: 'msg-row row-model', kids: [
      { tag: 'div', id: '', cls: 'bubble img-bubble', kids: [{ tag: 'div', id: '', cls: 'file-box', kids: [] }] }] },
    { tag: 'div', id: 'loading-wrap', cls: 'msg-container ai-wrap', kids: [
      { tag: 'div', id: '', cls: 'msg ai-msg', kids: [{ tag: 'div', id: '', cls: 'typing-indicator', kids: [
        { tag: 'div', id: '', cls: 'dot', kids: [] }, { tag: 'div', id: '', cls: 'dot', kids: [] },
        { tag: 'div', id: '', cls: 'dot', kids: [] }] }] }] },
  ]);
  const details = await page.evaluate(() => ({
    titles: [...document.querySelectorAll('.action-menu span')].slice(0, 2).map((s) => [s.title, s.textContent]),
    img: document.querySelector('img').getAttribute('src'),
    file: document.querySelector('.file-box').textContent,
  }));
  assert.deepEqual(details.titles, [['편집', '✏️'], ['삭제', '🗑️']]);
  assert.equal(details.img, 'data:image/png;base64,iVBORw0KGgo=');
  assert.equal(details.file, '📄 report.pdf');
  await page.close();
});

test('computed styles carry the layout', async () => {
  const { page } = await openPage(browser);
  await page.evaluate((t) => {
    appendChat(true, 'U', 'hi');
    appendChat(false, 'M', t);
    showLoading();
  }, enc('| 종목 | 가격 |\n|---|---|\n| 삼성전자 | 80,500 |\n\n`x` and\n\n```\ncode\n```'));
  const s = await page.evaluate(() => {
    const cs = (sel, props) => { const st = getComputedStyle(document.querySelector(sel));
      return Object.fromEntries(props.map((p) => [p, st.getPropertyValue(p)])); };
    return {
      body: cs('body', ['display', 'flex-direction', 'padding-top', 'margin-top']),
      container: cs('.msg-container', ['display', 'margin-bottom']),
      userWrap: cs('.user-wrap', ['justify-content']),
      aiWrap: cs('.ai-wrap', ['justify-content']),
      userMsg: cs('.user-msg', ['background-color', 'color', 'border-bottom-right-radius', 'max-width']),
      aiMsg: cs('.ai-msg', ['background-color', 'color', 'overflow-x']),
      menu: cs('.action-menu', ['display', 'visibility']),
      table: cs('table', ['border-collapse', 'width']),
      td: cs('td', ['border-top-width', 'border-top-style', 'border-top-color', 'text-align']),
      th: cs('th', ['background-color']),
      pre: cs('pre', ['background-color']),
      code: cs('p code', ['background-color', 'color']),
      preCode: cs('pre code', ['background-color']),
      dot: cs('.dot', ['width', 'height', 'animation-name', 'animation-duration']),
      dot1: cs('.dot:nth-child(1)', ['animation-delay']),
      indicator: cs('.typing-indicator', ['display', 'gap']),
    };
  });
  assert.deepEqual(s.body, { display: 'flex', 'flex-direction': 'column', 'padding-top': '15px', 'margin-top': '0px' });
  assert.deepEqual(s.container, { display: 'flex', 'margin-bottom': '15px' });
  assert.equal(s.userWrap['justify-content'], 'flex-end');
  assert.equal(s.aiWrap['justify-content'], 'flex-start');
  assert.deepEqual(s.userMsg, { 'background-color': 'rgb(0, 122, 255)', color: 'rgb(255, 255, 255)',
                                'border-bottom-right-radius': '4px', 'max-width': '85%' });
  assert.deepEqual(s.aiMsg, { 'background-color': 'rgb(242, 242, 247)', color: 'rgb(0, 0, 0)', 'overflow-x': 'auto' });
  assert.deepEqual(s.menu, { display: 'flex', visibility: 'hidden' });  // its room kept, so nothing moves
  assert.equal(s.table['border-collapse'], 'collapse');
  assert.deepEqual(s.td, { 'border-top-width': '1px', 'border-top-style': 'solid',
                           'border-top-color': 'rgb(221, 221, 221)', 'text-align': 'center' });
  assert.equal(s.th['background-color'], 'rgb(242, 242, 242)');
  assert.equal(s.pre['background-color'], 'rgb(40, 44, 52)');
  assert.deepEqual(s.code, { 'background-color': 'rgb(229, 229, 234)', color: 'rgb(210, 58, 58)' });
  assert.equal(s.preCode['background-color'], 'rgba(0, 0, 0, 0)');
  assert.deepEqual(s.dot, { width: '8px', height: '8px', 'animation-name': 'bounce', 'animation-duration': '1.4s' });
  assert.equal(s.dot1['animation-delay'], '-0.32s');
  assert.deepEqual(s.indicator, { display: 'flex', gap: '4px' });

  await page.hover('.user-wrap');  // the menu shows only under the pointer
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.user-wrap .action-menu')).visibility), 'visible');
  await page.close();
});

test('replies render Markdown; user text is shown literally', async () => {
  const { page } = await openPage(browser);
  const r = await page.evaluate(([table, bold]) => {
    appendChat(false, 'M', table);
    appendChat(true, 'U', bold);
    appendChat(false, 'M2', bold);
    const [reply, user, reply2] = document.querySelectorAll('.msg');
    return {
      headers: [...reply.querySelectorAll('table thead th')].map((e) => e.textContent),
      cells: [...reply.querySelectorAll('table tbody td')].map((e) => e.textContent),
      code: reply.querySelector('pre code')?.textContent,
      // textContent: a bubble off screen is not rendered, and unrendered text has no innerText.
      userText: user.textContent, userHasBold: !!user.querySelector('b'),
      replyBold: reply2.querySelector('b')?.textContent,
    };
  }, [enc('| 종목 | 가격 |\n|---|---|\n| 삼성전자 | 80,500원 |\n\n```\nprint(1)\n```'), enc('<b>x</b>')]);
  assert.deepEqual(r.headers, ['종목', '가격']);
  assert.deepEqual(r.cells, ['삼성전자', '80,500원']);
  assert.equal(r.code, 'print(1)\n');
  assert.equal(r.userText, '<b>x</b>');
  assert.equal(r.userHasBold, false);
  assert.equal(r.replyBold, 'x');
  await page.close();
});

test('action links navigate to chatui:// and the page stays', async () => {
  // Each link in a page of its own: after a few turned-away chatui:// navigations in one page,
  // headless Chromium stops taking the next one (the window's engine hands every one of them to
  // the program instead, as the window tests show).
  const seen = [];
  for (const [container, title] of [[0, '편집'], [0, '삭제'], [1, '편집'], [1, '삭제']]) {
    const { page, requests } = await openPage(browser);
    await page.evaluate(() => { appendChat(true, 'ABC-1', 'hi'); appendChat(false, '', 'status'); });
    const containers = page.locator('.msg-container');
    await containers.nth(container).hover();
    await containers.nth(container).locator(`span[title="${title}"]`).click();
    const links = () => requests.filter((u) => u.startsWith('chatui:'));
    for (let i = 0; i < 50 && links().length === 0; ++i) await page.waitForTimeout(100);
    seen.push(...links());
    assert.equal(await page.locator('.msg-container').count(), 2);
    await page.close();
  }
  assert.deepEqual(seen,
    ['chatui://edit/ABC-1', 'chatui://delete/ABC-1', 'chatui://edit/', 'chatui://delete/']);
});

test('indicator, clearing and removal', async () => {
  const { page } = await openPage(browser);
  const r = await page.evaluate(() => {
    const count = () => document.body.children.length;
    const before = count();
    removeLoading();  // nothing to remove
    const afterNoop = count();
    showLoading(); showLoading();
    const two = document.querySelectorAll('#loading-wrap').length;
    removeLoading();
    const one = document.querySelectorAll('#loading-wrap').length;
    appendChat(true, 'a', 'x');
    clearChat();
    const cleared = count();
    appendChat(true, 'b', 'y');  // the functions survive clearing
    const again = document.querySelectorAll('.msg-container').length;
    document.body.innerHTML = '';
    return { before, afterNoop, two, one, cleared, again, empty: count() };
  });
  assert.deepEqual(r, { before: 1, afterNoop: 1, two: 2, one: 1, cleared: 0, again: 1, empty: 0 });
  await page.close();
});

test('charts are drawn with their labels', async () => {
  const { page, errors } = await openPage(browser);
  const r = await page.evaluate(() => {
    appendChart('', '[1,2,3]', '[10, 20, 30]');
    appendChart('삼성전자', "['2026-12-01', \"2026-12-02\"]", '[80500, 81000]');
    appendChart('t', '', '');
    appendChart('arrays', ['a', 'b'], [1, 2]);
    return [...document.querySelectorAll('.chart-container')].map((b) => {
      const canvas = b.querySelector('canvas');
      const chart = Chart.getChart(canvas);
      return { title: b.querySelector('strong')?.textContent ?? null, id: /^chart_[0-9a-z]{1,9}$/.test(canvas.id),
               type: chart.config.type, labels: chart.data.labels, data: chart.data.datasets[0].data,
               label: chart.data.datasets[0].label, beginAtZero: chart.options.scales.y.beginAtZero,
               row: b.parentElement.className, width: canvas.width > 0 };
    });
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(r.map((c) => [c.title, c.labels, c.data]), [
    [null, ['1', '2', '3'], ['10', '20', '30']],
    ['삼성전자', ['2026-12-01', '2026-12-02'], ['80500', '81000']],
    ['t', [], []],
    ['arrays', ['a', 'b'], [1, 2]],
  ]);
  for (const c of r) {
    assert.equal(c.type, 'line');
    assert.equal(c.label, '주가 (Price)');
    assert.equal(c.beginAtZero, false);
    assert.equal(c.row, 'msg-row row-model');
    assert.ok(c.id && c.width);
  }
  await page.close();
});

test('hostile input runs nothing', async () => {
  const { page } = await openPage(browser);
  const reply = [
    '<script>window.pwned = "script"</script>',
    '<img src="x" onerror="window.pwned = \'onerror\'">',
    '[click](javascript:window.pwned=\'md-link\')',
    '<a id="raw" href="javascript:window.pwned=\'raw-link\'">raw</a>',
    '<svg><script>window.pwned="svg"</script></svg>',
    '| a |\n|---|\n| **표** |',
  ].join('\n\n');
  await page.evaluate(([r]) => {
    appendChat(false, 'M', r);
    appendFileMessage('user', '<img src=x onerror="window.pwned=\'file\'">');
    appendChart('<img src=x onerror="window.pwned=\'title\'">', '[1]', '[1]');
  }, [enc(reply)]);
  // The bridge's own scripts, with quotes and markup in a file name and an id.
  for (const script of bridgeScripts([
    { text: 'x', file: '/tmp/it\'s");window.pwned="name";("<b>.txt', isUser: true, id: '");window.pwned="id";("' },
  ])) await page.evaluate(script);
  const links = page.locator('.ai-msg a');
  for (let i = 0; i < await links.count(); i++) await links.nth(i).click().catch(() => {});
  await page.waitForTimeout(300);
  const r = await page.evaluate(() => ({
    pwned: window.pwned ?? null,
    hrefs: [...document.querySelectorAll('.ai-msg a')].map((a) => a.getAttribute('href')),
    handlers: [...document.querySelectorAll('.ai-msg *')].some((e) => [...e.attributes].some((a) => a.name.startsWith('on'))),
    scripts: document.querySelectorAll('.ai-msg script').length,
    files: [...document.querySelectorAll('.file-box')].map((e) => e.textContent),
    title: document.querySelector('.chart-container strong').textContent,
    tableCell: document.querySelector('.ai-msg td strong')?.textContent,
    bubbles: document.querySelectorAll('.msg-container').length,
  }));
  assert.equal(r.pwned, null);
  assert.ok(r.hrefs.every((h) => h === null || !/^\s*javascript:/i.test(h)), JSON.stringify(r.hrefs));
  assert.equal(r.handlers, false);
  assert.equal(r.scripts, 0);
  assert.deepEqual(r.files, ['📄 <img src=x onerror="window.pwned=\'file\'">', '📄 it\'s");window.pwned="name";("<b>.txt']);
  assert.equal(r.title, '<img src=x onerror="window.pwned=\'title\'">');
  assert.equal(r.tableCell, '표');  // harmless Markdown still renders
  assert.equal(r.bubbles, 2);
  await page.close();
});

// A small deterministic generator of texts of every kind.
function* texts(count) {
  const pieces = ['한국어', '😀', '👨‍👩‍👧', '𝄞', '+', '%', '%20', '"', "'", '\\', '\r\n', '\n', '\r', '\t',
    '\u0001', '\u001f', '\u007f', '\u00a0', '\u2028', '\u3000', ' ', '  ', '<b>', '&amp;', '1+1=2',
    'a', 'Z', '9', '!$()*-.@_', '~`^', '{}[]', '#?&=', '/'];
  let seed = 12345;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  yield* ['', ' ', '1+1=2', 'a b\nc', '100% 확실', 'C:\\path\\"quoted"', '\r\n\r\n'];
  for (let i = 0; i < count; i++) {
    let t = '';
    const n = 1 + rand(12);
    for (let j = 0; j < n; j++) t += pieces[rand(pieces.length)];
    yield t;
  }
}

test('texts encoded by the C++ bridge come back exactly', async () => {
  const { page, errors } = await openPage(browser);
  const all = [...texts(300)].filter((t) => t !== '');
  const scripts = bridgeScripts(all.map((text, i) => ({ text, isUser: i % 2 === 0, id: 'ID' + i })));
  assert.equal(scripts.length, all.length);
  await page.evaluate(() => {
    const decode = decodeChatText;
    window.decoded = [];
    decodeChatText = (t) => { const r = decode(t); window.decoded.push(r); return r; };
  });
  for (const s of scripts) await page.evaluate(s);
  const r = await page.evaluate(() => ({
    decoded: window.decoded,
    // A user bubble holds the text as text nodes, with <br> for each line break.
    users: [...document.querySelectorAll('.user-msg')].map((m) =>
      [...m.childNodes].map((n) => (n.nodeName === 'BR' ? '\n' : n.textContent)).join('')),
  }));
  assert.deepEqual(errors, []);
  assert.deepEqual(r.decoded, all);
  assert.deepEqual(r.users, all.filter((_, i) => i % 2 === 0).map((t) => t.replace(/\r\n|\r/g, '\n')));
  await page.close();
});

test('a question that was not sent is marked on its own bubble', async () => {
  const { page, errors } = await openPage(browser);
  const r = await page.evaluate(() => {
    appendChat(true, 'U1', 'first');
    appendChat(false, 'M1', 'answer');
    appendChat(true, 'U2', 'second');
    markNotSent("U2");  // as the view bridge writes it
    markNotSent("U2");  // once is enough
    markNotSent("M1");  // only the user's own bubbles
    markNotSent("nobody");
    const wrap = (id) => document.querySelector(`.msg-container[data-msg-id="${id}"]`);
    const label = wrap('U2').querySelector('.not-sent-label');
    const box = (el) => el.getBoundingClientRect();
    return {
      marked: [...document.querySelectorAll('.not-sent')].map((w) => w.dataset.msgId),
      labels: document.querySelectorAll('.not-sent-label').length,
      text: label.textContent,
      first: wrap('U2').firstChild === label,
      leftOfBubble: box(label).right <= box(wrap('U2').querySelector('.user-msg')).left,
      faded: Number(getComputedStyle(wrap('U2').querySelector('.user-msg')).opacity) < 1,
      otherKept: Number(getComputedStyle(wrap('U1').querySelector('.user-msg')).opacity) === 1,
      shown: box(label).height > 0,
    };
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(r, { marked: ['U2'], labels: 1, text: '전송되지 않음', first: true,
                        leftOfBubble: true, faded: true, otherKept: true, shown: true });
  await page.close();
});

test('screenshot of a typical conversation', async (t) => {
  const dir = process.env.KESTRILL_SCREENSHOT_DIR;
  if (!dir) return t.skip('set KESTRILL_SCREENSHOT_DIR to keep a screenshot');
  const { page, errors } = await openPage(browser, { width: 800, height: 900 });
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  await page.evaluate(([question, answer, png]) => {
    appendChat(true, 'U1', question);
    appendChat(false, 'M1', answer);
    appendFileMessage('user', 'report.pdf');
    appendImageMessage('user', 'image/png', png);
    appendChart('삼성전자 (005930.KS) 최근 5일', '[2026-12-04, 2026-12-05, 2026-12-08, 2026-12-09, 2026-12-10]',
                '[79800, 80500, 80100, 81200, 80900]');
    showLoading();
  }, [enc('삼성전자와 SK하이닉스 주가를 비교해 줘'),
      enc('## 비교\n\n| 종목 | 현재가 | 등락 |\n|---|---|---|\n| 삼성전자 | 80,900원 | +0.5% |\n| SK하이닉스 | 182,000원 | -1.2% |\n\n`005930.KS` 기준입니다.'), png]);
  await page.waitForTimeout(800);
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, 'chat-page.png'), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});
