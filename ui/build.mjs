// Builds the popover page into ui/dist: index.html, app.js (one script) and style.css (one style sheet).
// Usage: node ui/build.mjs [--dev] [--out DIR]   (--dev keeps the script readable and adds a source map inline;
// --out writes the three files into DIR instead, as the desktop build does before compiling them in)
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.dirname(fileURLToPath(import.meta.url));
const outAt = process.argv.indexOf('--out');
const dist = outAt > 0 && process.argv[outAt + 1] ? path.resolve(process.argv[outAt + 1]) : path.join(ui, 'dist');
const dev = process.argv.includes('--dev');
const pkg = JSON.parse(fs.readFileSync(path.join(ui, '..', 'package.json'), 'utf8'));

const result = await esbuild.build({
  entryPoints: [path.join(ui, 'src', 'main.jsx')],
  bundle: true,
  write: false,
  outfile: path.join(dist, 'app.js'),
  format: 'iife',
  target: ['chrome109', 'safari15'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  minify: !dev,
  sourcemap: dev ? 'inline' : false,
  legalComments: 'none',
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  loader: { '.svg': 'dataurl', '.png': 'dataurl' },
  logLevel: 'warning',
});

fs.mkdirSync(dist, { recursive: true });
for (const file of result.outputFiles) {
  const name = file.path.endsWith('.css') ? 'style.css' : path.basename(file.path);
  fs.writeFileSync(path.join(dist, name), file.contents);
}
if (!result.outputFiles.some((f) => f.path.endsWith('.css'))) fs.writeFileSync(path.join(dist, 'style.css'), '');
fs.copyFileSync(path.join(ui, 'index.html'), path.join(dist, 'index.html'));
console.log(`build:ui: ${path.relative(process.cwd(), dist)} (${dev ? 'dev' : 'release'})`);
