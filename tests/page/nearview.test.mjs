// A long chat costs the page only what is near the view: charts far off screen give their canvas
// back and are drawn again as they come near; find, copy, the keyboard, the figure marks and a
// screen reader still reach every message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, bridgeScripts } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const enc = (s) => encodeURIComponent(s);
const answer = (i) => `## ${i}번째 답\n\n종가는 **${71000 + i}원**입니다.\n\n| 항목 | 값 |\n|---|---:|\n| 종가 | ${71000 + i} |`;
const chart = (i) => `appendChart(${JSON.stringify(`차트 ${i}`)}, "[1,2,3,4]", ${JSON.stringify(`[${i}, ${i + 3}, ${i + 1}, ${i + 4}]`)}, "주가");`;

// turns × (question, answer, and every `every` turns a chart after the question).
function chatScripts(turns, every) {
  const list = [];
  for (let i = 0; i < turns; i++) {
    list.push({ text: `질문${i}번 고유어${i}`, isUser: true, id: `U${i}` });
    list.push({ text: answer(i), isUser: false, id: `A${i}` });
  }
  const scripts = bridgeScripts(list);
  const out = [];
  for (let i = 0; i < turns; i++) {
    out.push(scripts[2 * i]);
    if (i % every === 0) out.push(chart(i));
    out.push(scripts[2 * i + 1]);
  }
  return out;
}

// Each chart: drawn (a chart of the library on it), its canvas's pixels, its height on the page
// (laid out for the measure: far off screen a row is not), its id, name, legend and text colour.
const chartStates = (page) => page.evaluate(() => [...document.querySelectorAll('.chart-container')].map((b) => {
  const canvas = b.querySelector('canvas');
  const chart = window.Chart ? Chart.getChart(canvas) : null;
  const row = b.parentElement;
  const was = row.style.contentVisibility;
  row.style.contentVisibility = 'visible';
  const height = Math.round(canvas.getBoundingClientRect().height);
  row.style.contentVisibility = was;
  return { drawn: !!chart, pixels: canvas.width * canvas.height, height,
           id: canvas.id, name: canvas.getAttribute('aria-label'), legend: chart ? chart.data.datasets[0].label : null,
           colour: chart ? chart.options.color : null };
}));

test('charts far from the view give their pixels back and are drawn again as they come near', async () => {
  const { page, errors } = await openPage(browser);
  for (const s of chatScripts(30, 1)) await page.evaluate(s);
  const drawnFirst = await chartStates(page);
  assert.equal(drawnFirst.length, 30);
  // At the end: the far ones (the first) let go, the near ones (the last) kept.
  // Turns drawn this fast outrun the view's smooth scroll: the test takes it to the end itself.
  await page.waitForFunction(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    const all = document.querySelectorAll('.chart-container canvas');
    return !Chart.getChart(all[0]) && Chart.getChart(all[all.length - 1]);
  });
  const atEnd = await chartStates(page);
  assert.deepEqual([atEnd[0].drawn, atEnd[0].pixels], [false, 0]);
  assert.equal(atEnd[29].drawn, true);
  assert.ok(atEnd.filter((c) => c.drawn).length <= 8, `${atEnd.filter((c) => c.drawn).length} drawn`);
  // Nothing moved: each chart keeps its height, its id and its name.
  assert.deepEqual(atEnd.map((c) => [c.height, c.id, c.name]), drawnFirst.map((c) => [c.height, c.id, c.name]));
  assert.equal(drawnFirst[0].name, '차트 0 \u2014 주가');

  // At the start, in the dark: the first are drawn again from their data, in the theme, and the
  // last let go.
  await page.evaluate(() => { setTheme('dark'); window.scrollTo(0, 0); });
  await page.waitForFunction(() => {
    const all = document.querySelectorAll('.chart-container canvas');
    return Chart.getChart(all[0]) && !Chart.getChart(all[all.length - 1]);
  });
  const atStart = await chartStates(page);
  assert.deepEqual([atStart[0].drawn, atStart[0].legend, atStart[0].colour], [true, '주가', '#D1D1D6']);
  assert.ok(atStart[0].pixels > 0);
  assert.equal(atStart[29].drawn, false);
  assert.deepEqual(atStart.map((c) => [c.height, c.id]), drawnFirst.map((c) => [c.height, c.id]));
  assert.deepEqual(await page.evaluate(() => Chart.getChart(document.querySelector('.chart-container canvas')).data.datasets[0].data),
                   ['0', '3', '1', '4']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a reopened chat draws only the charts near its end, and the rest as they come near', async () => {
  const { page, errors } = await openPage(browser);
  await page.evaluate(['beginReplay();', ...chatScripts(40, 2), 'endReplay();'].join('\n'));
  await page.waitForFunction(() => {
    const all = document.querySelectorAll('.chart-container canvas');
    return all.length === 20 && Chart.getChart(all[all.length - 1]);
  });
  const opened = await chartStates(page);
  assert.ok(opened.filter((c) => c.drawn).length <= 6, `${opened.filter((c) => c.drawn).length} drawn`);
  assert.deepEqual([opened[0].drawn, opened[0].pixels], [false, 0]);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => Chart.getChart(document.querySelector('.chart-container canvas')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('find, copy, Alt+Up and Down, the figure marks and the reading order reach the whole long chat', async () => {
  const turns = 60;
  const { page, errors } = await openPage(browser);
  await page.evaluate(['beginReplay();', ...chatScripts(turns, 10), 'endReplay();'].join('\n'));
  await page.waitForFunction(() => document.documentElement.scrollTop > 5000);

  // Find in the page finds the first question, far above, and shows it.
  const found = await page.evaluate(() => {
    const hit = window.find('고유어0', false, true);
    const node = getSelection().anchorNode;
    return { hit, id: node && node.parentElement.closest('.msg-container').dataset.msgId };
  });
  assert.deepEqual(found, { hit: true, id: 'U0' });
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-msg-id="U0"]').getBoundingClientRect();
    return box.bottom > 0 && box.top < innerHeight;
  });

  // A selection of everything holds the first question and the last answer, in order.
  const copied = await page.evaluate(() => {
    getSelection().selectAllChildren(document.body);
    return getSelection().toString();
  });
  assert.ok(copied.indexOf('질문0번') >= 0 && copied.indexOf('59번째 답') > copied.indexOf('질문0번'), copied.slice(0, 200));

  // Alt+Up from the end goes answer by answer to the first; Alt+Down comes back one.
  await page.evaluate(() => { getSelection().removeAllRanges(); document.activeElement.blur(); window.scrollTo(0, document.documentElement.scrollHeight); });
  for (let i = 0; i < turns + 2; i++) await page.keyboard.press('Alt+ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.msgId), 'A0');
  await page.keyboard.press('Alt+ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.msgId), 'A1');

  // A far answer's marks land in its text once it is drawn.
  await page.evaluate(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    markFigures('A2', JSON.stringify([{ text: '71002원', status: 'backed', source: 'KRX 시세 · 종가' }]), '');
  });
  await page.evaluate(() => document.querySelector('[data-msg-id="A2"]').scrollIntoView());
  await page.waitForFunction(() => document.querySelector('[data-msg-id="A2"] .fig-backed'));

  // A screen reader reads the messages and charts in the chat's order: at the start of the chat
  // and at its end, a drawn chart by its name and one given back by its title.
  const cdp = await page.context().newCDPSession(page);
  // The tree follows the page a few frames behind: read again until it holds the lines, or
  // say which one it never held in order.
  const readInOrder = async (from, to) => {
    for (let attempt = 0; ; attempt++) {
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      const names = nodes.filter((n) => !n.ignored && n.name && n.name.value).map((n) => n.name.value);
      let at = -1, missing = null;
      for (let i = from; i < to && !missing; i++) {
        const lines = [`질문${i}번 고유어${i}`];
        if (i % 10 === 0) lines.push(`차트 ${i}`);
        lines.push(`${i}번째 답`);
        for (const text of lines) {
          const next = names.findIndex((n, k) => k > at && n.includes(text));
          if (next <= at) { missing = text; break; }
          at = next;
        }
      }
      if (!missing) return names;
      assert.ok(attempt < 100, `${missing} is read after what comes before it`);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
  };
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => Chart.getChart(document.querySelector('.chart-container canvas')));
  const atStart = await readInOrder(0, 2);
  assert.ok(atStart.includes('차트 0 \u2014 주가'));
  await page.waitForFunction(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    return nearBottom() && !document.querySelector('[data-msg-id="A59"] .md-held');
  });
  await readInOrder(turns - 1, turns);
  // However far, every message is in the page in the chat's order, which is the order read.
  const order = await page.evaluate(() => [...document.querySelectorAll('.msg-container, .msg-row')].map((el) =>
    el.dataset.msgId || el.querySelector('strong').textContent));
  const expected = [];
  for (let i = 0; i < turns; i++) expected.push(`U${i}`, ...(i % 10 === 0 ? [`차트 ${i}`] : []), `A${i}`);
  assert.deepEqual(order, expected);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the chart legend says what is drawn; a call without one keeps the share price', async () => {
  const { page, errors } = await openPage(browser);
  const legends = await page.evaluate(() => {
    appendChart('코스피', '[1,2]', '[2500, 2510]', '코스피 지수');
    appendChart('애플', '[1,2]', '[190, 191]', 'AAPL');
    appendChart('삼성전자', '[1,2]', '[71000, 71500]');
    appendChart('x', '[1,2]', '[1, 2]', '  ');
    return [...document.querySelectorAll('.chart-container canvas')].map((c) => Chart.getChart(c).data.datasets[0].label);
  });
  assert.deepEqual(legends, ['코스피 지수', 'AAPL', '주가 (Price)', '주가 (Price)']);
  assert.deepEqual(errors, []);
  await page.close();
});
