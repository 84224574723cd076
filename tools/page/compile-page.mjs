// Compiles the editor page's JSX when the module is built, so that the web view runs plain scripts and never loads
// or runs a compiler.
//
//   node tools/page/compile-page.mjs <web folder> <output folder>
//
// Reads <web folder>/index.html and writes into <output folder>:
//   index.html  the page with each `text/babel` script compiled in place (an inline one stays inline, one with a src
//               now loads <name>.js) and the script tag that loaded Babel standalone removed; every other byte
//               unchanged;
//   <name>.js   each compiled external script (tweaks-panel.jsx gives tweaks-panel.js).
//
// The compiler is the lockfile's Babel standalone, run with exactly the options it uses for a script tag in the
// page: the presets the tag names in data-presets ("react": no env preset, so the output stays the modern
// JavaScript that was written), the plugins it names in data-plugins or else Babel standalone's three defaults, and
// no source map. The scripts then run as ordinary scripts in document order: the external one where its tag stands
// (after React and ReactDOM), the inline one at the end of the body, with the same globals as before. The output
// depends on nothing but its inputs. Exits with 1 and one line saying why on any error.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// What Babel standalone gives a script tag that names no plugins (buildBabelOptions in @babel/standalone).
const DEFAULT_PLUGINS = ['transform-class-properties', 'transform-object-rest-spread', 'transform-flow-strip-types'];
const BABEL_SCRIPT = 'babel.min.js';

class PageError extends Error {}

function fail(message) {
  throw new PageError(message);
}

// The Babel standalone that the lockfile pins, or a clear error: the build must not run another one.
function loadBabel() {
  const lockPath = path.join(repoRoot, 'package-lock.json');
  let pinned;
  try {
    pinned = JSON.parse(fs.readFileSync(lockPath, 'utf8')).packages['node_modules/@babel/standalone'].version;
  } catch {
    fail(`cannot read the version of @babel/standalone from ${lockPath}`);
  }
  const require = createRequire(path.join(repoRoot, 'package.json'));
  let babel;
  try {
    babel = require('@babel/standalone');
  } catch {
    fail(`@babel/standalone ${pinned} is not installed in ${path.join(repoRoot, 'node_modules')}: run scripts/setup.sh (or npm ci)`);
  }
  if (babel.version !== pinned)
    fail(`node_modules holds @babel/standalone ${babel.version}, the lockfile pins ${pinned}: run npm ci`);
  return babel;
}

// The attributes of a start tag, by lower-case name ("" for one without a value).
function attributesOf(tag) {
  const attributes = {};
  const pattern = /([^\s"'<>\/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  const inner = tag.replace(/^<script/i, '').replace(/>$/, '');
  for (const m of inner.matchAll(pattern)) attributes[m[1].toLowerCase()] = m[2] ?? m[3] ?? m[4] ?? '';
  return attributes;
}

// data-presets / data-plugins as Babel standalone reads them: comma-separated, "" for none.
function listAttribute(value) {
  if (value === undefined) return undefined;
  if (value === '') return [];
  return value.split(',').map((item) => item.trim());
}

function compile(babel, source, attributes, name) {
  const presets = listAttribute(attributes['data-presets']);
  // Without data-presets Babel standalone would add the env preset and rewrite the page for old engines.
  if (presets === undefined) fail(`the text/babel script ${name} names no data-presets`);
  if (attributes['data-type'] !== undefined || attributes['data-module'] !== undefined || attributes.async !== undefined)
    fail(`the text/babel script ${name} uses data-type, data-module or async, which this build does not compile`);
  const plugins = listAttribute(attributes['data-plugins']) ?? DEFAULT_PLUGINS;
  try {
    return babel.transform(source, { filename: name, presets, plugins, sourceMaps: false }).code;
  } catch (e) {
    fail(`${name}: ${e.message.split('\n')[0]}`);
  }
}

function writeAtomically(file, text) {
  const temporary = `${file}.partial`;
  fs.writeFileSync(temporary, text);
  fs.renameSync(temporary, file);
}

export function compilePage(webDir, outDir) {
  const babel = loadBabel();
  const html = fs.readFileSync(path.join(webDir, 'index.html'), 'utf8');
  const outputs = new Map();
  let babelTagRemoved = false;

  // Script elements in document order: a start tag, the inline text, the end tag.
  const page = html.replace(/<script\b[^>]*>([\s\S]*?)<\/script\s*>(\r?\n)?/gi, (match, inline, newline = '') => {
    const element = match.slice(0, match.length - newline.length);
    const tag = element.slice(0, element.indexOf('>') + 1);
    const attributes = attributesOf(tag);
    const type = (attributes.type ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'text/babel' && type !== 'text/jsx') {
      if (attributes.src === BABEL_SCRIPT) {
        babelTagRemoved = true;
        return ''; // with its line
      }
      return match;
    }
    if (attributes.src !== undefined) {
      const source = attributes.src;
      if (!/^[A-Za-z0-9_-]+\.jsx$/.test(source)) fail(`cannot compile the script "${source}": a file name ending in .jsx is expected`);
      const compiledName = source.replace(/\.jsx$/, '.js');
      const code = compile(babel, fs.readFileSync(path.join(webDir, source), 'utf8'), attributes, source);
      outputs.set(compiledName, code.endsWith('\n') ? code : `${code}\n`);
      return `<script src="${compiledName}"></script>${newline}`;
    }
    const code = compile(babel, inline, attributes, 'index.html (inline script)');
    // The HTML parser would end the inline script at the first "</script".
    if (/<\/script/i.test(code)) fail('the compiled inline script holds "</script"');
    return `<script>\n${code}\n</script>${newline}`;
  });

  if (outputs.size === 0 && page === html) fail(`${path.join(webDir, 'index.html')} holds no text/babel script`);
  if (!babelTagRemoved) fail(`${path.join(webDir, 'index.html')} does not load ${BABEL_SCRIPT}: is this still the page this build compiles?`);
  if (/\btext\/babel\b/i.test(page) || page.includes(BABEL_SCRIPT)) fail('the compiled page still names text/babel or babel.min.js');

  fs.mkdirSync(outDir, { recursive: true });
  for (const [name, code] of outputs) writeAtomically(path.join(outDir, name), code);
  writeAtomically(path.join(outDir, 'index.html'), page);
  return [...outputs.keys()];
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [webDir, outDir] = process.argv.slice(2);
  if (!webDir || !outDir) {
    console.error('usage: node tools/page/compile-page.mjs <web folder> <output folder>');
    process.exit(2);
  }
  try {
    compilePage(webDir, outDir);
  } catch (e) {
    if (!(e instanceof PageError) && e.code !== 'ENOENT') throw e;
    console.error(`compile-page: ${e.message}`);
    process.exit(1);
  }
}
