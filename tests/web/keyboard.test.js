'use strict';
// The page from the keyboard and for screen readers: Tab order, knob keys with their gestures, the selector,
// the switch and the About box, the status light's announcements, focus marks, and keys the page leaves alone.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  setup, screenshot, sent, clearSent, deliver, setRelay, pluginProps, knob, eventually, near, PLUGIN_PARAMS,
} = require('./helpers/browser');

let env;
let page;
let errors;

before(async () => {
  env = await setup();
  // Advanced mode, so that every knob is on screen; the tests deliver every host message themselves.
  ({ page, errors } = await env.open({ juce: { respond: false }, storage: { 'ostrevane.advancedMode': '1' } }));
  for (const name of Object.keys(PLUGIN_PARAMS.sliders)) {
    await setRelay(page, name, pluginProps(name), Math.fround(PLUGIN_PARAMS.sliders[name].def));
  }
  const defaults = {};
  for (const [name, p] of Object.entries(PLUGIN_PARAMS.sliders)) defaults[name] = Math.fround((p.def - p.start) / (p.end - p.start));
  defaults.attack = 0.28673477; // the skewed default, as the editor reports it
  await deliver(page, 'defaults', defaults);
  await deliver(page, '__juce__comboBoxharmonic', { eventType: 'propertiesChanged', name: 'Harmonic Mode', parameterIndex: 4, choices: PLUGIN_PARAMS.combos.harmonic.choices });
  await deliver(page, '__juce__comboBoxharmonic', { eventType: 'valueChanged', value: 0 });
});

after(async () => {
  assert.deepEqual(errors.map(String), []);
  await env.close();
});

// What has the focus, named as a user would: a knob by its label, the other controls by their role and name.
const focused = () => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'nothing';
  if (el.getAttribute('role') === 'slider') return 'knob ' + el.getAttribute('aria-label');
  if (el.classList.contains('adv-toggle')) return 'ADV';
  if (el.classList.contains('about-button')) return 'About';
  if (el.tagName === 'SELECT') return 'Harmonic Mode';
  return el.getAttribute('aria-label') || el.textContent;
});

async function tabThrough(count, key = 'Tab') {
  const order = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(key);
    order.push(await focused());
  }
  return order;
}

async function blur() {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
}

async function setAdvanced(on) {
  const toggle = page.locator('.adv-toggle');
  if ((await toggle.getAttribute('aria-checked')) !== String(on)) await toggle.click();
  await eventually(async () => assert.equal(await page.locator('.panel-body > .column').count(), on ? 5 : 4));
  await blur();
}

// Whether the element wears the keyboard focus mark (its outline, or a knob's ring).
const keyFocusMark = (locator) => locator.evaluate((el) => {
  const ring = el.querySelector('.focus-ring');
  return ring ? getComputedStyle(ring).display !== 'none' : getComputedStyle(el).outlineStyle !== 'none';
});

const relayMessages = async (relay) => (await sent(page))
  .filter((m) => m.eventId === '__juce__slider' + relay || m.eventId === '__juce__comboBox' + relay)
  .map((m) => m.payload);

test('nothing has the focus when the page opens; Tab visits the controls in order in both modes', async () => {
  const header = ['ADV', 'About', 'Harmonic Mode'];
  const normal = [...header, ...['Feedback', 'Growl', 'Wander', 'Attack', 'Release', 'Mix'].map((k) => 'knob ' + k)];
  const advanced = [...header, ...['Sens', 'Stability', 'Feedback', 'Growl', 'Wander', 'Attack', 'Release', 'Mix', 'Out Gain'].map((k) => 'knob ' + k)];

  // A fresh page in each mode, so that Tab starts from the top.
  const outer = page;
  for (const [flag, order] of [['0', normal], ['1', advanced]]) {
    const fresh = await env.open({ storage: { 'ostrevane.advancedMode': flag } });
    page = fresh.page;
    try {
      await eventually(async () => assert.equal(await page.locator('select option').count(), 4));
      assert.equal(await focused(), 'nothing', 'the page takes no focus on its own');
      assert.deepEqual(await tabThrough(order.length), order, flag === '1' ? 'advanced mode' : 'normal mode');
      assert.deepEqual(await tabThrough(order.length - 1, 'Shift+Tab'), order.slice(0, -1).reverse());
      assert.deepEqual(fresh.errors.map(String), []);
    } finally {
      page = outer;
      await fresh.context.close();
    }
  }
});

// One knob per kind of range, with the plug-in's own ranges, steps and defaults. Values are in the parameter's
// units: from is delivered by the host, expect is what the page sends (null: the key sends nothing).
const KEY_TABLE = [
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'ArrowUp', expect: 0.52, text: '52%' },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'ArrowRight', expect: 0.52 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'ArrowDown', expect: 0.48 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'ArrowLeft', expect: 0.48 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'Shift+ArrowUp', expect: 0.51 },
  // Half a step: the adjacent legal value, as the wheel does.
  { knob: 'Mix', relay: 'mix', from: 0.52, key: 'Shift+ArrowDown', expect: 0.51 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'PageUp', expect: 0.6 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'PageDown', expect: 0.4 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'Home', expect: 0 },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'End', expect: 1 },
  { knob: 'Mix', relay: 'mix', from: 0.2, key: 'Delete', expect: 0.5 },
  { knob: 'Mix', relay: 'mix', from: 0.2, key: 'Backspace', expect: 0.5 },
  { knob: 'Mix', relay: 'mix', from: 1, key: 'ArrowUp', expect: null },
  { knob: 'Mix', relay: 'mix', from: 0, key: 'PageDown', expect: null },
  { knob: 'Mix', relay: 'mix', from: 0.5, key: 'Delete', expect: null },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'ArrowUp', expect: 0.46, text: '0.46 s' },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'ArrowDown', expect: 0.34 },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'Shift+ArrowUp', expect: 0.42 },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'PageUp', expect: 0.79 },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'PageDown', expect: 0.17 },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'Home', expect: 0.05 },
  { knob: 'Attack', relay: 'attack', from: 0.4, key: 'End', expect: 8 },
  // At the short end of the skewed range a step of travel is less than 0.01 s: still one legal value.
  { knob: 'Attack', relay: 'attack', from: 0.05, key: 'ArrowUp', expect: 0.06 },
  { knob: 'Attack', relay: 'attack', from: 2, key: 'Delete', expect: 0.4 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'ArrowRight', expect: -2.5, text: '-2.5 dB' },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'ArrowLeft', expect: -3.5 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'Shift+ArrowDown', expect: -3.1 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'PageUp', expect: -0.6 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'PageDown', expect: -5.4 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'Home', expect: -18 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'End', expect: 6 },
  { knob: 'Out Gain', relay: 'output', from: -3, key: 'Backspace', expect: 0 },
];

test('knob keys: one gesture per press, moving by the wheel\'s step, a page, to the ends or to the default', async () => {
  await setAdvanced(true);
  for (const row of KEY_TABLE) {
    const label = `${row.knob} from ${row.from}, ${row.key}`;
    await setRelay(page, row.relay, undefined, Math.fround(row.from));
    await knob(page, row.knob).focus();
    await clearSent(page);
    await page.keyboard.press(row.key);
    const messages = await relayMessages(row.relay);
    if (row.expect === null) {
      assert.deepEqual(messages, [], label);
      continue;
    }
    assert.deepEqual(messages.map((p) => p.eventType), ['sliderDragStarted', 'valueChanged', 'sliderDragEnded'], label);
    assert.ok(near(messages[1].value, row.expect, 1e-5), `${label}: sent ${messages[1].value}`);
    if (row.text) {
      // The bubble shows, as after a wheel step, and the knob's value text says the same.
      const square = knob(page, row.knob);
      await eventually(async () => assert.equal(await square.locator('.knob-value').textContent(), row.text, label));
      assert.equal(await square.getAttribute('aria-valuetext'), row.text, label);
    }
  }
});

test('selector: arrows change the mode, Enter, Space and Alt+Down open the list first; the switch takes Space and Enter', async () => {
  const select = page.locator('select');
  const modeMessages = async () => (await relayMessages('harmonic')).map((p) => p.value);
  const choose = async (index) => {
    await deliver(page, '__juce__comboBoxharmonic', { eventType: 'valueChanged', value: index / 3 });
    await eventually(async () => assert.equal(await select.inputValue(), PLUGIN_PARAMS.combos.harmonic.choices[index]));
  };

  await choose(1);
  await select.focus();
  for (const [key, index] of [['ArrowDown', 2], ['ArrowRight', 3], ['ArrowUp', 2], ['ArrowLeft', 1]]) {
    await clearSent(page);
    await page.keyboard.press(key);
    await eventually(async () => assert.deepEqual(await modeMessages(), [index / 3], key));
    await choose(index);
  }

  for (const opener of ['Enter', ' ', 'Alt+ArrowDown']) {
    await choose(1);
    await select.focus();
    await clearSent(page);
    await page.keyboard.press(opener);
    // In the open list the arrow only moves the highlight; Enter takes it.
    await page.keyboard.press('ArrowDown');
    await page.waitForTimeout(150);
    assert.deepEqual(await modeMessages(), [], `${JSON.stringify(opener)} opens the list`);
    await page.keyboard.press('Enter');
    await eventually(async () => assert.deepEqual(await modeMessages(), [2 / 3], `${JSON.stringify(opener)}, Down, Enter`));
  }
  await choose(0);

  await setAdvanced(false);
  const toggle = page.locator('.adv-toggle');
  await toggle.focus();
  for (const [key, on] of [[' ', true], ['Enter', false]]) {
    await page.keyboard.press(key);
    await eventually(async () => assert.equal(await toggle.getAttribute('aria-checked'), String(on), JSON.stringify(key)));
    assert.equal(await page.locator('.panel-body > .column').count(), on ? 5 : 4);
    assert.equal(await focused(), 'ADV', 'the switch keeps the focus');
  }
  await setAdvanced(true);
});

test('About box from the keyboard: opens with the focus inside, keeps Tab inside, Escape returns the focus', async () => {
  await page.locator('.adv-toggle').focus();
  assert.deepEqual(await tabThrough(1), ['About']);
  await page.keyboard.press('Enter');
  await page.locator('.about-card').waitFor();
  assert.equal(await focused(), 'Close');
  // Tab and Shift+Tab stay in the box; the panel underneath is out of reach.
  assert.deepEqual(await tabThrough(3), ['mirelska.example', 'Close', 'mirelska.example']);
  assert.deepEqual(await tabThrough(2, 'Shift+Tab'), ['Close', 'mirelska.example']);
  await page.keyboard.press('Escape');
  await eventually(async () => assert.equal(await page.locator('.about-card').count(), 0));
  assert.equal(await focused(), 'About');
  assert.equal(await keyFocusMark(page.locator('.about-button')), true);

  // Opened and closed with the pointer, the box also hands the focus back, without a mark.
  await page.locator('.about-button').click();
  await page.getByRole('button', { name: 'Close' }).click();
  await eventually(async () => assert.equal(await page.locator('.about-card').count(), 0));
  assert.equal(await focused(), 'About');
  assert.equal(await keyFocusMark(page.locator('.about-button')), false);
  await blur();
});

test('focus mark: drawn for keyboard focus only, absent without focus and after a click', async () => {
  const ringShown = (label) => keyFocusMark(knob(page, label));
  await blur();
  for (const label of ['Feedback', 'Mix', 'Out Gain']) assert.equal(await ringShown(label), false, label);

  await page.locator('.about-button').focus();
  // From the About button: the selector, Sens, Stability, Feedback.
  assert.deepEqual(await tabThrough(4), ['Harmonic Mode', 'knob Sens', 'knob Stability', 'knob Feedback']);
  assert.equal(await ringShown('Feedback'), true);
  await screenshot(page, 'knob-focused-keyboard');

  // A click on another knob moves the focus there (its keys now move it) but draws no mark.
  const box = await knob(page, 'Growl').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  assert.equal(await focused(), 'knob Growl');
  assert.equal(await ringShown('Growl'), false);
  assert.equal(await ringShown('Feedback'), false);
  await page.waitForTimeout(800); // the click's value bubble goes away
  await screenshot(page, 'knob-focused-pointer');
  await blur();
});

test('labels are the visible names; the status light is announced politely once per change of state', async () => {
  const names = await page.locator('.knob').evaluateAll((knobs) => knobs.map((k) => [
    k.getAttribute('aria-label'), k.parentElement.querySelector('.knob-label').textContent,
  ]));
  assert.equal(names.length, 9);
  for (const [name, visible] of names) assert.equal(name, visible);
  // The accessibility tree as the engine exposes it.
  const tree = await page.locator('.panel-header').ariaSnapshot();
  assert.match(tree, /switch "ADV"/);
  assert.match(tree, /button "v[^"]*"/);
  assert.match(await page.locator('.panel-body').ariaSnapshot(), /combobox "Harmonic Mode"/);

  const status = page.locator('.status');
  assert.equal(await status.getAttribute('role'), 'status');
  assert.equal(await status.getAttribute('aria-live'), 'polite');
  await deliver(page, 'debug', { pitch: 0, confidence: 0, state: 0 });
  await page.evaluate(() => {
    window.__announced = [];
    const region = document.querySelector('.status');
    new MutationObserver(() => window.__announced.push(region.textContent))
      .observe(region, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  // Telemetry at 20 Hz: a note is tracked, armed (the same bucket), rises, sustains, and the pitch moves all along.
  const states = [...Array(10).fill(1), ...Array(10).fill(2), ...Array(10).fill(3), ...Array(10).fill(4)];
  for (let i = 0; i < states.length; i++) {
    await deliver(page, 'debug', { pitch: 196 + i * 0.01, confidence: 0.9, state: states[i] });
  }
  await eventually(async () => assert.equal(await status.textContent(), 'SUSTAIN'));
  await page.waitForTimeout(100);
  assert.deepEqual(await page.evaluate(() => window.__announced), ['LISTEN', 'SUSTAIN']);
  await deliver(page, 'debug', { pitch: 0, confidence: 0, state: 0 });
});

test('keys the page does not use reach the host, unhandled, with or without a focused control', async () => {
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.defaultPrevented]));
  });
  const where = [
    ['nothing', blur],
    ['knob Mix', () => knob(page, 'Mix').focus()],
  ];
  // Space is the host's transport key; the others stand for its shortcuts.
  const keys = ['Space', 'Enter', 'm', 'Control+z', 'Control+ArrowUp', 'Alt+ArrowDown', 'Tab'];
  for (const [name, focus] of where) {
    for (const key of keys) {
      await focus();
      assert.equal(await focused(), name);
      await clearSent(page);
      await page.evaluate(() => { window.__keys = []; });
      await page.keyboard.press(key);
      const seen = await page.evaluate(() => window.__keys);
      const last = seen.at(-1);
      assert.ok(last && !last[1], `${key} on ${name}: ${JSON.stringify(seen)}`);
      assert.deepEqual((await sent(page)).filter((m) => m.payload && m.payload.eventType !== 'requestInitialUpdate'), [], `${key} on ${name}`);
    }
  }
  await blur();
});
