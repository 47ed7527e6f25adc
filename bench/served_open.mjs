// A long saved chat opened in the served window: from the click on its sidebar item to its last
// bubble on screen (the frame after it is in the page), in headless Chromium against the real
// `kestrill --serve`, median of several runs. Each run starts from an empty new chat.
//
//   node bench/served_open.mjs PATH/TO/kestrill [--runs N] [--messages M]
//   (defaults 9 runs of a 1,000-message chat; KESTRILL_BENCH_SHORT=1: 2 runs of 40)
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(join(here, '..', 'page', 'package.json'))('playwright-core');

const args = process.argv.slice(2);
const app = args[0];
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at > 0 ? Number(args[at + 1]) : fallback;
};
const short = process.env.KESTRILL_BENCH_SHORT === '1';
const runs = option('--runs', short ? 2 : 9);
const messages = option('--messages', short ? 40 : 1000);
if (!app || !(runs > 0) || !(messages > 1)) {
  console.error('usage: node served_open.mjs PATH/TO/kestrill [--runs N] [--messages M]');
  process.exit(2);
}

// A chat as users accumulate them: questions of about 150 bytes, Markdown answers of about 450
// (tables, lists, code, addresses), the same every time.
const kPieces = [
  '삼성전자(005930)의 2024년 3분기 영업이익은 9.18조 원으로 시장 예상치를 밑돌았습니다. ',
  'SK하이닉스는 HBM3E 12단 제품의 양산을 시작했고, 엔비디아向 공급 비중이 커지고 있습니다. ',
  'The P/E ratio sits near 12x on 2025 consensus, below the 5-year average of 14x. ',
  '"메모리 업황 피크아웃" 우려가 있지만, AI 서버 수요는 여전히 견조합니다. ',
  'See https://dart.fss.or.kr/dsaf001/main.do?rcpNo=20241031000123 for the filing. ',
  '\r\n\r\n| 구분 | 2023/12 | 2024/12 |\r\n|---|---|---|\r\n| 매출 | 258.9조 | 300.9조 |\r\n\r\n',
  '배당수익률은 약 2.1%이며, 분기 배당 361원이 유지될 것으로 보입니다.\r\n',
  'Revenue grew 17% y/y; gross margin expanded by 3.2 pp to 38.1%. ',
  '\r\n- 리스크: 중국 레거시 공급 과잉, \'HBM 인증 지연\', 그리고 capex 부담\r\n',
  '\r\n```python\r\nprint(df["close"].rolling(20).mean())\r\n```\r\n',
];
let seed = 20240601;
const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 8;
function text(bytes) {
  let t = '';
  while (Buffer.byteLength(t) < bytes) t += kPieces[next() % kPieces.length];
  return t;
}
const kLast = '마지막 답변입니다.';
const chat = [];
for (let i = 0; i < messages; ++i) {
  const user = i % 2 === 0;
  const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  chat.push({ msgId: id, role: user ? 'user' : 'model', text: i === messages - 1 ? kLast : text(user ? 150 : 450),
              attached: '', mimetype: '' });
}

const home = mkdtempSync(join(tmpdir(), 'kestrill-test-served-open-'));
const data = join(home, 'Documents', 'Kestrill');
mkdirSync(data, { recursive: true });
const file = join(data, '20240601090000.json');
const bom = '\uFEFF';
writeFileSync(file, bom + JSON.stringify(chat, null, 4).replace(/\n/g, '\r\n'));
writeFileSync(join(data, 'ChatFileList.json'), bom + JSON.stringify(
  [{ filename: file, title: '긴 대화', lastModified: '20240601090000' }], null, 4).replace(/\n/g, '\r\n'));
writeFileSync(join(data, 'Kestrill.Ini'), '[Model]\r\nSelected=1\r\nOpenAIKey=sk-bench\r\n');

const env = { ...process.env, HOME: home, TMPDIR: home, KESTRILL_OPENAI_URL: 'http://127.0.0.1:9' };
delete env.XDG_CONFIG_HOME;
delete env.XDG_DOCUMENTS_DIR;
const serve = spawn(app, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((done, fail) => {
  let out = '';
  serve.stdout.on('data', (c) => {
    out += c;
    if (out.includes('\n')) done(out.split('\n')[0].trim());
  });
  serve.on('exit', (code) => fail(new Error('kestrill --serve ended: ' + code)));
});

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const times = [];
try {
  const page = await browser.newPage({ viewport: { width: 1105, height: 660 } });
  await page.goto(address);
  await page.waitForURL(/\/$/);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
  await page.waitForSelector('#served-history li');
  for (let run = 0; run < runs; ++run) {
    // From an empty new chat, so that every run replays the whole chat.
    await page.click('#served-new');
    await page.waitForFunction(() => !document.querySelector('#served-history li.selected') &&
      document.querySelectorAll('.user-msg, .ai-msg').length === 0);
    const ms = await page.evaluate(([count, last]) => new Promise((done) => {
      const start = performance.now();
      const bubbles = () => document.querySelectorAll('.user-msg, .ai-msg');
      const check = () => {
        const all = bubbles();
        if (all.length < count || !all[all.length - 1].textContent.includes(last)) return false;
        observer.disconnect();
        // On screen: the frame that draws it.
        requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
        return true;
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { childList: true, subtree: true });
      document.querySelector('#served-history li span').click();
    }), [messages, kLast]);
    times.push(ms);
  }
} finally {
  await browser.close();
  serve.kill('SIGTERM');
  await new Promise((done) => serve.once('exit', done));
  rmSync(home, { recursive: true, force: true });
}
const sorted = [...times].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
console.log(`served open, ${messages} messages: runs ${times.map((t) => t.toFixed(0)).join(' ')} ms`);
console.log(`median ${median.toFixed(1)} ms to the last bubble`);
