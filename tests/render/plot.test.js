'use strict';
// The renderer's --plot picture, read back in headless Chromium. A known input (a held note that locks, then
// silence) is rendered with a trace and a plot: the picture parses as XML, holds nothing from outside, keeps every
// coordinate inside its view box, its state bands cover the times the trace gives for each state, and its
// locked-pitch line sits at the trace's locked pitch. The demo phrase is plotted without a trace. Three hours of
// notes plot in a picture of a fixed size that the browser draws at once. Screenshots of all three land in the
// scratch folder.
//   OSTREVANE_RENDER=... OSTREVANE_WAVTOOL=... OSTREVANE_SCRATCH=... node --test tests/render/plot.test.js

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const RENDER = process.env.OSTREVANE_RENDER;
const WAVTOOL = process.env.OSTREVANE_WAVTOOL;
const SCRATCH = process.env.OSTREVANE_SCRATCH;
const RATE = 48000;
const INPUT = 'held & note.wav'; // XML's special character in the title

let browser;
let page;

const run = (program, args) => execFileSync(program, args, { cwd: SCRATCH, encoding: 'utf8' });

before(async () => {
  assert.ok(RENDER && WAVTOOL && SCRATCH, 'OSTREVANE_RENDER, OSTREVANE_WAVTOOL and OSTREVANE_SCRATCH must be set');
  fs.rmSync(SCRATCH, { recursive: true, force: true });
  fs.mkdirSync(SCRATCH, { recursive: true });
  // 196 Hz from 0.3 s to 4.3 s, then 1.5 s of silence.
  run(WAVTOOL, ['write', INPUT, 'pcm16', '1', String(RATE), '5.8', '1.5']);
  run(RENDER, ['--in', INPUT, '--program', '1', '--set', 'mix=0.6', '--out', 'held-out.wav', '--trace', 'held.csv',
    '--plot', 'held.svg']);
  run(RENDER, ['--out', 'demo.wav', '--plot', 'demo.svg']);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  page = await browser.newPage({ viewport: { width: 1200, height: 600 } });
});

after(async () => {
  if (browser) await browser.close();
});

// The trace's rows with each block's start and end in seconds.
function readTrace(file, totalFrames) {
  const lines = fs.readFileSync(path.join(SCRATCH, file), 'utf8').trim().split('\n').slice(1);
  const rows = lines.map((line) => {
    const [block, sample, state, level, locked, pitch] = line.split(',').map(Number);
    return { block, sample, state, level, locked, pitch };
  });
  rows.forEach((row, i) => {
    row.start = row.sample / RATE;
    row.end = (i + 1 < rows.length ? rows[i + 1].sample : totalFrames) / RATE;
    row.middle = (row.start + row.end) / 2;
  });
  return rows;
}

// Everything the checks need, read from the SVG by the browser's own XML parser.
async function readPlot(file) {
  const text = fs.readFileSync(path.join(SCRATCH, file), 'utf8');
  return page.evaluate((svgText) => {
    const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
    const error = doc.querySelector('parsererror');
    if (error) return { error: error.textContent };
    const root = doc.documentElement;
    const elements = [...doc.querySelectorAll('*')];
    // Absolute points of a path made of M, L and l commands.
    const points = (d) => {
      const out = [];
      const tokens = (d || '').trim().split(/\s+|(?=[MLl])/).filter(Boolean);
      let command = null;
      for (let i = 0; i < tokens.length;) {
        if (/^[MLl]$/.test(tokens[i])) command = tokens[i++];
        else if (/^[MLl]/.test(tokens[i])) { command = tokens[i][0]; tokens[i] = tokens[i].slice(1); }
        const x = Number(tokens[i++]);
        const y = Number(tokens[i++]);
        const last = out[out.length - 1];
        out.push(command === 'l' ? { x: last.x + x, y: last.y + y, command } : { x, y, command });
      }
      return out;
    };
    const texts = (selector) => [...doc.querySelectorAll(selector)].map((t) => ({
      text: t.textContent, x: Number(t.getAttribute('x')), y: Number(t.getAttribute('y')),
    }));
    return {
      root: { name: root.localName, viewBox: root.getAttribute('viewBox'), width: root.getAttribute('width'),
        height: root.getAttribute('height') },
      names: [...new Set(elements.map((e) => e.localName))],
      attributes: elements.flatMap((e) => [...e.attributes].map((a) => ({ element: e.localName, name: a.name,
        value: a.value }))),
      paths: Object.fromEntries([...doc.querySelectorAll('path[id]')].map((p) => [p.id, points(p.getAttribute('d'))])),
      bands: [...doc.querySelectorAll('#states rect.state-band')].map((r) => ({
        state: Number(r.getAttribute('data-state')), x: Number(r.getAttribute('x')),
        width: Number(r.getAttribute('width')), fill: r.getAttribute('fill'),
      })),
      ticks: {
        time: texts('#axis-time text'), level: texts('#axis-level text'), pitch: texts('#axis-pitch text'),
        gain: texts('#axis-gain text'),
      },
      title: doc.querySelector('#title').textContent,
      settings: doc.querySelector('#settings').textContent,
      legend: [...doc.querySelectorAll('#legend text')].map((t) => t.textContent),
    };
  }, text);
}

const NUMERIC_ATTRIBUTES = { x: 1200, x1: 1200, x2: 1200, width: 1200, y: 600, y1: 600, y2: 600, height: 600 };

// Structure every plot shares: well-formed, self-contained, every coordinate finite and inside the view box, ticks
// and labels on every axis, a legend of the series and states.
function checkCommon(plot) {
  assert.equal(plot.error, undefined, `the SVG does not parse: ${plot.error}`);
  assert.deepEqual(plot.root, { name: 'svg', viewBox: '0 0 1200 600', width: '1200', height: '600' });
  for (const name of plot.names) assert.ok(['svg', 'title', 'rect', 'text', 'g', 'line', 'path'].includes(name), name);
  for (const { element, name, value } of plot.attributes) {
    if (name === 'xmlns') continue;
    assert.ok(!/href|src|style/i.test(name) && !/url\(|:\/\//.test(value), `${element} ${name}="${value}"`);
    if (name in NUMERIC_ATTRIBUTES) {
      const number = Number(value);
      assert.ok(Number.isFinite(number) && number >= 0 && number <= NUMERIC_ATTRIBUTES[name],
        `${element} ${name}="${value}" outside the view box`);
    }
  }
  for (const [id, points] of Object.entries(plot.paths)) {
    for (const { x, y } of points) {
      assert.ok(Number.isFinite(x) && Number.isFinite(y) && x >= 0 && x <= 1200 && y >= 0 && y <= 600,
        `${id}: point ${x},${y} outside the view box`);
    }
  }
  for (const id of ['input-level', 'output-level', 'gate-threshold', 'detected-pitch', 'locked-pitch', 'feedback-level',
    'duck-gain']) {
    assert.ok(plot.paths[id] && plot.paths[id].length >= 2, `series ${id} is missing or empty`);
  }
  assert.ok(plot.ticks.time.filter((t) => /^\d+(\.\d+)?$/.test(t.text)).length >= 4, 'time axis labels');
  assert.ok(plot.ticks.time.some((t) => t.text === 'time (s)'));
  for (const label of ['-72', '-48', '-24', '0', 'level (dBFS)']) {
    assert.ok(plot.ticks.level.some((t) => t.text === label), `level axis lacks ${label}`);
  }
  const notes = plot.ticks.pitch.filter((t) => /^E\d$/.test(t.text)).map((t) => t.text);
  assert.deepEqual(notes, ['E2', 'E3', 'E4', 'E5', 'E6']);
  for (const label of ['0', '0.5', '1', 'gain']) assert.ok(plot.ticks.gain.some((t) => t.text === label), label);
  for (const name of ['Idle', 'Tracking', 'Armed', 'Rising', 'Sustain', 'Decay', 'locked pitch', 'duck gain']) {
    assert.ok(plot.legend.includes(name), `legend lacks ${name}`);
  }
}

// x = a + b t from the time axis labels.
function timeAxis(plot) {
  const ticks = plot.ticks.time.filter((t) => /^\d+(\.\d+)?$/.test(t.text)).map((t) => ({ value: Number(t.text), x: t.x }));
  const first = ticks[0];
  const last = ticks[ticks.length - 1];
  const b = (last.x - first.x) / (last.value - first.value);
  return (seconds) => first.x + (seconds - first.value) * b;
}

// Hz at a height, from the E labels of the pitch axis (logarithmic).
function pitchAxis(plot) {
  const notes = plot.ticks.pitch.filter((t) => /^E\d$/.test(t.text))
    .map((t) => ({ hz: 440 * 2 ** ((12 * (Number(t.text[1]) + 1) + 4 - 69) / 12), y: t.y }));
  const low = notes[0];
  const high = notes[notes.length - 1];
  const perPixel = Math.log(high.hz / low.hz) / (high.y - low.y);
  return (y) => low.hz * Math.exp((y - low.y) * perPixel);
}

test('held note: bands follow the trace, the locked-pitch line sits at the locked pitch', async () => {
  const frames = Number(/frames=(\d+)/.exec(run(WAVTOOL, ['info', 'held-out.wav']))[1]);
  const rows = readTrace('held.csv', frames);
  // The input does what the test needs: it locks near 196 Hz, sustains, and is idle again in the silence.
  const lockedRows = rows.filter((r) => r.locked > 0);
  assert.ok(rows.some((r) => r.state === 4), 'the note never reached Sustain');
  assert.ok(lockedRows.every((r) => Math.abs(r.locked / 196 - 1) < 0.03), 'locked away from 196 Hz');
  assert.equal(rows[rows.length - 1].state, 0, 'not idle at the end');

  const plot = await readPlot('held.svg');
  checkCommon(plot);
  assert.equal(plot.title, 'Ostrevane render: held & note.wav');
  assert.match(plot.settings, /^program 1 "Classic Rock Feedback", mix=0\.6, 48000 Hz, blocks of 512$/);

  const x = timeAxis(plot);
  for (const row of rows) {
    const at = x(row.middle);
    const covering = plot.bands.filter((b) => b.x <= at && at <= b.x + b.width);
    assert.equal(covering.length, 1, `block ${row.block} at ${row.middle.toFixed(3)} s: ${covering.length} bands`);
    assert.equal(covering[0].state, row.state, `block ${row.block}: band of state ${covering[0].state}`);
  }
  for (let state = 0; state < 6; ++state) {
    const fills = new Set(plot.bands.filter((b) => b.state === state).map((b) => b.fill));
    assert.ok(fills.size <= 1, `state ${state} drawn in ${[...fills]}`);
  }

  const hzAt = pitchAxis(plot);
  const locked = plot.paths['locked-pitch'];
  for (const row of rows) {
    const near = locked.filter((p) => Math.abs(p.x - x(row.middle)) < 0.15);
    if (row.locked > 0) {
      assert.ok(near.length >= 1, `block ${row.block}: no locked-pitch point`);
      for (const p of near) {
        assert.ok(Math.abs(hzAt(p.y) / row.locked - 1) < 0.003,
          `block ${row.block}: line at ${hzAt(p.y).toFixed(2)} Hz, trace ${row.locked} Hz`);
      }
    } else {
      assert.equal(near.length, 0, `block ${row.block}: a locked-pitch point without a lock`);
    }
  }

  await page.goto('file://' + path.join(SCRATCH, 'held.svg'));
  await page.screenshot({ path: path.join(SCRATCH, 'held-plot.png') });
});

test('the demo phrase plots without a trace', async () => {
  const plot = await readPlot('demo.svg');
  checkCommon(plot);
  assert.equal(plot.title, 'Ostrevane render: built-in demo phrase');
  assert.deepEqual([...new Set(plot.bands.map((b) => b.state))].sort(), [0, 1, 2, 3, 4, 5]);
  await page.goto('file://' + path.join(SCRATCH, 'demo.svg'));
  await page.screenshot({ path: path.join(SCRATCH, 'demo-plot.png') });
});

test('three hours of notes plot small and draw at once', async () => {
  // A note every 4 s on four pitches: about 2700 notes, each through every state. 8 kHz keeps the test quick; the
  // picture depends on the number of blocks and state changes, not the rate.
  const hours = 3;
  run(WAVTOOL, ['write-notes', 'long.wav', '8000', String(hours * 3600)]);
  run(RENDER, ['--in', 'long.wav', '--out', 'long-out.wav', '--plot', 'long.svg']);
  fs.rmSync(path.join(SCRATCH, 'long.wav'));
  fs.rmSync(path.join(SCRATCH, 'long-out.wav'));
  const bytes = fs.statSync(path.join(SCRATCH, 'long.svg')).size;
  console.log(`plot of ${hours} h: ${bytes} bytes`);
  assert.ok(bytes < 1024 * 1024, `the plot of ${hours} h takes ${bytes} bytes`);

  const plot = await readPlot('long.svg');
  checkCommon(plot);
  // At most a band and a stroke per pixel column (912 of them), and every state shows.
  assert.ok(plot.bands.length <= 912, `${plot.bands.length} state bands`);
  assert.deepEqual([...new Set(plot.bands.map((b) => b.state))].sort(), [0, 1, 2, 3, 4, 5]);
  for (const [id, points] of Object.entries(plot.paths)) assert.ok(points.length <= 2 * 912 + 2, `${id}: ${points.length}`);
  const bandsEnd = Math.max(...plot.bands.map((b) => b.x + b.width));
  assert.ok(Math.abs(bandsEnd - 996) < 0.2 && Math.abs(Math.min(...plot.bands.map((b) => b.x)) - 84) < 0.2,
    'the bands do not span the time axis');

  const started = Date.now();
  await page.goto('file://' + path.join(SCRATCH, 'long.svg'));
  await page.screenshot({ path: path.join(SCRATCH, 'long-plot.png') });
  const drawn = Date.now() - started;
  console.log(`plot of ${hours} h: loaded and drawn in ${drawn} ms`);
  assert.ok(drawn < 3000, `drawing took ${drawn} ms`);
});
