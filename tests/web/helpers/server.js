'use strict';
// A small static server standing in for the module's resource provider: the page's files by name
// at the root, as the module serves them (the page with its JSX compiled by the build, from
// OSTREVANE_PAGE_DIR, or compiled here by the same tool when that is not set), the two library
// scripts from node_modules and the pictures from web/; test fixtures under /__test__/; and under
// /__source__/ the page as written, compiled in the browser by Babel standalone, as it once shipped.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { writeMissingArtwork } = require('./placeholders');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const WEB = path.join(ROOT, 'web');
const FIXTURES = path.join(__dirname, '..', 'fixtures');

const LIBRARIES = {
  'react.production.min.js': 'node_modules/react/umd/react.production.min.js',
  'react-dom.production.min.js': 'node_modules/react-dom/umd/react-dom.production.min.js',
};
const BABEL = 'node_modules/@babel/standalone/babel.min.js';
// The compiled page's folder: the build's, or one compiled now into `tmp`.
async function compiledPage(tmp) {
  const built = process.env.OSTREVANE_PAGE_DIR;
  if (built) {
    if (!fs.existsSync(path.join(built, 'index.html'))) throw new Error(`OSTREVANE_PAGE_DIR=${built} holds no index.html: build first`);
    return built;
  }
  const dir = path.join(tmp, 'page');
  const { compilePage } = await import(pathToFileURL(path.join(ROOT, 'tools', 'page', 'compile-page.mjs')).href);
  compilePage(WEB, dir);
  return dir;
}

const MIME = {
  html: 'text/html',
  htm: 'text/html',
  js: 'text/javascript',
  jsx: 'text/javascript',
  css: 'text/css',
  json: 'application/json',
  svg: 'image/svg+xml',
  png: 'image/png',
};

async function startServer() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrevane-web-'));
  const placeholders = writeMissingArtwork(WEB, tmp);
  const pageDir = await compiledPage(tmp);

  const resolve = (urlPath) => {
    let name = decodeURIComponent(urlPath.split('?')[0]);
    if (name.startsWith('/__test__/')) {
      const file = path.join(FIXTURES, path.basename(name));
      return fs.existsSync(file) ? file : null;
    }
    const source = name.startsWith('/__source__/');
    if (source) name = name.slice('/__source__'.length);
    if (name.startsWith('/')) name = name.slice(1);
    if (name === '') name = 'index.html';
    if (name.includes('/')) return null;
    if (LIBRARIES[name]) return path.join(ROOT, LIBRARIES[name]);
    if (placeholders.includes(name)) return path.join(tmp, name);
    if (source && name === 'babel.min.js') return path.join(ROOT, BABEL);
    // The module serves the compiled forms only.
    if (!source && name === 'tweaks-panel.jsx') return null;
    const compiled = path.join(pageDir, name);
    const file = !source && fs.existsSync(compiled) ? compiled : path.join(WEB, name);
    return fs.existsSync(file) ? file : null;
  };

  const server = http.createServer((req, res) => {
    const file = resolve(req.url);
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const ext = path.extname(file).slice(1).toLowerCase();
    res.writeHead(200, {
      'Content-Type': MIME[ext] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/`,
    placeholders,
    async close() {
      server.closeAllConnections();
      await new Promise((ok) => server.close(ok));
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

module.exports = { startServer, ROOT };
