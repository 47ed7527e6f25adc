// Assembles the chat page: the template with marked and DOMPurify (the versions pinned in
// package-lock.json) inlined, so the page works offline and runs no code fetched at run time.
// Each goes in as inert text under an id, and the page runs it when it is first needed, so a new
// window does not wait for them. Chart.js and highlight.js are larger and seldom needed at once:
// they stay out of the page as it loads (every byte of it delays the first screen) and go into a
// script the program runs in the page once it has loaded, and into exported chats. Writes the
// page and a C++ source that embeds the page and that script.
//
//   node build-page.mjs OUT.html OUT.cpp
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [outHtml, outCpp] = process.argv.slice(2);
if (!outHtml || !outCpp) {
  console.error('usage: node build-page.mjs OUT.html OUT.cpp');
  process.exit(2);
}

function readPackageFile(path) {
  try {
    return readFileSync(join(here, path), 'utf8');
  } catch (e) {
    console.error(`${path} is missing: run scripts/setup.sh (it installs the page's npm packages)`);
    process.exit(1);
  }
}

// highlight.js comes as CommonJS modules, its core and one per language. The core and the
// languages models write most are joined into one script that leaves the highlighter in
// window.hljs; the rest would only make the page larger for languages a stock chat seldom shows.
const highlightLanguages = ['json', 'python', 'javascript', 'bash', 'sql', 'cpp'];
function highlighterSource() {
  const commonJs = (path) =>
    `(function () {\nvar module = { exports: {} }, exports = module.exports;\n${readPackageFile(path)}\n` +
    'return module.exports;\n})()';
  return '(function () {\nvar hljs = ' + commonJs('node_modules/highlight.js/lib/core.js') + ';\n' +
    highlightLanguages.map((name) => `hljs.registerLanguage('${name}', ` +
      commonJs(`node_modules/highlight.js/lib/languages/${name}.js`) + ');\n').join('') +
    'window.hljs = hljs;\n})();';
}

const libraries = [
  { source: () => readPackageFile('node_modules/marked/lib/marked.umd.js'), id: 'marked-source' },
  { source: () => readPackageFile('node_modules/dompurify/dist/purify.min.js'), id: 'dompurify-source' },
  { source: () => readPackageFile('node_modules/chart.js/dist/chart.umd.min.js'), id: 'chartjs-source',
    later: true },
  { source: highlighterSource, id: 'highlight-source', later: true },
];

// The page's policy lets only its own scripts run, each named by the hash of its text: the
// template's inline scripts, and each library as ensureLibrary runs it (the element's text).
// Line breaks as the HTML parser leaves them, so that the hashes match what the browser sees.
const scriptHashes = [];
function allowScript(text) {
  if (text.includes('\r') || text.includes('\0')) throw new Error('a script holds CR or NUL');
  scriptHashes.push(`'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`);
}

function libraryText({ source }) {
  const code = source()
    .replace(/\r\n?/g, '\n')
    .replace(/^\/\/# sourceMappingURL=.*$/gm, '')  // no map files next to the page
    .replace(/<\/(script)/gi, '<\\/$1');            // must not close the element early
  const text = `\n${code}\n`;
  allowScript(text);
  return text;
}

const template = readFileSync(join(here, 'chat_ui.template.html'), 'utf8').replace(/\r\n?/g, '\n');
const marker = '<!--@LIBRARIES@-->';
const hashesMarker = '@SCRIPT_HASHES@';
if (!template.includes(marker)) throw new Error('template lacks ' + marker);
if (!template.includes(hashesMarker)) throw new Error('template lacks ' + hashesMarker);
for (const [, text] of template.matchAll(/<script>([\s\S]*?)<\/script>/g)) allowScript(text);
const inPage = [], later = {};
for (const library of libraries) {
  const text = libraryText(library);
  if (library.later) later[library.id] = text;
  else inPage.push(`<script type="text/plain" id="${library.id}">${text}</script>`);
}
const page = template
  .replace(marker, () => inPage.join('\n'))
  .replace(hashesMarker, () => scriptHashes.join(' '));
writeFileSync(outHtml, page);
// The page's function takes the texts; no "<" at all, so that the script can also stand inside a
// <script> element of an exported chat.
const librariesScript = `provideLibraries(${JSON.stringify(later).replace(/</g, '\\u003c')});\n`;

// C++: each text as chunks of octal-escaped literals (no compiler limit on any one literal).
function cppChunks(name, text) {
  const bytes = Buffer.from(text, 'utf8');
  const chunkSize = 4096;
  let cpp = `const char* const ${name}Chunks[] = {\n`;
  let count = 0;
  for (let start = 0; start < bytes.length; start += chunkSize) {
    let lit = '';
    for (const b of bytes.subarray(start, start + chunkSize)) {
      if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) lit += String.fromCharCode(b);
      else lit += '\\' + b.toString(8).padStart(3, '0');
      if (lit.length > 100 && (b === 0x0a)) lit += '"\n    "';
    }
    cpp += `    "${lit}",\n`;
    count++;
  }
  return cpp + `};\n\nconst std::size_t ${name}ChunkCount = ${count};\n\n`;
}
const declare = (name) => `extern const char* const ${name}Chunks[];\n` +
  `extern const std::size_t ${name}ChunkCount;\n`;
writeFileSync(outCpp, '// Generated from page/ by build-page.mjs. Do not edit.\n' +
  '#include <cstddef>\n\nnamespace kestrill {\n\n' + declare('kChatPage') +
  declare('kChatPageLibraries') + '\n' + cppChunks('kChatPage', page) +
  cppChunks('kChatPageLibraries', librariesScript) + '}  // namespace kestrill\n');
