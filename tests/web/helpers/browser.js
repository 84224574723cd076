'use strict';
// One headless Chromium per test file, a fresh context (empty storage) per page, and the page
// served by the local server with or without the fake native side.

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServer, ROOT } = require('./server');
const { installFakeJuce, PLUGIN_PARAMS } = require('./fake-juce');

const SCREENSHOTS = path.join(ROOT, 'build-web', 'screenshots');

const LAUNCH_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Starts the server and the browser; call close() in the file's after() hook.
async function setup() {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: LAUNCH_ARGS });
  return {
    server,
    browser,
    // juce: null for no native side, otherwise { params, respond } for the fake (params default to the plug-in's).
    // storage: local storage entries to set before the page's scripts run.
    async open({ juce = {}, storage = null, url = '', viewport = { width: 900, height: 406 } } = {}) {
      const context = await browser.newContext({ viewport });
      if (storage) {
        await context.addInitScript((entries) => {
          if (window.top !== window || sessionStorage.getItem('__seeded')) return;
          sessionStorage.setItem('__seeded', '1');
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, storage);
      }
      if (juce) {
        await context.addInitScript(installFakeJuce, { params: PLUGIN_PARAMS, ...juce });
      }
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      await page.goto(server.url + url);
      if (!url) await page.waitForSelector('.brushed-panel');
      return { context, page, errors };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOTS, name + '.png') });
}

// What the page has sent to the native side so far.
const sent = (page) => page.evaluate(() => window.__fakeHost.sent.map(({ eventId, payload }) => ({ eventId, payload })));
const clearSent = (page) => page.evaluate(() => window.__fakeHost.clear());
// Delivers an event from the native side to the page.
const deliver = (page, eventId, payload) => page.evaluate(([id, p]) => window.__fakeHost.deliver(id, p), [eventId, payload]);

// Delivers a relay's properties and value, as the attachment does on "requestInitialUpdate".
async function setRelay(page, name, props, value) {
  const id = '__juce__slider' + name;
  if (props) await deliver(page, id, { eventType: 'propertiesChanged', ...props });
  if (value !== undefined) await deliver(page, id, { eventType: 'valueChanged', value });
}

// The plug-in's own properties for a slider relay, as the real attachment sends them.
function pluginProps(name) {
  const p = PLUGIN_PARAMS.sliders[name];
  const f = Math.fround;
  return {
    start: f(p.start), end: f(p.end), skew: f(p.skew), name: p.name, label: p.label,
    numSteps: Math.floor((f(p.end) - f(p.start)) / f(p.interval)) + 1, interval: f(p.interval), parameterIndex: p.index,
  };
}

const knob = (page, label) => page.locator(`[role="slider"][aria-label="${label}"]`);
const knobValue = async (page, label) => Number(await knob(page, label).getAttribute('aria-valuenow'));

// Retries an assertion until it holds or the time is up (React renders asynchronously).
async function eventually(check, timeout = 3000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((ok) => setTimeout(ok, 25));
    }
  }
}

const near = (actual, expected, tolerance = 1e-6) => Math.abs(actual - expected) <= tolerance;

module.exports = {
  setup, screenshot, sent, clearSent, deliver, setRelay, pluginProps, knob, knobValue, eventually, near, PLUGIN_PARAMS,
};
