'use strict';
// The page as the module serves it, with its JSX compiled by the build (tools/page/compile-page.mjs), against the
// page as written, compiled in the browser by Babel standalone as it once shipped: the same code runs, in the same
// order, and draws the same panel; the served page loads no compiler and asks for no JSX.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup } = require('./helpers/browser');

let env;

before(async () => {
  env = await setup();
});

after(async () => {
  await env.close();
});

// Babel standalone runs each compiled script by appending a script element with its code to the head, ending it
// with an inline source map.
const scriptsRunByBabel = (page) =>
  page.evaluate(() =>
    [...document.head.querySelectorAll('script:not([src])')].map((s) => s.text.replace(/\n\/\/# sourceMappingURL=\S*$/, '')));

const panelMarkup = (page) => page.evaluate(() => document.getElementById('root').innerHTML);

test('the served scripts are the code Babel standalone ran in the page, and draw the same panel', async () => {
  const source = await env.open({ url: '__source__/' });
  await source.page.waitForSelector('.brushed-panel');
  const [tweaksRunByBabel, inlineRunByBabel] = await scriptsRunByBabel(source.page);

  const requested = [];
  const served = await env.open();
  served.page.on('request', (r) => requested.push(r.url()));
  await served.page.reload();
  await served.page.waitForSelector('.brushed-panel');

  const tweaks = await (await fetch(env.server.url + 'tweaks-panel.js')).text();
  assert.equal(tweaks.trim(), tweaksRunByBabel.trim());
  const inline = await served.page.evaluate(() => [...document.scripts].filter((s) => !s.src).map((s) => s.text));
  assert.equal(inline.length, 1, 'one inline script');
  assert.equal(inline[0].trim(), inlineRunByBabel.trim());

  // Scripts in document order: React, ReactDOM, the tweaks panel, then the page's own at the end of the body.
  const order = await served.page.evaluate(() => [...document.scripts].map((s) => (s.src ? s.src.split('/').pop() : 'inline')));
  assert.deepEqual(order, ['react.production.min.js', 'react-dom.production.min.js', 'tweaks-panel.js', 'inline']);
  assert.ok(requested.every((url) => !/babel|\.jsx$/.test(url)), `requested: ${requested.join(', ')}`);
  assert.equal(await served.page.evaluate(() => typeof window.Babel), 'undefined');

  assert.equal(await panelMarkup(served.page), await panelMarkup(source.page));
  for (const errors of [source.errors, served.errors]) assert.deepEqual(errors.map(String), []);
  await source.context.close();
  await served.context.close();
});

test('what the module does not serve: the JSX source and Babel standalone', async () => {
  for (const name of ['tweaks-panel.jsx', 'babel.min.js']) {
    assert.equal((await fetch(env.server.url + name)).status, 404, name);
  }
});
