'use strict';
// The build's page compiler (tools/page/compile-page.mjs) on its own: the same inputs give the same bytes, and what
// it cannot compile faithfully, or a missing Babel, stops the build with one line saying why.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const COMPILER = path.join(ROOT, 'tools', 'page', 'compile-page.mjs');

const compile = (compiler, webDir, outDir) => spawnSync(process.execPath, [compiler, webDir, outDir], { encoding: 'utf8' });
const scratches = [];
const scratch = () => {
  scratches.push(fs.mkdtempSync(path.join(os.tmpdir(), 'ostrevane-compile-page-')));
  return scratches[scratches.length - 1];
};
after(() => scratches.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

test('the same page compiles to the same bytes', () => {
  const [a, b] = [scratch(), scratch()];
  for (const out of [a, b]) assert.equal(compile(COMPILER, path.join(ROOT, 'web'), out).status, 0);
  for (const name of ['index.html', 'tweaks-panel.js']) assert.ok(fs.readFileSync(path.join(a, name)).equals(fs.readFileSync(path.join(b, name))), name);
  assert.deepEqual(fs.readdirSync(a).sort(), ['index.html', 'tweaks-panel.js']);
});

test('a page it cannot compile as the browser would fails with one line', () => {
  const cases = [
    ['no data-presets (Babel would add the env preset)', '<script src="babel.min.js"></script><script type="text/babel">const a = <b />;</script>', /names no data-presets/],
    ['a JSX syntax error', '<script src="babel.min.js"></script><script type="text/babel" data-presets="react">const a = <b>;</script>', /inline script/],
    ['no Babel tag: another page than the one this build compiles', '<script type="text/babel" data-presets="react">const a = <b />;</script>', /does not load babel\.min\.js/],
    ['a module script', '<script src="babel.min.js"></script><script type="text/babel" data-presets="react" data-type="module">let a;</script>', /data-type/],
  ];
  for (const [what, html, message] of cases) {
    const web = scratch();
    fs.writeFileSync(path.join(web, 'index.html'), `<!DOCTYPE html><html><body>${html}</body></html>\n`);
    const out = path.join(scratch(), 'page');
    const run = compile(COMPILER, web, out);
    assert.equal(run.status, 1, what);
    assert.match(run.stderr, message, what);
    assert.equal(run.stderr.trim().split('\n').length, 1, `${what}: ${run.stderr}`);
    assert.ok(!fs.existsSync(path.join(out, 'index.html')), `${what}: a page was written`);
  }
});

test('without the lockfile\'s Babel standalone installed it says how to install it', () => {
  const root = scratch();
  fs.mkdirSync(path.join(root, 'tools', 'page'), { recursive: true });
  fs.copyFileSync(COMPILER, path.join(root, 'tools', 'page', 'compile-page.mjs'));
  fs.copyFileSync(path.join(ROOT, 'package-lock.json'), path.join(root, 'package-lock.json'));
  fs.copyFileSync(path.join(ROOT, 'package.json'), path.join(root, 'package.json'));
  const run = compile(path.join(root, 'tools', 'page', 'compile-page.mjs'), path.join(ROOT, 'web'), path.join(root, 'out'));
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^compile-page: @babel\/standalone [0-9.]+ is not installed .*npm ci\)\n$/);
});
