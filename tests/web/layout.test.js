'use strict';
// The panel in both modes against the fake editor answering as the plug-in does, the stored
// advanced-mode flag, the About box, and the page on its own without a host.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, screenshot, deliver, knob, knobValue, eventually, near } = require('./helpers/browser');

const ADV_KEY = 'ostrevane.advancedMode';

let env;
let page;
let errors;

before(async () => {
  env = await setup();
  ({ page, errors } = await env.open());
  // Wait for the fake editor's answers to the page's requests.
  await eventually(async () => assert.equal(await page.locator('.about-button').textContent(), 'v1.0.1'));
});

after(async () => {
  assert.deepEqual(errors.map(String), []);
  await env.close();
});

async function layout(p) {
  return p.evaluate(() => {
    const panel = document.querySelector('.brushed-panel');
    const box = (el) => el.getBoundingClientRect();
    return {
      panel: { width: box(panel).width, height: box(panel).height },
      background: getComputedStyle(panel).backgroundImage,
      columns: [...document.querySelectorAll('.panel-body > .column')].map((c) => ({
        heading: c.querySelector('.section-label').textContent,
        width: box(c).width,
      })),
      knobs: [...document.querySelectorAll('[role="slider"]')].map((k) => k.getAttribute('aria-label')),
    };
  });
}

function assertColumns(l, headings, width) {
  assert.deepEqual(l.columns.map((c) => c.heading), headings);
  // The panel's 1 px border comes out of its 900 px, so each share is a fraction under the nominal width.
  for (const c of l.columns) assert.ok(Math.abs(c.width - width) <= 1, `${c.heading} is ${c.width} px wide`);
}

test('normal mode: four columns on "bg.png", values from the editor', async () => {
  const l = await layout(page);
  assert.deepEqual(l.panel, { width: 900, height: 406 });
  assert.match(l.background, /\/bg\.png"?\)$/);
  assertColumns(l, ['Feedback', 'Texture', 'Envelope', 'Output'], 225);
  assert.deepEqual(l.knobs, ['Feedback', 'Growl', 'Wander', 'Attack', 'Release', 'Mix']);
  assert.deepEqual(await page.locator('select option').allTextContents(), ['Natural', 'Fundamental', 'Octave', 'Upper Harmonic']);
  assert.equal(await page.locator('select').inputValue(), 'Natural');
  assert.equal(await knob(page, 'Attack').getAttribute('aria-valuetext'), '0.40 s');
  assert.equal(await knob(page, 'Feedback').getAttribute('aria-valuetext'), '50%');
  // Knob sizes: the Feedback knob is 28 px larger than the rest.
  assert.deepEqual(await page.locator('.knob').evaluateAll((ks) => ks.map((k) => k.getBoundingClientRect().width)), [84, 56, 56, 56, 56, 56]);
  await deliver(page, 'debug', { pitch: 196, confidence: 0.93, state: 4 });
  await eventually(async () => assert.equal(await page.locator('.status-text').textContent(), 'SUSTAIN'));
  await screenshot(page, 'panel-normal');
  await deliver(page, 'debug', { pitch: 0, confidence: 0, state: 0 });
});

test('advanced mode: five columns on "bg-adv.png", hidden knobs current at once, flag kept across a reload', async () => {
  // The host moves "sensitivity" while its knob is hidden.
  await deliver(page, '__juce__slidersensitivity', { eventType: 'valueChanged', value: 0.8 });
  await page.locator('.adv-toggle').click();
  await eventually(async () => assert.equal((await layout(page)).columns.length, 5));
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), ADV_KEY), '1');
  assert.ok(near(await knobValue(page, 'Sens'), 0.8));
  assert.equal(await page.locator('.adv-toggle').getAttribute('title'), 'Hide advanced controls');

  await page.reload();
  await page.waitForSelector('.brushed-panel.adv');
  await eventually(async () => assert.equal(await page.locator('.about-button').textContent(), 'v1.0.1'));
  const l = await layout(page);
  assert.match(l.background, /\/bg-adv\.png"?\)$/);
  assertColumns(l, ['Trigger', 'Feedback', 'Texture', 'Envelope', 'Output'], 180);
  for (const label of ['Sens', 'Stability', 'Out Gain']) assert.ok(l.knobs.includes(label), label);
  assert.equal(await knob(page, 'Out Gain').getAttribute('aria-valuetext'), '0.0 dB');
  await screenshot(page, 'panel-advanced');

  await page.locator('.adv-toggle').click();
  await eventually(async () => assert.equal((await layout(page)).columns.length, 4));
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), ADV_KEY), '0');
  assert.equal(await page.locator('.adv-toggle').getAttribute('title'), 'Show advanced controls');
});

test('About box: opens from the version button, closes on Escape, the overlay and ×, not on the card', async () => {
  const card = page.locator('.about-card');
  const open = async () => {
    await page.getByRole('button', { name: 'v1.0.1' }).click();
    await card.waitFor();
  };
  const closed = async () => eventually(async () => assert.equal(await card.count(), 0));

  await open();
  const facts = await page.locator('.about-fact').allTextContents();
  assert.deepEqual(facts.slice(0, 2), ['Version1.0.1', 'Build1.260712']);
  assert.equal(await page.locator('.about-overlay').evaluate((el) => getComputedStyle(el).zIndex), '100');
  await screenshot(page, 'about-box');

  await page.keyboard.press('Escape');
  await closed();

  await open();
  await card.getByText('Real-time guitar feedback emulation', { exact: false }).click();
  const cardBox = await card.boundingBox();
  await page.mouse.click(cardBox.x + 4, cardBox.y + 4); // the card's own padding
  await page.waitForTimeout(100);
  assert.equal(await card.count(), 1, 'a press on the card must not close it');
  await page.mouse.click(20, 390); // the dimmed area
  await closed();

  await open();
  await page.getByRole('button', { name: 'Close' }).click();
  await closed();
});

test('without a host and without storage the page still comes up: knobs at 0, "v—", IDLE', async () => {
  const bare = await env.open({ juce: null });
  // Storage that cannot be used at all, as in a web view without a profile.
  await bare.context.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } });
  });
  await bare.page.reload();
  await bare.page.waitForSelector('.brushed-panel');
  const p = bare.page;
  const l = await layout(p);
  assert.equal(l.columns.length, 4);
  for (const label of l.knobs) assert.equal(await knobValue(p, label), 0, label);
  assert.equal(await p.locator('.about-button').textContent(), 'v—');
  assert.equal(await p.locator('.status-text').textContent(), 'IDLE');
  assert.equal(await p.locator('select option').count(), 0);
  // The switch still works for the page's lifetime.
  await p.locator('.adv-toggle').click();
  await eventually(async () => assert.equal((await layout(p)).columns.length, 5));
  await screenshot(p, 'panel-no-host');
  assert.deepEqual(bare.errors.map(String), []);
  await bare.context.close();
});
