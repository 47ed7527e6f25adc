// One `kestrill --serve` run for the served-window tests: a data folder of its own, a model on
// 127.0.0.1 that answers every question (and holds the ones that ask it to, until released), and
// the one-time address the run prints.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch } from './harness.mjs';

export const app = process.env.KESTRILL_APP;
export const kHoldWord = '천천히';

function listen(server) {
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server.address().port)));
}

export async function startServe({ ini, answer, files = {}, home: reuse }) {
  const requests = [];
  const held = [];
  const model = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push(body);
      const reply = () => {
        // A function gives each request its own message (a tool call, then an answer).
        const message = typeof answer === 'function' ? answer(body) : { role: 'assistant', content: answer };
        if (/"stream"\s*:\s*true/.test(body)) {
          res.writeHead(200, { 'Content-Type': 'text/event-stream' });
          res.end(`data: ${JSON.stringify({ choices: [{ delta: message }] })}\n\ndata: [DONE]\n\n`);
        } else {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ choices: [{ message, finish_reason: 'stop' }] }));
        }
      };
      if (body.includes(kHoldWord)) held.push(reply); else reply();
    });
  });
  const modelPort = await listen(model);
  // A home given again is another run on the same data folder.
  const home = reuse || mkdtempSync(join(tmpdir(), 'kestrill-served-'));
  const data = join(home, 'Documents', 'Kestrill');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'Kestrill.Ini'), ini);
  // Chats and a catalogue the run starts with, by name in the data folder.
  for (const [name, text] of Object.entries(files)) writeFileSync(join(data, name), text);
  const env = { ...process.env, HOME: home, TMPDIR: home, KESTRILL_OPENAI_URL: `http://127.0.0.1:${modelPort}` };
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
  const port = Number(new URL(address).port);
  return {
    serve, address, port, home, data, requests, held,
    // Ends the run as a window's close does; resolves with its exit code.
    async stop() {
      if (serve.exitCode === null) {
        const exited = new Promise((done) => serve.once('exit', done));
        serve.kill('SIGTERM');
        await exited;
      }
      held.splice(0).forEach((reply) => reply());
      model.closeAllConnections();
      await new Promise((done) => model.close(done));
      return serve.exitCode;
    },
  };
}

// A browser window at the window's designed size on a new run (`startServe`'s options), its
// session opened and the page shown; the caller closes the browser and stops the run.
export async function openServedWindow(options) {
  const browser = await launch();
  const run = await startServe(options);
  const context = await browser.newContext({ viewport: { width: 1105, height: 660 } });
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  await page.goto(run.address);
  await page.waitForURL(`http://127.0.0.1:${run.port}/`);
  return { browser, run, page };
}
