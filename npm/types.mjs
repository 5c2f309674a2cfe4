// Writes index.d.ts and index.d.cts into the staged package from
// index.d.ts.in, the options' members made of the rows of the option table
// the staged module gives, so that the types and the table are one.
//   node npm/types.mjs STAGE_DIR
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const stage = process.argv[2];
const { load } = await import(pathToFileURL(join(stage, 'index.mjs')));
const m = await load();

// The TypeScript type of a row's value.
function typeOf(row) {
  if (row.type === '') return 'boolean';
  if (row.values.length > 0) return row.values.map((v) => `'${v}'`).join(' | ');
  if (row.type === 'COLOUR') return 'Colour';
  if (row.type === 'MAP') return 'string | Stop[]';
  return 'number | string';
}

const members = m.options.map((row) => {
  const range = row.most !== null ? ` From ${row.least} to ${row.most}.` : '';
  const fallback = row.default && !row.help.includes('default') ? ` Default ${row.default}.` : '';
  const help = `${row.help[0].toUpperCase()}${row.help.slice(1)}.`.replaceAll('*/', '* /');
  return `  /** ${help}${range}${fallback} The command's ${row.name}. */\n  ${row.key}?: ${typeOf(row)};`;
}).join('\n');
const template = readFileSync(new URL('./index.d.ts.in', import.meta.url), 'utf8');
if (!template.includes('@OPTIONS@\n')) throw new Error('npm/index.d.ts.in: no line @OPTIONS@ for the rows');
const types = template.replace('@OPTIONS@\n', `${members}\n`);
for (const name of ['index.d.ts', 'index.d.cts']) writeFileSync(join(stage, name), types);
