'use strict';
// The page's side of the relay protocol and host events, driven through a fake native side that
// does not answer on its own: every host message here is delivered by the test.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, sent, clearSent, deliver, setRelay, knob, knobValue, eventually, near } = require('./helpers/browser');

const SLIDER_RELAYS = ['sensitivity', 'stability', 'growl', 'wander', 'feedback', 'attack', 'release', 'mix', 'output'];

let env;
let page;
let errors;

before(async () => {
  env = await setup();
  ({ page, errors } = await env.open({ juce: { respond: false } }));
});

after(async () => {
  assert.deepEqual(errors.map(String), []);
  await env.close();
});

test('asks each relay once for its state, then for version and defaults, each after its listener exists', async () => {
  const log = await page.evaluate(() => window.__fakeHost.sent.slice());
  const initial = log.filter((m) => m.payload && m.payload.eventType === 'requestInitialUpdate').map((m) => m.eventId);
  const expected = [...SLIDER_RELAYS.map((n) => '__juce__slider' + n), '__juce__comboBoxharmonic'];
  assert.deepEqual([...initial].sort(), [...expected].sort());

  const ids = log.map((m) => m.eventId);
  for (const request of ['requestVersion', 'requestDefaults']) {
    assert.equal(ids.filter((id) => id === request).length, 1, request);
    assert.ok(ids.indexOf(request) > Math.max(...expected.map((id) => ids.indexOf(id))), `${request} after the relays`);
  }
  for (const m of log) assert.ok(m.replyListeners >= 1, `${m.eventId} was sent before anyone listened for its answer`);
});

test('slider relays: normalised value shown, and a set value mapped back, snapped and sent', async () => {
  const cases = [
    { what: 'skewed range', props: { start: 20, end: 2000, skew: 0.3, interval: 0, label: 'Hz' }, value: 200, shown: 0.487, set: 0.5, sends: 216.44 },
    { what: 'stepped range', props: { start: 0, end: 10, skew: 1, interval: 0.5, label: '' }, value: 4, shown: 0.4, set: 0.33, sends: 3.5 },
    { what: 'stepped range at the top', props: { start: 0, end: 10, skew: 1, interval: 3 }, value: 9, shown: 0.9, set: 1, sends: 9 },
    { what: 'value below a skewed range', props: { start: 20, end: 2000, skew: 0.3, interval: 0 }, value: 10, shown: 0, set: 1, sends: 2000 },
    { what: 'empty range', props: { start: 5, end: 5, skew: 1, interval: 0 }, value: 5, shown: 0, set: 0.7, sends: 5 },
    { what: 'properties without skew', props: { start: 0, end: 1, interval: 0 }, value: 0.5, shown: 0 },
  ];
  for (const c of cases) {
    await setRelay(page, 'feedback', c.props, c.value);
    await eventually(async () => assert.ok(near(await knobValue(page, 'Feedback'), c.shown, 0.001), c.what));
    if (c.set === undefined) continue;

    // The reset is the one gesture that sets an exact normalised value: the default.
    await deliver(page, 'defaults', { feedback: c.set });
    await clearSent(page);
    await knob(page, 'Feedback').dblclick();
    const values = (await sent(page)).filter((m) => m.payload.eventType === 'valueChanged');
    assert.equal(values.length, 1, c.what);
    assert.equal(values[0].eventId, '__juce__sliderfeedback');
    assert.ok(near(values[0].payload.value, c.sends, 0.01), `${c.what}: sent ${values[0].payload.value}`);
  }
});

test('combo relay: index from the normalised value, and the chosen index sent normalised', async () => {
  const four = ['Natural', 'Fundamental', 'Octave', 'Upper Harmonic'];
  const cases = [
    { choices: four, value: 0.6667, shown: 'Octave', choose: 'Upper Harmonic', sends: 1 },
    { choices: four, value: 0.5, shown: 'Octave', choose: 'Fundamental', sends: 1 / 3 },
    { choices: four, value: 0, shown: 'Natural', choose: 'Octave', sends: 2 / 3 },
    { choices: ['Only'], value: 1, shown: 'Only', choose: 'Only', sends: 0 },
  ];
  const select = page.locator('select');
  for (const c of cases) {
    await deliver(page, '__juce__comboBoxharmonic', { eventType: 'propertiesChanged', name: 'Harmonic Mode', parameterIndex: 4, choices: c.choices });
    await deliver(page, '__juce__comboBoxharmonic', { eventType: 'valueChanged', value: c.value });
    await eventually(async () => assert.equal(await select.inputValue(), c.shown));
    await clearSent(page);
    await select.selectOption(c.choose);
    const values = (await sent(page)).filter((m) => m.eventId === '__juce__comboBoxharmonic');
    assert.equal(values.length, 1);
    assert.deepEqual(values[0].payload.eventType, 'valueChanged');
    assert.ok(near(values[0].payload.value, c.sends), `${c.choose}: sent ${values[0].payload.value}`);
  }
});

test('"debug" takes each field only when it is a number', async () => {
  const steps = [
    { payload: { pitch: 440, confidence: 0.9, state: 4 }, pitch: 440, confidence: 0.9, text: 'SUSTAIN' },
    { payload: { pitch: 220, confidence: 'high', state: '1' }, pitch: 220, confidence: 0.9, text: 'SUSTAIN' },
    { payload: { state: 5 }, pitch: 220, confidence: 0.9, text: 'PEAK' },
    { payload: null, pitch: 220, confidence: 0.9, text: 'PEAK' },
    { payload: { pitch: null, confidence: 0.25, state: 0 }, pitch: 220, confidence: 0.25, text: 'IDLE' },
  ];
  const panel = page.locator('.brushed-panel');
  for (const s of steps) {
    await deliver(page, 'debug', s.payload);
    await eventually(async () => {
      assert.equal(await page.locator('.status-text').textContent(), s.text);
      assert.equal(Number(await panel.getAttribute('data-pitch')), s.pitch);
      assert.equal(Number(await panel.getAttribute('data-confidence')), s.confidence);
    });
  }
});

test('"version" fills the About button and box; empty or mistyped fields keep what was there', async () => {
  const button = page.locator('.about-button');
  assert.equal(await button.textContent(), 'v—');
  const steps = [
    { payload: { version: '1.260712', productVersion: '1.0.1' }, product: '1.0.1', build: '1.260712' },
    { payload: { version: '', productVersion: '1.0.2' }, product: '1.0.2', build: '1.260712' },
    { payload: { version: 7 }, product: '1.0.2', build: '1.260712' },
    { payload: null, product: '1.0.2', build: '1.260712' },
  ];
  for (const s of steps) {
    await deliver(page, 'version', s.payload);
    await eventually(async () => assert.equal(await button.textContent(), 'v' + s.product));
    await button.click();
    const facts = await page.locator('.about-fact').allTextContents();
    assert.ok(facts.includes('Version' + s.product), facts.join('|'));
    assert.ok(facts.includes('Build' + s.build), facts.join('|'));
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await page.locator('.about-card').count(), 0));
  }
});

test('"defaults" sets the reset value of named sliders only, and only to numbers', async () => {
  await setRelay(page, 'mix', { start: 0, end: 1, skew: 1, interval: 0, label: '' }, 0.9);
  await setRelay(page, 'growl', { start: 0, end: 1, skew: 1, interval: 0, label: '' }, 0.9);
  await deliver(page, 'defaults', { mix: 0.25, growl: '0.3', harmonic: 1, nothing: 0.5 });
  await clearSent(page);

  await knob(page, 'Mix').dblclick();
  await knob(page, 'Growl').dblclick();
  const log = (await sent(page)).map((m) => [m.eventId.replace('__juce__slider', ''), m.payload.eventType, m.payload.value]);
  assert.deepEqual(log, [
    ['mix', 'sliderDragStarted', undefined],
    ['mix', 'sliderDragEnded', undefined],
    ['mix', 'sliderDragStarted', undefined],
    ['mix', 'valueChanged', 0.25],
    ['mix', 'sliderDragEnded', undefined],
    // Growl has no usable default: its first click's gesture pair, then nothing.
    ['growl', 'sliderDragStarted', undefined],
    ['growl', 'sliderDragEnded', undefined],
  ]);
});
