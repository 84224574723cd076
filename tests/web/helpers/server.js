'use strict';
// A small static server standing in for the module's resource provider: the page's files by name
// at the root, the three library scripts from node_modules, and test fixtures under /__test__/.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { writeMissingArtwork } = require('./placeholders');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const WEB = path.join(ROOT, 'web');
const FIXTURES = path.join(__dirname, '..', 'fixtures');

const LIBRARIES = {
  'react.production.min.js': 'node_modules/react/umd/react.production.min.js',
  'react-dom.production.min.js': 'node_modules/react-dom/umd/react-dom.production.min.js',
  'babel.min.js': 'node_modules/@babel/standalone/babel.min.js',
};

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

  const resolve = (urlPath) => {
    let name = decodeURIComponent(urlPath.split('?')[0]);
    if (name.startsWith('/__test__/')) {
      const file = path.join(FIXTURES, path.basename(name));
      return fs.existsSync(file) ? file : null;
    }
    if (name.startsWith('/')) name = name.slice(1);
    if (name === '') name = 'index.html';
    if (name.includes('/')) return null;
    if (LIBRARIES[name]) return path.join(ROOT, LIBRARIES[name]);
    if (placeholders.includes(name)) return path.join(tmp, name);
    const file = path.join(WEB, name);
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
