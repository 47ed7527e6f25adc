// The MCP servers' dialog in Chromium against a real `kestrill --serve`: "연결 시험" starts the
// server as typed in the editor, lists its tools and ends it, off the UI thread; a pasted
// "mcpServers" snippet is read by the engine, shown, then added without overwriting; and the
// settings dialog's hint and placeholders read as what they are, light and dark.
// With KESTRILL_SCREENSHOT_DIR set, the boxes are photographed in both themes.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';
import { app, startServe } from './served_run.mjs';

const kMcpDir = resolve(new URL('../mcp', import.meta.url).pathname);
const kReference = join(kMcpDir, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const kHostile = join(kMcpDir, 'hostile_server.py');
const kIni = '[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=1\r\n[MCP]\r\nCallTimeout=5\r\n';
const shots = process.env.KESTRILL_SCREENSHOT_DIR;
let browser, run, page;

const settingsOpen = '.served-dialog[data-kind="settings"]';
const mcpFile = () => join(run.data, 'mcp.json');

async function shot(name) {
  if (!shots) return;
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme(t), theme);
    await page.screenshot({ path: join(shots, `served-${name}-${theme}.png`) });
  }
  await page.evaluate(() => window.setTheme('light'));
}

async function openMcp() {
  await page.click('#served-setting');
  await page.waitForSelector(settingsOpen);
  await page.click('#btnMcpServers');
  await page.waitForSelector('.served-mcp');
}

async function closeAll() {
  if (await page.$('.served-mcp')) await page.click('#btnClose');
  await page.click(`${settingsOpen} button[data-name="btnCancel"]`);
  await page.waitForFunction(() => !document.querySelector('.served-dialog'), null, { polling: 20 });
}

// The editor of a new server filled as given, "연결 시험" pressed; the shown result.
async function tryServer(fields) {
  await page.click('#btnAdd');
  await page.waitForSelector('.served-mcp-edit');
  if (fields.url) {
    await page.selectOption('#cbxKind', 'http');
    await page.fill('#edUrl', fields.url);
  } else {
    await page.fill('#edCommand', fields.command);
    await page.fill('#edArgs', (fields.args || []).join('\n'));
  }
  await page.click('#btnTry');
}
const trialDone = () => page.waitForFunction(() => !document.getElementById('btnTry').disabled,
  null, { polling: 50, timeout: 20000 });
const trialText = () => page.textContent('#lbTrial');
async function cancelEditor() {
  await page.click('.served-mcp-edit button[data-name="btnCancel"]');
  await page.waitForFunction(() => !document.querySelector('.served-mcp-edit'));
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
async function waitFor(check, what) {
  for (let i = 0; i < 400 && !check(); i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(check(), what);
}

before(async () => {
  if (!app) return;
  browser = await launch();
  // The model calls the MCP server's tool once, then answers.
  run = await startServe({ ini: kIni, answer: (body) => (body.includes('"role":"tool"')
    ? { role: 'assistant', content: '답' }
    : { role: 'assistant', content: null, tool_calls: [{ id: 'c1', type: 'function', function: { name: 'h__t', arguments: '{"x":"1"}' } }] }) });
  const context = await browser.newContext({ viewport: { width: 1105, height: 760 } });
  context.setDefaultTimeout(10000);
  page = await context.newPage();
  await page.goto(run.address);
  await page.waitForURL(`http://127.0.0.1:${run.port}/`);
  await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
});

after(async () => {
  await browser?.close();
  await run?.stop();
  if (run) rmSync(run.home, { recursive: true, force: true });
});

test('the price hint is whole at the dialog\'s size and placeholders do not look like entries, light and dark', { skip: !app }, async () => {
  await page.click('#served-setting');
  await page.waitForSelector(settingsOpen);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme(t), theme);
    const hint = await page.$eval(`${settingsOpen} .prices .served-hint`, (h) => {
      const box = h.getBoundingClientRect();
      const dialog = h.closest('.served-dialog').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(h);
      const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
      return { inside: box.left >= dialog.left && box.right <= dialog.right && box.bottom <= dialog.bottom,
               overflow: h.scrollWidth > h.clientWidth || h.scrollHeight > h.clientHeight + 1,
               lines: tops.size, text: h.textContent };
    });
    assert.equal(hint.inside, true, theme);
    assert.equal(hint.overflow, false, theme);
    // Each of its three lines on a line of its own: none broken in the middle.
    assert.equal(hint.lines, hint.text.split('\n').length, theme);
    const placeholder = await page.$eval('#edPrices', (t) => {
      const p = getComputedStyle(t, '::placeholder');
      return { style: p.fontStyle, color: p.color, text: getComputedStyle(t).color };
    });
    assert.equal(placeholder.style, 'italic', theme);
    assert.notEqual(placeholder.color, placeholder.text, theme);
  }
  await page.evaluate(() => window.setTheme('light'));
  await shot('settings-hint');
  await page.click('#btnMcpServers');
  await page.waitForSelector('.served-mcp tr.placeholder');
  // The empty list's line is not a server: muted, italic, not an option to choose.
  const row = await page.$eval('.served-mcp tr.placeholder', (r) => ({
    role: r.getAttribute('role'), style: getComputedStyle(r.cells[0]).fontStyle,
    color: getComputedStyle(r.cells[0]).color, text: r.textContent }));
  assert.deepEqual(row, { role: 'presentation', style: 'italic', color: 'rgb(142, 142, 147)', text: '설정된 서버가 없습니다' });
  assert.equal(await page.$$eval('.served-mcp tbody [role="option"]', (o) => o.length), 0);
  await shot('mcp-empty');
  await closeAll();
});

test('연결 시험: the reference server over stdio and HTTP, and the misbehaving one, each listed and ended; nothing saved', { skip: !app }, async () => {
  assert.ok(existsSync(kReference), 'scripts/setup.sh installs ' + kReference);
  await openMcp();
  await tryServer({ command: 'node', args: [kReference, 'stdio'] });
  // The dialog stays usable while the server starts: typing goes on, a second press waits.
  assert.equal(await page.isDisabled('#btnTry'), true);
  await page.fill('#edName', 'everything');
  await trialDone();
  const listed = await trialText();
  assert.match(listed, /^"[^"]+"에 연결했습니다\. 도구 \d+개:/);
  assert.match(listed, /• echo/);
  await shot('mcp-trial');
  await cancelEditor();
  assert.equal(existsSync(mcpFile()), false, 'a trial writes nothing');

  await tryServer({ command: 'python3', args: [kHostile, 'plain'] });
  await trialDone();
  assert.match(await trialText(), /도구 1개:\n• t/);
  await cancelEditor();

  // Over Streamable HTTP.
  const port = 20000 + Math.floor(Math.random() * 20000);
  const { spawn } = await import('node:child_process');
  const http = spawn('node', [kReference, 'streamableHttp'], { env: { ...process.env, PORT: String(port) }, stdio: 'ignore' });
  try {
    for (let i = 0; i < 200; i++) {
      const up = await fetch(`http://127.0.0.1:${port}/mcp`, { method: 'GET' }).then(() => true, () => false);
      if (up) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    await tryServer({ url: `http://127.0.0.1:${port}/mcp` });
    await trialDone();
    assert.match(await trialText(), /• echo/);
    await cancelEditor();
  } finally {
    http.kill();
  }
  await closeAll();
});

test('연결 시험 failures are said in Korean: no such program, no answer within the call limit, an HTTP error', { skip: !app }, async () => {
  const failing = createServer((req, res) => { req.resume(); res.writeHead(500); res.end('broken'); });
  await new Promise((r) => failing.listen(0, '127.0.0.1', r));
  try {
    await openMcp();
    const cases = [
      { fields: { command: 'kestrill-no-such-program' } },
      { fields: { command: 'python3', args: ['-c', 'import time; time.sleep(60)'] } },
      { fields: { url: `http://127.0.0.1:${failing.address().port}/mcp` } },
    ];
    for (const c of cases) {
      await tryServer(c.fields);
      await trialDone();
      const text = await trialText();
      assert.match(text, /^연결하지 못했습니다: .*[가-힣]/s, JSON.stringify(c.fields));
      assert.equal(await page.getAttribute('#lbTrial', 'class'), 'out failed');
      if (c === cases[1]) await shot('mcp-trial-failed');
      await cancelEditor();
    }
    await closeAll();
  } finally {
    failing.close();
  }
});

test('closing the editor, or the window, mid-trial ends the started server', { skip: !app }, async () => {
  const first = page;
  for (const close of ['editor', 'window']) {
    const pidFile = join(run.home, `trial-${close}.pid`);
    if (close === 'window') {
      page = await first.context().newPage();
      await page.goto(`http://127.0.0.1:${run.port}/`);
      await page.waitForFunction(() => !document.querySelector('#served-send').disabled);
    }
    await openMcp();
    await tryServer({ command: 'python3', args: ['-c', `import os,time; open(${JSON.stringify(pidFile)},'w').write(str(os.getpid())); time.sleep(60)`] });
    await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8') !== '', 'the server started');
    const pid = Number(readFileSync(pidFile, 'utf8'));
    assert.equal(alive(pid), true);
    if (close === 'editor') {
      await cancelEditor();
      await waitFor(() => !alive(pid), 'the server ended with the editor');
      // A new trial may start at once.
      await tryServer({ command: 'python3', args: [kHostile, 'plain'] });
      await trialDone();
      assert.match(await trialText(), /• t/);
      await cancelEditor();
      await closeAll();
    } else {
      // The socket goes without a word from the page: the engine ends the server itself.
      await page.close();
      page = first;
      await waitFor(() => !alive(pid), 'the server ended with its window');
      // The settings dialog stays open in the window that remains.
      await closeAll();
    }
  }
});

test('a pasted mcpServers snippet: read on the engine side, shown, added without overwriting a name; a malformed one says where', { skip: !app }, async () => {
  writeFileSync(mcpFile(), JSON.stringify({ mcpServers: { kept: { command: 'old' } } }));
  await openMcp();
  await page.waitForSelector('.served-mcp tr[data-name="kept"]');
  await page.click('#btnPaste');
  await page.waitForSelector('.served-mcp-paste');
  const cases = [
    { text: '{"mcpServers": {"a": {"command": "x",}}}', says: /^붙여 넣은 내용이 올바른 JSON이 아닙니다: 1번째 줄 \d+번째 글자/ },
    { text: '{\n  "a": {\n    "command": "x"\n  ,\n}', says: /: 5번째 줄 1번째 글자/ },
    { text: '[1, 2]', says: /JSON 객체/ },
    { text: '{"a": {"command": "x", "url": "http://h"}}', says: /MCP 서버 "a": "command"와 "url" 중 하나만/ },
    { text: '{"mcpServers": {}}', says: /서버가 없습니다/ },
  ];
  for (const c of cases) {
    await page.fill('#edPaste', c.text);
    await page.click('.served-mcp-paste button[data-name="btnRead"]');
    await page.waitForFunction(() => document.getElementById('lbPaste').textContent !== '');
    assert.match(await page.textContent('#lbPaste'), c.says, c.text);
    assert.equal(await page.isDisabled('.served-mcp-paste button[data-name="btnAddPasted"]'), true, c.text);
    await page.evaluate(() => { document.getElementById('lbPaste').textContent = ''; });
  }
  // As another client shows it, and the inner object alone.
  for (const snippet of [
    { mcpServers: { kept: { command: 'new' }, fs: { command: 'npx', args: ['-y', 'fs-server'], env: { ROOT: '/tmp' } }, web: { url: 'http://127.0.0.1:9/mcp' } } },
    { kept: { command: 'new' }, two: { command: 'two' } },
  ]) {
    const before = readFileSync(mcpFile(), 'utf8');
    await page.fill('#edPaste', JSON.stringify(snippet, null, 2));
    await page.evaluate(() => { document.getElementById('lbPaste').textContent = ''; });
    await page.click('.served-mcp-paste button[data-name="btnRead"]');
    await page.waitForFunction(() => document.getElementById('lbPaste').textContent !== '');
    const shown = await page.$$eval('#lbPaste > div', (d) => d.map((e) => e.textContent));
    assert.match(shown[0], /^• kept \(stdio\) — new  · 같은 이름이 이미 있어 추가하지 않습니다$/);
    assert.equal(shown.length, Object.keys(snippet.mcpServers || snippet).length);
    if (snippet.mcpServers) {
      assert.equal(shown[1], '• fs (stdio) — npx -y fs-server');
      assert.equal(shown[2], '• web (HTTP) — http://127.0.0.1:9/mcp');
      await shot('mcp-paste');
    }
    assert.equal(readFileSync(mcpFile(), 'utf8'), before, 'reading writes nothing');
    await page.click('.served-mcp-paste button[data-name="btnAddPasted"]');
    await page.waitForFunction(() => /추가함/.test(document.getElementById('lbPaste').textContent));
    const servers = JSON.parse(readFileSync(mcpFile(), 'utf8')).mcpServers;
    assert.deepEqual(servers.kept, { command: 'old' });
    if (snippet.mcpServers) {
      assert.deepEqual(servers.fs, { command: 'npx', args: ['-y', 'fs-server'], env: { ROOT: '/tmp' } });
      assert.deepEqual(servers.web, { url: 'http://127.0.0.1:9/mcp' });
    } else {
      assert.deepEqual(Object.keys(servers), ['kept', 'fs', 'web', 'two']);
    }
    await page.waitForSelector(`.served-mcp tr[data-name="${snippet.mcpServers ? 'fs' : 'two'}"]`);
  }
  await page.click('.served-mcp-paste button[data-name="btnCancel"]');
  await closeAll();
});

test('the tool-consent box follows the dark theme', { skip: !app }, async () => {
  writeFileSync(mcpFile(), JSON.stringify({ mcpServers: { h: { command: 'python3', args: [kHostile, 'plain'] } } }));
  await page.evaluate(() => window.setTheme('dark'));
  await page.fill('#served-prompt', '도구를 써 보세요');
  await page.click('#served-send');
  const consent = '.served-dialog[data-kind="toolConsent"]';
  await page.waitForSelector(consent, { timeout: 30000 });
  const look = await page.$eval(consent, (d) => {
    const c = (e) => getComputedStyle(e);
    return { box: c(d).backgroundColor, text: c(d).color,
             buttons: Array.from(d.querySelectorAll('button')).map((b) => [c(b).backgroundColor, c(b).color]) };
  });
  assert.equal(look.box, 'rgb(28, 28, 30)');
  assert.equal(look.text, 'rgb(242, 242, 247)');
  assert.equal(look.buttons.length, 3);
  for (const b of look.buttons) assert.deepEqual(b, ['rgb(44, 44, 46)', 'rgb(242, 242, 247)']);
  await shot('consent');
  await page.evaluate(() => window.setTheme('dark'));
  await page.keyboard.press('Escape');  // 거부
  await page.waitForFunction(() => !document.querySelector('.served-dialog'), null, { polling: 20 });
  await page.evaluate(() => window.setTheme('light'));
});
