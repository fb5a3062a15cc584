// Runs the page tests: builds ui/dist unless --no-build, then every ui/tests/*.test.mjs with node's test
// runner against Debian's Chromium, and prints "ui tests: N passed, N failed".
import { spawnSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const args = process.argv.slice(2);
const filters = args.filter((a) => !a.startsWith('--'));

if (!args.includes('--no-build')) {
  const built = spawnSync(process.execPath, [path.join(root, 'ui', 'build.mjs')], { stdio: 'inherit', cwd: root });
  if (built.status !== 0) {
    console.log('ui tests: 0 passed, 1 failed');
    process.exit(1);
  }
}

const files = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => !filters.length || filters.some((x) => f.includes(x)))
  .sort()
  .map((f) => path.join(here, f));

const child = spawn(process.execPath, ['--test', '--test-reporter=tap', '--test-concurrency=2', '--test-timeout=120000', ...files], { cwd: root });
let tap = '';
child.stdout.on('data', (d) => {
  tap += d;
  process.stdout.write(d);
});
child.stderr.pipe(process.stderr);
child.on('close', (code) => {
  const count = (name) => Number((tap.match(new RegExp(`^# ${name} (\\d+)$`, 'm')) ?? [])[1] ?? 0);
  const passed = count('pass');
  const failed = count('fail') + count('cancelled');
  const ok = code === 0 && failed === 0 && passed > 0;
  console.log(`ui tests: ${passed} passed, ${ok ? failed : Math.max(failed, 1)} failed`);
  process.exit(ok ? 0 : 1);
});
