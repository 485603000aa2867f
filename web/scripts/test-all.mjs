// npm test: the unit tests (Vitest), a fresh build, then the page tests in Chromium.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const bin = (name) => path.join(web, 'node_modules/.bin', name);
let passed = 0;
let failed = 0;

const report = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quorrel-vitest-')), 'report.json');
const unit = spawnSync(bin('vitest'), ['run', '--reporter=default', '--reporter=json', `--outputFile.json=${report}`], { cwd: web, stdio: 'inherit' });
try {
  const r = JSON.parse(fs.readFileSync(report, 'utf8'));
  passed += r.numPassedTests;
  failed += r.numFailedTests + (unit.status === 0 ? 0 : r.numFailedTests === 0 ? 1 : 0);
} catch {
  failed += 1;
}

const build = spawnSync(bin('vite'), ['build', '--logLevel', 'warn'], { cwd: web, stdio: 'inherit' });
if (build.status !== 0) {
  failed += 1;
} else {
  const files = fs.readdirSync(path.join(web, 'tests/page')).filter((f) => f.endsWith('.test.mjs')).map((f) => path.join(web, 'tests/page', f));
  // Only a guard against a hang: a busy two-core machine takes minutes over one file.
  const stream = run({ files, concurrency: 2, timeout: 600_000 });
  stream.on('test:pass', (e) => {
    if (e.details?.type !== 'suite') passed++;
  });
  stream.on('test:fail', (e) => {
    if (e.details?.type !== 'suite') failed++;
  });
  await new Promise((resolve) => {
    stream.compose(spec).pipe(process.stdout, { end: false });
    stream.on('end', resolve);
    stream.on('close', resolve);
  });
}

console.log(`\nweb: ${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
