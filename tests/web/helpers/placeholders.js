'use strict';
// Stand-in artwork of the real sizes and pixel formats, written into a temporary folder when the
// real pictures are not in web/ yet. Drawn roughly like the real plates so screenshots stay readable.

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// pixels: Uint8Array of width * height * channels (3 = RGB, 4 = RGBA)
function encodePng(width, height, channels, pixels) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    Buffer.from(pixels.buffer, pixels.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function random(seed) {
  let x = seed;
  return () => {
    x = (x * 48271) % 2147483647;
    return x / 2147483647;
  };
}

// A horizontally brushed plate with engraved rules; rules are given in panel pixels (900 x 406).
function plate(width, height, hRuleY, vRulesX, vTop, vBottom) {
  const px = new Uint8Array(width * height * 3);
  const rnd = random(12345);
  const sx = width / 900;
  const sy = height / 406;
  for (let y = 0; y < height; y++) {
    const row = 182 + (rnd() - 0.5) * 14 + 6 * Math.sin(y / 37);
    for (let x = 0; x < width; x++) {
      const v = row + (rnd() - 0.5) * 6 - 10 * Math.abs(x / width - 0.45);
      const i = (y * width + x) * 3;
      px[i] = v;
      px[i + 1] = v;
      px[i + 2] = v - 4;
    }
  }
  const shade = (x, y, d) => {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const i = (y * width + x) * 3;
    for (let c = 0; c < 3; c++) px[i + c] = Math.max(0, Math.min(255, px[i + c] + d));
  };
  const ry = Math.round(hRuleY * sy);
  for (let x = Math.round(12 * sx); x < width - Math.round(12 * sx); x++) {
    shade(x, ry, -70);
    shade(x, ry + 1, -40);
    shade(x, ry + 2, 45);
  }
  for (const vx of vRulesX) {
    const rx = Math.round(vx * sx);
    for (let y = Math.round(vTop * sy); y < Math.round(vBottom * sy); y++) {
      shade(rx, y, -70);
      shade(rx + 1, y, -40);
      shade(rx + 2, y, 45);
    }
  }
  return encodePng(width, height, 3, px);
}

// A spun-metal cap: disc of 922 px centred on a transparent 1024 px square, bevelled rim.
function knobCap() {
  const size = 1024;
  const px = new Uint8Array(size * size * 4);
  const c = size / 2;
  const radius = 461;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const dx = x + 0.5 - c;
      const dy = y + 0.5 - c;
      const d = Math.hypot(dx, dy);
      const i = (y * size + x) * 4;
      if (d > radius + 1) continue;
      const alpha = Math.max(0, Math.min(1, radius + 0.5 - d));
      const a = Math.atan2(dy, dx);
      let v = 196 + 26 * Math.cos(2 * a - 0.8) + 6 * Math.sin(d * 0.9) * Math.cos(d * 0.05);
      const rim = radius - d;
      if (rim < 40) v += (-dy / d) * 38 * (1 - rim / 40) - 12;
      v = Math.max(0, Math.min(255, v));
      px[i] = v;
      px[i + 1] = v;
      px[i + 2] = v - 3;
      px[i + 3] = Math.round(alpha * 255);
    }
  }
  return encodePng(size, size, 4, px);
}

const MAKERS = {
  'bg.png': () => plate(1553, 672, 0.18 * 406, [225, 450, 675], 100, 391),
  'bg-adv.png': () => plate(1800, 812, 74, [180, 360, 540, 720], 100, 391),
  'knob.png': knobCap,
};

// Writes every picture that web/ lacks into dir; returns the names written.
function writeMissingArtwork(webDir, dir) {
  const written = [];
  for (const [name, make] of Object.entries(MAKERS)) {
    if (fs.existsSync(path.join(webDir, name))) continue;
    fs.writeFileSync(path.join(dir, name), make());
    written.push(name);
  }
  return written;
}

module.exports = { writeMissingArtwork, encodePng };
