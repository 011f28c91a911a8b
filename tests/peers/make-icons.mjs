// Development aid, not used by any test: draws the brand's emblem and logo with
// headless chromium and writes the PNG files of web/icons and web/img, the
// emblem the program's icon file takes its 256 pixel image from, and the
// tray icon's other looks.
// Run: node tests/peers/make-icons.mjs [a part of the file names, to write only those]
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const NAVY = '#12253c';
const TEAL = '#0a8aa6';

// The round emblem: a navy ring holding a teal wave crossed by a bolt. The
// tray icon's other looks are the same emblem in other colours: amber while
// the computer runs on its battery, grey and struck through while nothing
// protects it.
const LOOKS = {
  well: { disc: NAVY, line: TEAL, bolt: '#f3f7fa' },
  battery: { disc: '#e8920c', line: NAVY, bolt: '#ffffff' },
  off: { disc: '#5d6978', line: '#c5cdd6', bolt: '#e9eef3', slash: '#e0202f' },
};
const emblem = (size, look = LOOKS.well) => `
<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 64 64">
  <circle cx="32" cy="32" r="29" fill="${look.disc}"/>
  <circle cx="32" cy="32" r="23.5" fill="none" stroke="${look.line}" stroke-width="3"/>
  <path d="M13 36c5-6 9-6 13 0s8 6 12 0 9-6 13 0" fill="none" stroke="${look.line}" stroke-width="4" stroke-linecap="round"/>
  <path d="M35 11 24 33h8l-4 20 13-25h-8z" fill="${look.bolt}"/>${look.slash ? `
  <path d="M14 14 50 50" stroke="#ffffff" stroke-width="11" stroke-linecap="round"/>
  <path d="M14 14 50 50" stroke="${look.slash}" stroke-width="7" stroke-linecap="round"/>` : ''}
</svg>`;

const page = (body, w, h, bg) => `<!doctype html><html><head><style>
  html,body{margin:0;padding:0;width:${w}px;height:${h}px;background:${bg};overflow:hidden}
  body{display:flex;align-items:center;justify-content:center}
  .logo{display:flex;align-items:center}
  .stack{display:flex;flex-direction:column;align-items:center}
  .w{display:flex;flex-direction:column;font-family:Lato;line-height:1}
  .w b{font-weight:900;color:${NAVY};letter-spacing:.04em}
  .w i{font-style:normal;font-weight:700;color:${TEAL};letter-spacing:.32em}
</style></head><body>${body}</body></html>`;

const shots = [
  { file: 'web/img/logo.png', w: 302, h: 92, bg: 'transparent', body:
    `<div class="logo">${emblem(76)}<span style="width:12px"></span>` +
    `<span class="w" style="font-size:40px"><b>ORVANE</b><i style="font-size:22px;margin-top:4px">UPS</i></span></div>` },
  { file: 'web/icons/favicon.png', w: 64, h: 64, bg: 'transparent', body: emblem(64) },
  // The Windows icon's large image: the same emblem as its small ones, not
  // the web app's square with the name.
  { file: 'cmd/orvane-ups/icon/emblem-256.png', w: 256, h: 256, bg: 'transparent', body: emblem(256) },
  // The tray icon's looks on battery and with nothing protecting the
  // computer, drawn at the favicon's size (its small images come from it).
  { file: 'cmd/orvane-ups/icon/tray-battery.png', w: 64, h: 64, bg: 'transparent', body: emblem(64, LOOKS.battery) },
  { file: 'cmd/orvane-ups/icon/tray-off.png', w: 64, h: 64, bg: 'transparent', body: emblem(64, LOOKS.off) },
  ...[[192, 'web/icons/icon-192.png'], [512, 'web/icons/icon-512.png'], [180, 'web/icons/apple-touch-icon.png']].map(([s, file]) => ({
    file, w: s, h: s, bg: '#ffffff', body:
      `<div class="stack">${emblem(Math.round(s * 0.36))}<span style="height:${Math.round(s * 0.04)}px"></span>` +
      `<span class="w" style="font-size:${Math.round(s * 0.13)}px;align-items:center"><b>ORVANE</b>` +
      `<i style="font-size:${Math.round(s * 0.075)}px;margin-top:${Math.round(s * 0.02)}px">UPS</i></span></div>`,
  })),
];

const profile = mkdtempSync(join(tmpdir(), 'orvane-icons-'));
const ctx = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
  viewport: { width: 600, height: 600 },
});
try {
  const p = await ctx.newPage();
  const only = process.argv[2] || '';
  for (const s of shots.filter((x) => x.file.includes(only))) {
    await p.setViewportSize({ width: s.w, height: s.h });
    await p.setContent(page(s.body, s.w, s.h, s.bg));
    await p.screenshot({ path: join(root, s.file), omitBackground: s.bg === 'transparent', clip: { x: 0, y: 0, width: s.w, height: s.h } });
    console.log('wrote', s.file);
  }
} finally {
  await ctx.close();
  rmSync(profile, { recursive: true, force: true });
}
