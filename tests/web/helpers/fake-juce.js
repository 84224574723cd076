'use strict';
// A stand-in for the native side of the editor, injected before the page's scripts.
//
// It builds window.__JUCE__ the way JUCE 8's native integration does: initialisation data, a
// postMessage entry point that receives JSON text {eventId, payload}, and a backend whose
// addEventListener returns an [eventId, id] handle, whose emitEvent posts JSON to the native side,
// and whose emitByBackend(eventId, jsonText) is how the native side delivers events to the page.
//
// Behind it sits a small model of the editor: every relay's parameter (range, label, value) and the
// answers to "requestVersion" and "requestDefaults". Like the real relays and attachments, it answers
// "requestInitialUpdate" with "propertiesChanged" then "valueChanged", and echoes a value it accepted.
// Answers are delivered asynchronously, as the real web view does. Everything the page sends is kept
// in window.__fakeHost.sent for the tests.

// Relay name -> parameter, as the plug-in defines them (values as single-precision floats).
const PLUGIN_PARAMS = {
  sliders: {
    feedback: { name: 'Feedback Amount', start: 0, end: 1, interval: 0.01, skew: 1, def: 0.5, label: '', index: 0 },
    sensitivity: { name: 'Sensitivity', start: 0, end: 1, interval: 0.01, skew: 1, def: 0.6, label: '', index: 1 },
    attack: { name: 'Attack', start: 0.05, end: 8, interval: 0.01, skew: 0.4, def: 0.4, label: 's', index: 2 },
    release: { name: 'Release', start: 0.05, end: 6, interval: 0.01, skew: 0.4, def: 1.2, label: 's', index: 3 },
    mix: { name: 'Mix', start: 0, end: 1, interval: 0.01, skew: 1, def: 0.5, label: '', index: 5 },
    output: { name: 'Output Gain', start: -18, end: 6, interval: 0.1, skew: 1, def: 0, label: 'dB', index: 6 },
    stability: { name: 'Stability', start: 0, end: 1, interval: 0.01, skew: 1, def: 0.5, label: '', index: 8 },
    growl: { name: 'Growl', start: 0, end: 1, interval: 0.01, skew: 1, def: 0.35, label: '', index: 9 },
    wander: { name: 'Wander', start: 0, end: 1, interval: 0.01, skew: 1, def: 0.35, label: '', index: 10 },
  },
  combos: {
    harmonic: { name: 'Harmonic Mode', choices: ['Natural', 'Fundamental', 'Octave', 'Upper Harmonic'], def: 0, index: 4 },
  },
  version: { version: '1.260712', productVersion: '1.0.1' },
};

// Runs inside the page (playwright addInitScript). config: { params, respond }.
function installFakeJuce(config) {
  const params = config.params;
  const respond = config.respond !== false;
  const f32 = Math.fround;

  const listeners = new Map();
  let nextListenerId = 0;
  const sent = [];

  const replyIdFor = (eventId) =>
    eventId === 'requestVersion' ? 'version' : eventId === 'requestDefaults' ? 'defaults' : eventId;
  const listenerCount = (eventId) => (listeners.has(eventId) ? listeners.get(eventId).size : 0);

  const backend = {
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextListenerId++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener(handle) {
      const [eventId, id] = handle;
      if (listeners.has(eventId)) listeners.get(eventId).delete(id);
    },
    emitEvent(eventId, object) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId, payload: object }));
    },
    emitByBackend(eventId, jsonText) {
      if (!listeners.has(eventId)) return;
      for (const fn of [...listeners.get(eventId).values()]) fn(JSON.parse(jsonText));
    },
  };

  // The editor's model of its parameters.
  const sliders = {};
  for (const [name, p] of Object.entries(params.sliders || {})) {
    sliders[name] = { ...p, start: f32(p.start), end: f32(p.end), interval: f32(p.interval), skew: f32(p.skew), value: f32(p.def) };
  }
  const combos = {};
  for (const [name, p] of Object.entries(params.combos || {})) combos[name] = { ...p, value: p.def };

  const toNormalised = (p, v) => {
    const proportion = (v - p.start) / (p.end - p.start);
    return p.skew === 1 ? proportion : Math.pow(proportion, p.skew);
  };
  const snap = (p, v) => {
    let out = v;
    if (p.interval > 0) out = p.start + p.interval * Math.floor((v - p.start) / p.interval + 0.5);
    return Math.min(p.end, Math.max(p.start, out));
  };
  const comboNormalised = (c, index) => (c.choices.length > 1 ? index / (c.choices.length - 1) : 0);

  const deliver = (eventId, payload) => backend.emitByBackend(eventId, JSON.stringify(payload));
  const later = (eventId, payload) => setTimeout(() => deliver(eventId, payload), 0);

  function answer(eventId, payload) {
    const type = payload && payload.eventType;
    if (eventId === 'requestVersion') {
      later('version', params.version);
      return;
    }
    if (eventId === 'requestDefaults') {
      const defaults = {};
      for (const [name, p] of Object.entries(sliders)) defaults[name] = f32(toNormalised(p, f32(p.def)));
      later('defaults', defaults);
      return;
    }
    if (eventId.startsWith('__juce__slider')) {
      const p = sliders[eventId.slice('__juce__slider'.length)];
      if (!p) return;
      if (type === 'requestInitialUpdate') {
        const numSteps = p.interval > 0 ? Math.floor((p.end - p.start) / p.interval) + 1 : 0x7fffffff;
        later(eventId, {
          eventType: 'propertiesChanged', start: p.start, end: p.end, skew: p.skew, name: p.name,
          label: p.label, numSteps, interval: p.interval, parameterIndex: p.index,
        });
        later(eventId, { eventType: 'valueChanged', value: p.value });
      } else if (type === 'valueChanged' && typeof payload.value === 'number') {
        const v = f32(snap(p, payload.value));
        if (v !== p.value) {
          p.value = v;
          later(eventId, { eventType: 'valueChanged', value: v });
        }
      }
      return;
    }
    if (eventId.startsWith('__juce__comboBox')) {
      const c = combos[eventId.slice('__juce__comboBox'.length)];
      if (!c) return;
      if (type === 'requestInitialUpdate') {
        later(eventId, { eventType: 'propertiesChanged', name: c.name, parameterIndex: c.index, choices: c.choices });
        later(eventId, { eventType: 'valueChanged', value: f32(comboNormalised(c, c.value)) });
      } else if (type === 'valueChanged' && typeof payload.value === 'number') {
        const index = Math.round(payload.value * (c.choices.length - 1));
        if (index !== c.value) {
          c.value = index;
          later(eventId, { eventType: 'valueChanged', value: f32(comboNormalised(c, index)) });
        }
      }
    }
  }

  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ['linux'],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: ['requestVersion', 'requestDefaults'],
      __juce__sliders: Object.keys(sliders),
      __juce__toggles: [],
      __juce__comboBoxes: Object.keys(combos),
    },
    postMessage(jsonText) {
      const { eventId, payload } = JSON.parse(jsonText);
      sent.push({ eventId, payload, replyListeners: listenerCount(replyIdFor(eventId)) });
      if (respond) answer(eventId, payload);
    },
    backend,
  };

  window.__fakeHost = {
    sent,
    deliver,
    sliders,
    combos,
    listenerCount,
    clear() {
      sent.length = 0;
    },
  };
}

module.exports = { installFakeJuce, PLUGIN_PARAMS };
