'use strict';
// Knob gestures, drawing and value text, and the status light, with real mouse and wheel input.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  setup, sent, clearSent, deliver, setRelay, pluginProps, knob, knobValue, eventually, near,
} = require('./helpers/browser');

const CONTINUOUS = { start: 0, end: 1, skew: 1, interval: 0, label: '' };

let env;
let page;
let errors;

before(async () => {
  env = await setup();
  // Advanced mode, so that every knob is on screen.
  ({ page, errors } = await env.open({ juce: { respond: false }, storage: { 'ostrevane.advancedMode': '1' } }));
  await setRelay(page, 'mix', CONTINUOUS, 0.5);
});

after(async () => {
  assert.deepEqual(errors.map(String), []);
  await env.close();
});

async function centreOf(label) {
  const box = await knob(page, label).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function setMix(value) {
  await setRelay(page, 'mix', undefined, value);
  await eventually(async () => assert.ok(near(await knobValue(page, 'Mix'), value)));
  await clearSent(page);
}

const mixMessages = async () => (await sent(page)).filter((m) => m.eventId === '__juce__slidermix').map((m) => m.payload);
const valuesSent = async () => (await mixMessages()).filter((p) => p.eventType === 'valueChanged').map((p) => p.value);

test('drag: 180 px cover the range (720 with Shift), clamped, inside one gesture', async () => {
  const cases = [
    { from: 0.2, up: 90, shift: false, expect: 0.7 },
    { from: 0.2, up: 90, shift: true, expect: 0.325 },
    { from: 0.9, up: 90, shift: false, expect: 1 },
    { from: 0.1, up: -90, shift: false, expect: 0 },
  ];
  for (const c of cases) {
    await setMix(c.from);
    const { x, y } = await centreOf('Mix');
    await page.mouse.move(x, y);
    if (c.shift) await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(x, y - c.up, { steps: 4 });
    await page.mouse.up();
    if (c.shift) await page.keyboard.up('Shift');

    const messages = await mixMessages();
    assert.equal(messages[0].eventType, 'sliderDragStarted');
    assert.equal(messages.at(-1).eventType, 'sliderDragEnded');
    assert.equal(messages.filter((p) => p.eventType.startsWith('sliderDrag')).length, 2);
    const values = await valuesSent();
    assert.ok(near(values.at(-1), c.expect), `from ${c.from} up ${c.up} shift ${c.shift}: ${values.at(-1)}`);
  }
});

test('drag: Shift pressed or released mid-drag rescales the whole distance from the start', async () => {
  await setMix(0.2);
  const { x, y } = await centreOf('Mix');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 90);
  await page.keyboard.down('Shift');
  await page.mouse.move(x, y - 91);
  await page.keyboard.up('Shift');
  await page.mouse.move(x, y - 92);
  await page.mouse.up();
  const values = await valuesSent();
  assert.ok(near(values.at(-3), 0.7), String(values));
  assert.ok(near(values.at(-2), 0.2 + 91 / 720), String(values));
  assert.ok(near(values.at(-1), 0.2 + 92 / 180), String(values));
});

test('wheel: one step per event whatever its size, finer with Shift, clamped, no gesture', async () => {
  const cases = [
    { from: 0.5, dx: 0, dy: -100, shift: false, expect: 0.52 },
    { from: 0.5, dx: 0, dy: -1000, shift: false, expect: 0.52 },
    { from: 0.5, dx: 0, dy: 3, shift: false, expect: 0.48 },
    { from: 0.5, dx: 0, dy: -100, shift: true, expect: 0.505 },
    // Shift+wheel as engines deliver it from a real wheel: turned into horizontal scrolling.
    { from: 0.5, dx: -100, dy: 0, shift: true, expect: 0.505 },
    { from: 0.01, dx: 0, dy: 100, shift: false, expect: 0 },
    { from: 0.99, dx: 0, dy: -100, shift: false, expect: 1 },
    { from: 0.5, dx: -100, dy: 0, shift: false, expect: 0.5 },
  ];
  const { x, y } = await centreOf('Mix');
  await page.mouse.move(x, y);
  for (const c of cases) {
    await setMix(c.from);
    if (c.shift) await page.keyboard.down('Shift');
    await page.mouse.wheel(c.dx, c.dy);
    if (c.shift) await page.keyboard.up('Shift');
    await eventually(async () => assert.equal((await valuesSent()).length, 1));
    const messages = await mixMessages();
    assert.deepEqual(messages.map((p) => p.eventType), ['valueChanged']);
    assert.ok(near(messages[0].value, c.expect), `${JSON.stringify(c)}: ${messages[0].value}`);
  }
  // The wheel must not scroll the editor.
  assert.deepEqual(await page.evaluate(() => [window.scrollX, window.scrollY]), [0, 0]);
});

test('wheel: a notch smaller than the parameter\'s step still moves to the adjacent legal value', async () => {
  const f = Math.fround;
  const cases = [
    // At the short end of the skewed Attack range, 0.02 of travel is well under its 0.01 s step.
    { knob: 'Attack', relay: 'attack', from: f(0.05), dy: -100, shift: false, expect: 0.06 },
    { knob: 'Attack', relay: 'attack', from: f(0.06), dy: 100, shift: false, expect: 0.05 },
    // With Shift, 0.005 is half of Mix's 0.01 step.
    { knob: 'Mix', relay: 'mix', from: f(0.52), dy: -100, shift: true, expect: 0.53 },
    { knob: 'Mix', relay: 'mix', from: f(0.52), dy: 100, shift: true, expect: 0.51 },
    { knob: 'Mix', relay: 'mix', from: f(0.5), dy: -100, shift: false, expect: 0.52 },
    { knob: 'Mix', relay: 'mix', from: 1, dy: -100, shift: true, expect: 1 },
  ];
  for (const c of cases) {
    const props = pluginProps(c.relay);
    await setRelay(page, c.relay, props, c.from);
    const shown = Math.pow((c.from - props.start) / (props.end - props.start), props.skew);
    await eventually(async () => assert.ok(near(await knobValue(page, c.knob), shown, 1e-6)));
    await clearSent(page);
    const box = await knob(page, c.knob).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    if (c.shift) await page.keyboard.down('Shift');
    await page.mouse.wheel(0, c.dy);
    if (c.shift) await page.keyboard.up('Shift');
    let values;
    await eventually(async () => {
      values = (await sent(page)).filter((m) => m.payload.eventType === 'valueChanged').map((m) => m.payload.value);
      assert.equal(values.length, 1);
    });
    assert.ok(near(values[0], c.expect, 1e-5), `${JSON.stringify(c)}: sent ${values[0]}`);
  }
  await setRelay(page, 'mix', CONTINUOUS, 0.5);
});

test('double click: the first click\'s gesture pair, then one reset gesture to the default', async () => {
  await deliver(page, 'defaults', { mix: 0.5 });
  await setMix(0.2);
  await knob(page, 'Mix').dblclick();
  assert.deepEqual(await mixMessages(), [
    { eventType: 'sliderDragStarted' },
    { eventType: 'sliderDragEnded' },
    { eventType: 'sliderDragStarted' },
    { eventType: 'valueChanged', value: 0.5 },
    { eventType: 'sliderDragEnded' },
  ]);
  await eventually(async () => assert.ok(near(await knobValue(page, 'Mix'), 0.5)));
});

test('ticks: filled up to the value, including the first at 0 and all 28 at 1', async () => {
  const cases = [[0, 1], [0.5, 14], [1, 28]];
  for (const [value, filled] of cases) {
    await setMix(value);
    const mix = knob(page, 'Mix');
    await eventually(async () => assert.equal(await mix.locator('.tick.filled').count(), filled, `value ${value}`));
    assert.equal(await mix.locator('.tick').count(), 28);
  }
});

test('value text from the relay\'s range, label and step', async () => {
  const cases = [
    { knob: 'Feedback', relay: 'feedback', props: pluginProps('feedback'), value: 0.425, text: '43%' },
    { knob: 'Feedback', relay: 'feedback', props: pluginProps('feedback'), value: 0.5, text: '50%' },
    { knob: 'Attack', relay: 'attack', props: pluginProps('attack'), value: Math.fround(0.4), text: '0.40 s' },
    { knob: 'Out Gain', relay: 'output', props: pluginProps('output'), value: -3, text: '-3.0 dB' },
    { knob: 'Growl', relay: 'growl', props: { start: 0, end: 10, skew: 1, interval: 0.5, label: '' }, value: 3.5, text: '3.5' },
    { knob: 'Growl', relay: 'growl', props: { start: 0, end: 100, skew: 1, interval: 1, label: 'Hz' }, value: 42, text: '42 Hz' },
  ];
  for (const c of cases) {
    await setRelay(page, c.relay, c.props, c.value);
    await eventually(async () => assert.equal(await knob(page, c.knob).getAttribute('aria-valuetext'), c.text));
  }

  // The bubble shows the same text after a wheel step, and goes away 700 ms later.
  const bubble = knob(page, 'Out Gain').locator('.knob-value');
  const box = await knob(page, 'Out Gain').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -100);
  await eventually(async () => assert.equal(await bubble.textContent(), '-2.5 dB'));
  await page.waitForTimeout(500);
  assert.equal(await bubble.count(), 1, 'still shown before 700 ms');
  await eventually(async () => assert.equal(await bubble.count(), 0), 1000);
});

test('status light: colour and text for each state', async () => {
  const cases = [
    [0, 'IDLE', 'rgb(136, 136, 136)', false],
    [1, 'LISTEN', 'rgb(216, 160, 64)', true],
    [2, 'LISTEN', 'rgb(216, 160, 64)', true],
    [3, 'SUSTAIN', 'rgb(58, 168, 96)', true],
    [4, 'SUSTAIN', 'rgb(58, 168, 96)', true],
    [5, 'PEAK', 'rgb(200, 64, 48)', true],
    [7, 'IDLE', 'rgb(136, 136, 136)', false],
    [-1, 'IDLE', 'rgb(136, 136, 136)', false],
  ];
  for (const [state, text, colour, glow] of cases) {
    await deliver(page, 'debug', { pitch: 0, confidence: 0, state });
    await eventually(async () => assert.equal(await page.locator('.status-text').textContent(), text, `state ${state}`));
    const look = await page.locator('.status-lamp').evaluate((el) => {
      const cs = getComputedStyle(el);
      return { colour: cs.backgroundColor, shadow: cs.boxShadow };
    });
    assert.equal(look.colour, colour, `state ${state}`);
    assert.equal(look.shadow.includes(`${colour} 0px 0px 6px`), glow, `state ${state} glow: ${look.shadow}`);
  }
});
