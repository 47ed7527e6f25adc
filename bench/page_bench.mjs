// The chat page over long chats, in Debian's headless Chromium: what 300 agent turns with a
// chart each cost the page's processes, how long a 5,000-message chat takes to open at its last
// bubble, and the longest frame while it is scrolled from its end to its start.
//
//   node bench/page_bench.mjs --cli build/release/src/cli/kestrill-cli \
//     --scripts build/release/tests/kestrill_page_scripts [--page FILE] [--turns 300] [--messages 5000]
//
// --page measures another page file (say, the page before a change) with the same chats;
// --no-soak and --no-open leave out the first or the other two.
// KESTRILL_BENCH_SHORT=1 runs small chats, to check that the benchmark runs to its end.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const short = process.env.KESTRILL_BENCH_SHORT === '1';
const cli = option('--cli');
const scriptsTool = option('--scripts');
if (!cli || !scriptsTool) {
  console.error('usage: page_bench.mjs --cli KESTRILL_CLI --scripts KESTRILL_PAGE_SCRIPTS [--page FILE] [--turns N] [--messages N]');
  process.exit(2);
}
const turns = Number(option('--turns', short ? 6 : 300));
const messages = Number(option('--messages', short ? 60 : 5000));
// How far one frame scrolls: a quick turn of the wheel is three notches of 100 pixels.
const scrollStep = Number(option('--scroll-step', 300));
const pageDir = resolve(here, '../page');
const { chromium } = createRequire(join(pageDir, 'package.json'))('playwright-core');

const work = mkdtempSync(join(tmpdir(), 'kestrill-test-pagebench-'));
let pageFile = option('--page');
if (!pageFile) {
  pageFile = join(work, 'chat_ui.html');
  execFileSync(cli, ['--write-page', pageFile]);
}
const librariesScript = execFileSync(scriptsTool, ['--libraries']).toString('utf8');
const bridge = (list) => JSON.parse(execFileSync(scriptsTool, { input: JSON.stringify(list), maxBuffer: 1 << 30 }).toString('utf8'));

// An answer as agent answers go: a heading, a table of figures, a list and a caveat.
const answerText = (i) => `## ${i}번째 분석\n\n삼성전자의 종가는 **${71000 + i}원**으로 전일 대비 ` +
  `${(i % 7) - 3}% 움직였습니다.\n\n| 항목 | 값 |\n|---|---:|\n| 종가 | ${71000 + i} |\n| 거래량 | ${1000 + i * 3} |\n` +
  `| PER | ${(10 + (i % 9) / 3).toFixed(2)} |\n\n- 외국인 순매수 ${i * 11}주\n- 기관 순매도 ${i * 7}주\n\n` +
  '> 투자 판단은 본인의 책임입니다.';
const chartCall = (i) => {
  const labels = Array.from({ length: 30 }, (_, d) => `"2026-11-${String(d + 1).padStart(2, '0')}"`).join(',');
  const prices = Array.from({ length: 30 }, (_, d) => 70000 + ((i * 37 + d * 113) % 4000)).join(',');
  return `appendChart(${JSON.stringify(`삼성전자 ${i}번째 30일 주가`)}, ${JSON.stringify(`[${labels}]`)}, ` +
         `${JSON.stringify(`[${prices}]`)}, "주가");`;
};

// Every process this one started (the browser and its renderer, GPU and utility processes):
// proportional set sizes (shared pages counted once over all of them) and resident sizes, in MiB.
function browserMemory() {
  const rootPid = process.pid;
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  let pss = 0, rss = 0;
  const walk = (pid) => {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
    } catch { /* gone meanwhile */ }
    for (const child of children.get(pid) || []) walk(child);
  };
  for (const child of children.get(rootPid) || []) walk(child);
  return { pss: pss / 1024, rss: rss / 1024 };
}

const frames = (page, n = 2) => page.evaluate((n) => new Promise((done) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : done());
  step(n);
}), n);

async function settledMemory(page, cdp) {
  await frames(page, 10);
  await cdp.send('HeapProfiler.collectGarbage');
  await new Promise((r) => setTimeout(r, 500));  // the compositor lets go of tiles it no longer shows
  await frames(page, 10);
  return browserMemory();
}

async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

async function openPage(browser) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 760 } });
  await page.goto('file://' + pageFile);
  await page.evaluate(librariesScript);
  return page;
}

// 1. Turns: each a question, a tool line, a chart, an answer with its sources and info line,
// drawn as the window draws a turn, the view following the end.
async function soak() {
  const browser = await launch();
  const page = await openPage(browser);
  const cdp = await page.context().newCDPSession(page);
  const empty = await settledMemory(page, cdp);
  const marks = [];
  for (let i = 0; i < turns; i++) {
    const scripts = bridge([
      { text: `${i}번째 질문: 삼성전자 한 달 차트와 분석`, isUser: true, id: `U${i}` },
      { text: '🛠️ [차트] 실행 중...', isUser: false, id: `C${i}` },
      { text: answerText(i), isUser: false, id: `A${i}` },
    ]);
    await page.evaluate(scripts[0]);
    await page.evaluate(scripts[1]);
    await page.evaluate(chartCall(i));
    await page.evaluate(scripts[2]);
    await page.evaluate(([id, sources]) => {
      appendSources(id, sources);
      setAnswerInfo(id, 'Claude · claude-sonnet-4 · 도구 1회 · 3.2초');
      endTurnLines(false);
    }, [`A${i}`, JSON.stringify([{ tool: 'draw_stock_chart', label: '차트', detail: '채팅에 그린 차트', args: '{}', result: '', time: '' }])]);
    await frames(page);
    if ((i + 1) % Math.max(1, Math.floor(turns / 6)) === 0 || i + 1 === turns) {
      const m = await settledMemory(page, cdp);
      marks.push(m);
      const heap = await cdp.send('Runtime.getHeapUsage');
      const dom = await cdp.send('Memory.getDOMCounters');
      console.log(`  turn ${String(i + 1).padStart(4)}  page processes pss ${m.pss.toFixed(1).padStart(7)} MiB  rss ${m.rss.toFixed(1).padStart(7)} MiB  ` +
                  `script heap ${(heap.usedSize / 1048576).toFixed(1)} MiB  nodes ${dom.nodes}`);
    }
  }
  const last = marks[marks.length - 1];
  const drawn = await page.evaluate(() => [...document.querySelectorAll('.chart-container canvas')]
    .filter((c) => window.Chart && Chart.getChart(c)).length);
  console.log(`soak: ${turns} turns, ${turns} charts (${drawn} drawn at the end): page processes ` +
              `pss ${empty.pss.toFixed(1)} -> ${last.pss.toFixed(1)} MiB (${(last.pss - empty.pss >= 0 ? '+' : '')}${(last.pss - empty.pss).toFixed(1)} MiB), ` +
              `rss ${empty.rss.toFixed(1)} -> ${last.rss.toFixed(1)} MiB (+${(last.rss - empty.rss).toFixed(1)} MiB); goal +100 MiB`);
  await browser.close();
}

// 2 and 3. A chat of `messages` messages (questions and answers, a chart every tenth turn) opened
// as the program opens a saved chat, then scrolled from its end to its start, --scroll-step
// pixels a frame.
async function longChat() {
  const list = [];
  const charts = new Map();  // index in the scripts → chart call drawn after it
  for (let i = 0; list.length < messages; i++) {
    list.push({ text: `${i}번째 질문입니다. 실적은 어떤가요?`, isUser: true, id: `U${i}` });
    list.push({ text: answerText(i), isUser: false, id: `A${i}` });
    if (i % 10 === 0) charts.set(list.length - 2, chartCall(i));
  }
  const scripts = bridge(list.slice(0, messages));
  const parts = ['beginReplay();'];
  scripts.forEach((s, k) => {
    parts.push(s);
    if (charts.has(k)) parts.push(charts.get(k));
  });
  parts.push('endReplay();');
  const replay = parts.join('\n');

  const browser = await launch();
  const opens = [];
  let longest = null;
  for (let run = 0; run < (short ? 1 : 5); run++) {
    const page = await openPage(browser);
    await frames(page, 5);
    // From the call to the first frame drawn after it, with the last bubble in view.
    await page.evaluate(() => { window.benchStart = performance.now(); });
    await page.evaluate(replay);
    const opened = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
      const ms = performance.now() - window.benchStart;
      const bubbles = document.querySelectorAll('.msg-container');
      const box = bubbles[bubbles.length - 1].getBoundingClientRect();
      done({ ms, inView: box.bottom > 0 && box.top < innerHeight, count: bubbles.length });
    })));
    if (!opened.inView) throw new Error('the last bubble is not in view after the replay');
    opens.push(opened.ms);
    if (run === 0) {
      await frames(page, 30);
      longest = await page.evaluate((scrollStep) => new Promise((done) => {
        const gaps = [];
        let last = 0;
        const step = (now) => {
          if (last) gaps.push(now - last);
          last = now;
          if (window.scrollY <= 0) {
            gaps.sort((a, b) => a - b);
            done({ frames: gaps.length, max: gaps[gaps.length - 1], p99: gaps[Math.floor(gaps.length * 0.99)],
                   over50: gaps.filter((g) => g > 50).length, height: document.documentElement.scrollHeight });
            return;
          }
          window.scrollBy(0, -scrollStep);
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }), scrollStep);
    }
    await page.close();
  }
  opens.sort((a, b) => a - b);
  console.log(`open: ${messages} messages (${charts.size} charts) to the last bubble: median ${opens[Math.floor(opens.length / 2)].toFixed(1)} ms, ` +
              `max ${opens[opens.length - 1].toFixed(1)} ms over ${opens.length} runs; goal 300 ms`);
  console.log(`scroll: end to start ${scrollStep} px a frame, ${longest.frames} frames over ${(longest.height / 1000).toFixed(0)}k px: ` +
              `longest frame ${longest.max.toFixed(1)} ms, p99 ${longest.p99.toFixed(1)} ms, ${longest.over50} over 50 ms; goal none over 50 ms`);
  await browser.close();
}

try {
  console.log(`page: ${pageFile}`);
  if (!args.includes('--no-soak')) await soak();
  if (!args.includes('--no-open')) await longChat();
} finally {
  rmSync(work, { recursive: true, force: true });
}
