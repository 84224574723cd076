'use strict';
// The tweaks panel with a prototyping host (a parent window showing the page in a frame), and
// inside the plug-in, where the page has no parent and the panel never opens.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, screenshot, eventually } = require('./helpers/browser');

let env;

before(async () => {
  env = await setup();
});

after(async () => {
  await env.close();
});

test('in a prototyping host: opens on activation, resizes the knobs, stays 16 px inside the view', async () => {
  const { page, errors } = await env.open({ url: '__test__/tweaks-host.html', viewport: { width: 1000, height: 500 } });
  const frameEl = page.locator('#frame');
  const frame = page.frameLocator('#frame');
  const panel = frame.locator('.twk-panel');
  const received = () => page.evaluate(() => window.received);

  // The host activates as soon as the page announces itself, so an open panel shows that the
  // page listened before announcing.
  await panel.waitFor({ timeout: 15000 });
  assert.deepEqual((await received())[0], { type: '__edit_mode_available' });

  const inset = async () => {
    const f = await frameEl.boundingBox();
    const p = await panel.boundingBox();
    return {
      left: p.x - f.x,
      top: p.y - f.y,
      right: f.x + f.width - (p.x + p.width),
      bottom: f.y + f.height - (p.y + p.height),
    };
  };
  const assertInset = async (expected) => {
    const actual = await inset();
    for (const [side, px] of Object.entries(expected)) {
      assert.ok(Math.abs(actual[side] - px) <= 0.5, `${side}: ${JSON.stringify(actual)}`);
    }
  };

  await assertInset({ right: 16, bottom: 16 });
  assert.equal((await panel.boundingBox()).width, 280);
  await screenshot(page, 'tweaks-panel');

  // "Knob Size" from 56 to 64 with the keyboard: every knob follows, each step is posted.
  const slider = frame.getByRole('slider', { name: 'Knob Size' });
  await slider.focus();
  for (let i = 0; i < 4; i++) await slider.press('ArrowRight');
  // Messages between frames arrive asynchronously: the last step's may still be on its way.
  await eventually(async () => {
    const edits = (await received()).filter((m) => m.type === '__edit_mode_set_keys').map((m) => m.edits);
    assert.deepEqual(edits, [{ knobSize: 58 }, { knobSize: 60 }, { knobSize: 62 }, { knobSize: 64 }]);
  });
  await eventually(async () => {
    const sizes = await frame.locator('.knob').evaluateAll((ks) => ks.map((k) => k.getBoundingClientRect().width));
    assert.deepEqual(sizes, [92, 64, 64, 64, 64, 64]);
  });

  // Dragging the header far past each corner leaves the panel 16 px inside.
  const header = frame.locator('.twk-hd');
  const drag = async (dx, dy) => {
    const h = await header.boundingBox();
    await page.mouse.move(h.x + 40, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + 40 + dx, h.y + h.height / 2 + dy, { steps: 5 });
    await page.mouse.up();
  };
  await drag(-2000, -2000);
  await assertInset({ left: 16, top: 16 });
  await drag(3000, 3000);
  await assertInset({ right: 16, bottom: 16 });

  // Shrinking the view pushes a panel parked at the top left back inside.
  await drag(-2000, -2000);
  await frameEl.evaluate((el) => { el.style.width = '600px'; el.style.height = '300px'; });
  await eventually(() => assertInset({ left: 16, top: 16 }));

  // The close button tells the host; a later deactivation finds the panel closed.
  await frame.getByRole('button', { name: 'Close tweaks' }).click();
  await eventually(async () => assert.equal(await panel.count(), 0));
  await eventually(async () => assert.deepEqual((await received()).at(-1), { type: '__edit_mode_dismissed' }));
  await page.evaluate(() => window.sendToPage({ type: '__deactivate_edit_mode' }));
  await page.evaluate(() => window.sendToPage({ type: '__activate_edit_mode' }));
  await panel.waitFor();
  await page.evaluate(() => window.sendToPage({ type: '__deactivate_edit_mode' }));
  await eventually(async () => assert.equal(await panel.count(), 0));

  assert.deepEqual(errors.map(String), []);
  await page.context().close();
});

test('inside the plug-in (no parent window) the panel never opens and knobs keep 56 px', async () => {
  const { page, errors } = await env.open();
  // The page's own announcement comes back to it; give it time to be (wrongly) taken up.
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.twk-panel').count(), 0);
  const sizes = await page.locator('.knob').evaluateAll((ks) => ks.map((k) => k.getBoundingClientRect().width));
  assert.deepEqual(sizes, [84, 56, 56, 56, 56, 56]);
  assert.deepEqual(errors.map(String), []);
  await page.context().close();
});
