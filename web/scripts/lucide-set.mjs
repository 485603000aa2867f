// Packs the whole lucide icon set into one compact text so that the icon picker
// can search every icon while the page stays a single script.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const ORDER = {
  circle: ['cx', 'cy', 'r', 'fill'],
  line: ['x1', 'y1', 'x2', 'y2'],
  ellipse: ['cx', 'cy', 'rx', 'ry'],
  rect: ['x', 'y', 'width', 'height', 'rx', 'ry'],
};
const LETTER = { path: '', polyline: 'y', circle: 'c', line: 'l', ellipse: 'e', rect: 'r' };

function lucideDir() {
  const pkg = require.resolve('lucide-react/package.json');
  return path.join(path.dirname(pkg), 'dist/esm');
}

// Coordinates are kept to two decimals: a hundredth of a unit on the 24-unit canvas is
// far below a pixel at any size a button shows, and it keeps the script under budget.
function roundNumbers(text) {
  return text.replace(/-?\d*\.\d{3,}/g, (m) => {
    let t = String(+parseFloat(m).toFixed(2));
    if (t.startsWith('0.')) t = t.slice(1);
    else if (t.startsWith('-0.')) t = `-${t.slice(2)}`;
    return t;
  });
}

function encodeElement([tag, attrs]) {
  const letter = LETTER[tag];
  if (letter === undefined) throw new Error(`lucide element <${tag}> is not supported`);
  let body;
  // A path is written bare (its data always starts with M or m); other shapes carry a letter.
  if (tag === 'path') body = attrs.d;
  else if (tag === 'polyline') body = letter + attrs.points;
  else body = letter + ORDER[tag].map((k) => attrs[k] ?? '').join(',').replace(/,+$/, '');
  if (tag === 'path' && !/^[Mm]/.test(body)) throw new Error('path data must start with a move');
  body = roundNumbers(body);
  if (body.includes('|') || body.includes('\n')) throw new Error('unexpected character in icon data');
  return body;
}

export async function buildLucideSet() {
  const dir = lucideDir();
  const src = fs.readFileSync(path.join(dir, 'dynamicIconImports.mjs'), 'utf8');
  const re = /"([a-z0-9-]+)": \(\) => import\('\.\/icons\/([a-z0-9-]+)\.mjs'\)/g;
  const names = new Map();
  for (let m; (m = re.exec(src)); ) names.set(m[1], m[2]);
  if (names.size < 1000) throw new Error('lucide icon list not found');
  const files = [...new Set(names.values())].sort();
  // Names and shapes go in two lists in the same order: each compresses better on its own.
  // Each name is front-coded against the one before it (one character: the length of the
  // shared start, as a code from '0').
  const shapes = [];
  const coded = [];
  let prev = '';
  for (const file of files) {
    const mod = await import(pathToFileURL(path.join(dir, 'icons', `${file}.mjs`)).href);
    shapes.push(mod.__iconData.node.map(encodeElement).join('|'));
    let i = 0;
    while (i < file.length && i < prev.length && file[i] === prev[i]) i++;
    coded.push(String.fromCharCode(48 + i) + file.slice(i));
    prev = file;
  }
  const aliases = [...names]
    .filter(([name, file]) => name !== file)
    .sort(([a], [b]) => (a < b ? -1 : 1))
    .map(([name, file]) => `${name}=${file}`);
  return { names: coded.join('\n'), shapes: shapes.join('\n'), aliases: aliases.join('\n') };
}

const VIRTUAL = 'virtual:lucide-set';

export function lucideSetPlugin() {
  let cached;
  return {
    name: 'quorrel-lucide-set',
    resolveId(id) {
      return id === VIRTUAL ? `\0${VIRTUAL}` : null;
    },
    async load(id) {
      if (id !== `\0${VIRTUAL}`) return null;
      cached ??= await buildLucideSet();
      return (
        `export const NAMES = ${JSON.stringify(cached.names)};\n` +
        `export const SHAPES = ${JSON.stringify(cached.shapes)};\n` +
        `export const ALIASES = ${JSON.stringify(cached.aliases)};\n`
      );
    },
  };
}
