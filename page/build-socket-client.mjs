// Embeds the served window's socket client (socket_client.js) into the program: its text, and
// the hash the served page's policy names it by, as a C++ source.
//
//   node build-socket-client.mjs OUT.cpp
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [outCpp] = process.argv.slice(2);
if (!outCpp) {
  console.error('usage: node build-socket-client.mjs OUT.cpp');
  process.exit(2);
}
// As the HTML parser leaves it inside <script>…</script>, so that the hash matches.
const text = '\n' + readFileSync(join(here, 'socket_client.js'), 'utf8').replace(/\r\n?/g, '\n');
if (/<\/script/i.test(text) || text.includes('\0')) throw new Error('socket_client.js cannot stand in a <script>');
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
writeFileSync(outCpp, '// Generated from page/socket_client.js by build-socket-client.mjs. Do not edit.\n' +
  'namespace kestrill {\n\n' +
  `extern const char* const kSocketClientScript;\nextern const char* const kSocketClientHash;\n` +
  `const char* const kSocketClientScript =\n    ${literal(text)};\n` +
  `const char* const kSocketClientHash = ${literal(hash)};\n\n}  // namespace kestrill\n`);
