// Embeds the served window's socket client into the program: socket_client.js, then every
// served_*.js in name order, in one closure (so the parts share its functions and `handlers`),
// with the hash the served page's policy names the script by, as a C++ source.
//
//   node build-socket-client.mjs OUT.cpp
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [outCpp] = process.argv.slice(2);
if (!outCpp) {
  console.error('usage: node build-socket-client.mjs OUT.cpp');
  process.exit(2);
}
// As the HTML parser leaves it inside <script>…</script>, so that the hash matches.
const parts = ['socket_client.js'].concat(
  readdirSync(here).filter((f) => /^served_[a-z0-9_]+\.js$/.test(f)).sort());
const body = parts.map((f) => readFileSync(join(here, f), 'utf8').replace(/\r\n?/g, '\n')).join('\n');
const text = "\n(function () {\n  'use strict';\n" + body + '})();\n';
if (/<\/script/i.test(text) || text.includes('\0')) throw new Error('the socket client cannot stand in a <script>');
const hash = 'sha256-' + createHash('sha256').update(text, 'utf8').digest('base64');

function literal(value) {
  let lit = '';
  for (const b of Buffer.from(value, 'utf8')) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) lit += String.fromCharCode(b);
    else lit += '\\' + b.toString(8).padStart(3, '0');
    if (b === 0x0a) lit += '"\n    "';
  }
  return `"${lit}"`;
}
writeFileSync(outCpp, '// Generated from page/socket_client.js and page/served_*.js by build-socket-client.mjs. Do not edit.\n' +
  'namespace kestrill {\n\n' +
  `extern const char* const kSocketClientScript;\nextern const char* const kSocketClientHash;\n` +
  `const char* const kSocketClientScript =\n    ${literal(text)};\n` +
  `const char* const kSocketClientHash = ${literal(hash)};\n\n}  // namespace kestrill\n`);
