// Static gates over the web app's files: the syntax 2018 browsers read, the CSS
// features Chrome 63 lacks, the Content-Security-Policy (nothing inline), data
// never turned into markup, and every text key and element id the page names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const read = (name) => readFileSync(join(web, name), 'utf8');
const scripts = readdirSync(web).filter((f) => f.endsWith('.js')).sort();

// ES2017 at most: `?.`, `??`, object spread and optional catch binding are newer.
function syntaxProblem(source, module) {
  try {
    acorn.parse(source, { ecmaVersion: 2017, sourceType: module ? 'module' : 'script' });
    return '';
  } catch (e) {
    return e.message;
  }
}

test('the syntax gate refuses what browsers from 2018 cannot read', () => {
  const cases = [
    ['optional chaining', 'var a = b?.c;', true],
    ['nullish coalescing', 'var a = b ?? 1;', true],
    ['object spread', 'var a = { ...b };', true],
    ['optional catch binding', 'try { f(); } catch { g(); }', true],
    ['async functions', 'async function f() { await g(); }', false],
    ['array spread and arrows', 'var a = [...b].map((x) => x * 2);', false],
  ];
  for (const [name, src, refused] of cases) {
    assert.equal(syntaxProblem(src, false) !== '', refused, name);
  }
});

test('every script of the web app stays within ES2017', () => {
  assert.ok(scripts.includes('app.js') && scripts.includes('map.js') && scripts.includes('sw.js'), 'scripts missing: ' + scripts);
  for (const f of scripts) {
    assert.equal(syntaxProblem(read(f), f === 'map3d.js'), '', f);
  }
});

// Features Chrome 63 lacks, in CSS without its comments.
const CSS_FORBIDDEN = [
  ['flex or grid gap', /(^|[\s;{])(gap|row-gap|column-gap)\s*:/],
  ['aspect-ratio', /aspect-ratio\s*:/],
  ['clamp()', /clamp\(/],
  ['min() or max()', /(^|[^-\w])(min|max)\(/],
  ['inset shorthand', /(^|[\s;{])inset\s*:/],
  [':is() / :where() / :has()', /:(is|where|has)\(/],
  ['oklch() / light-dark() / color-mix()', /(oklch|light-dark|color-mix)\(/],
];
function cssProblems(css) {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  return CSS_FORBIDDEN.filter(([, re]) => re.test(plain)).map(([name]) => name);
}

test('the CSS gate finds the features Chrome 63 lacks', () => {
  const cases = [
    ['.a { display: flex; gap: 8px; }', ['flex or grid gap']],
    ['.a { row-gap: 4px }', ['flex or grid gap']],
    ['.a { grid-row-gap: 4px; grid-column-gap: 2px }', []],
    ['.a { aspect-ratio: 16 / 9 }', ['aspect-ratio']],
    ['.a { font-size: clamp(1rem, 2vw, 2rem) }', ['clamp()']],
    ['.a { width: min(100%, 30rem); max-width: 3rem }', ['min() or max()']],
    ['.a { max-width: 3rem; min-height: 2px }', []],
    ['.a { inset: 0 }', ['inset shorthand']],
    ['/* gap: 3px */ .a { color: red }', []],
    [':is(.a, .b) { color: red }', [':is() / :where() / :has()']],
  ];
  for (const [css, want] of cases) assert.deepEqual(cssProblems(css), want, css);
});

test('styles.css uses nothing Chrome 63 lacks', () => {
  assert.deepEqual(cssProblems(read('styles.css')), []);
});

test('index.html holds no inline script, style or handler', () => {
  const html = read('index.html');
  const problems = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (!/\bsrc=/.test(m[1]) || m[2].trim()) problems.push('inline script: ' + m[0].slice(0, 60));
  }
  if (/<style\b/i.test(html)) problems.push('style element');
  if (/\sstyle\s*=/i.test(html)) problems.push('style attribute');
  const handler = /\son[a-z]+\s*=/i.exec(html);
  if (handler) problems.push('handler attribute ' + handler[0]);
  if (/javascript:/i.test(html)) problems.push('javascript: address');
  assert.deepEqual(problems, []);
});

test('scripts never write markup or style attributes', () => {
  const forbidden = [
    ['setAttribute of style', /setAttribute(NS)?\(\s*(null\s*,\s*)?['"]style['"]/],
    ['innerHTML', /\.innerHTML\b/],
    ['outerHTML', /\.outerHTML\b/],
    ['insertAdjacentHTML', /insertAdjacentHTML/],
    ['document.write', /document\.write/],
    ['eval', /\beval\(/],
    ['new Function', /new Function\(/],
    ['style.cssText', /\.cssText\b/],
  ];
  for (const f of scripts) {
    const src = read(f);
    for (const [name, re] of forbidden) assert.ok(!re.test(src), f + ': ' + name);
  }
});

// Every key the page names literally must be in both catalogs. Keys built from
// data (event kinds, codes) are worded by fallbacks and are not listed here.
function literalKeys() {
  const keys = new Set();
  const html = read('index.html');
  for (const m of html.matchAll(/data-i18n(?:-label)?="([^"]+)"/g)) keys.add(m[1]);
  const src = scripts.filter((f) => f !== 'tunnel.js').map(read).join('\n');
  for (const m of src.matchAll(/\b(?:t|said|labelled)\(\s*'([a-zA-Z0-9_.-]+)'/g)) keys.add(m[1]);
  for (const m of src.matchAll(/\bplural\(\s*'([a-zA-Z0-9_.-]+)'/g)) keys.add(m[1] + '.other');
  return [...keys].filter((k) => !k.endsWith('.'));
}

test('every text key the page names is in both catalogs', () => {
  const keys = literalKeys();
  assert.ok(keys.length > 200, 'too few keys found: ' + keys.length);
  for (const lang of ['vi', 'en']) {
    const path = join(web, 'i18n', lang + '.json');
    assert.ok(existsSync(path), path);
    const cat = JSON.parse(readFileSync(path, 'utf8'));
    const missing = keys.filter((k) => !(k in cat));
    assert.deepEqual(missing, [], lang + '.json lacks keys');
  }
});

test('every element id the page script asks for is in index.html', () => {
  const html = read('index.html');
  const ids = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
  const src = read('app.js');
  // Ids of the settings and support panels that other parts add later are looked up defensively.
  const asked = new Set([...src.matchAll(/\$\(\s*'([a-z0-9-]+)'\s*\)/g)].map((m) => m[1]));
  for (const m of src.matchAll(/\b(?:show|setText)\(\s*'([a-z0-9-]+)'/g)) asked.add(m[1]);
  const missing = [...asked].filter((id) => !id.endsWith('-') && !ids.has(id));
  assert.deepEqual(missing, []);
});

test('the offline shell and the install manifest name files that exist', () => {
  const sw = read('sw.js');
  const list = JSON.parse(/var SHELL = (\[[^\]]*\])/.exec(sw)[1].replace(/'/g, '"'));
  assert.equal(list.length, 11);
  for (const f of list) if (f !== './') assert.ok(existsSync(join(web, f)), f);
  const manifest = JSON.parse(read('manifest.webmanifest'));
  assert.equal(manifest.theme_color, '#12253c');
  for (const icon of manifest.icons) assert.ok(existsSync(join(web, icon.src)), icon.src);
  const png = (f) => { const b = readFileSync(join(web, f)); return [b.readUInt32BE(16), b.readUInt32BE(20)]; };
  const sizes = [['icons/favicon.png', 64], ['icons/icon-192.png', 192], ['icons/icon-512.png', 512],
    ['icons/apple-touch-icon.png', 180]];
  for (const [f, n] of sizes) assert.deepEqual(png(f), [n, n], f);
  assert.deepEqual(png('img/logo.png'), [302, 92]);
});

// app.js and tunnel.js are joined from web-src at build time: a stale join (a
// source edited, the build not run) or a source left out of the list would
// have every test here and in the browser run old code.
test('the served scripts are their current sources, every one of them', () => {
  const top = join(web, '..');
  for (const script of ['app', 'tunnel']) {
    let served = read(script + '.js');
    if (script === 'app') {
      // The page script begins with the settings' bounds, made from the
      // program's tables (a bounds.def per package, every one of them): every
      // row, as a change may set it.
      const listed = /set\(web_app_bounds ([^)]*)\)/.exec(readFileSync(join(top, 'web-src', 'CMakeLists.txt'), 'utf8'));
      assert.ok(listed, 'web-src/CMakeLists.txt names no bounds tables');
      const tables = listed[1].split(' ');
      const found = readdirSync(join(top, 'internal')).filter((d) => existsSync(join(top, 'internal', d, 'bounds.def')));
      assert.deepEqual([...tables].sort(), found.map((d) => 'internal/' + d + '/bounds.def').sort(), 'the bounds tables the page takes');
      const head = '// ==== ' + tables.join(' ') + ' ====\n';
      assert.ok(served.startsWith(head), 'app.js does not begin with the settings bounds: run the build');
      const made = served.slice(head.length, served.indexOf('\n};\n') + 4);
      const num = '(-?\\d+\\.?\\d*)';
      const rows = tables.flatMap((t) => [...readFileSync(join(top, t), 'utf8').matchAll(new RegExp(
        '^ORVANE_(?:SETTING|DECIMAL)\\(\\w+, "([a-zA-Z.]+)", ' + num + ', ' + num + ', \\w+, ' + num + ', ' + num + ', (true|false)\\)$', 'gm'))]
        .map((r) => [r[1], Number(r[4]), Number(r[5]), r[6]]));
      assert.ok(rows.length > 0, 'no rows in the bounds tables');
      const members = [...made.matchAll(/^  '([a-zA-Z.]+)': \{ min: (-?\d+\.?\d*), max: (-?\d+\.?\d*), off: (true|false) \},?$/gm)]
        .map((m) => [m[1], Number(m[2]), Number(m[3]), m[4]]);
      assert.deepEqual(members, rows, 'the bounds changed since the build: run it again');
      served = served.slice(head.length + made.length + 1);
    }
    const marks = [...served.matchAll(/^\/\/ ==== (web-src\/[a-z0-9/-]+\.js) ====\n/gm)];
    assert.ok(marks.length > 1 && marks[0].index === 0, script + '.js is not joined from web-src: run the build');
    const names = marks.map((m) => m[1]);
    const files = readdirSync(join(top, 'web-src', script)).filter((f) => f.endsWith('.js'));
    assert.deepEqual([...names].sort(), files.map((f) => 'web-src/' + script + '/' + f).sort(), script + ' parts');
    marks.forEach((m, i) => {
      const end = i + 1 < marks.length ? marks[i + 1].index - 1 : served.length;
      const body = served.slice(m.index + m[0].length, end);
      assert.equal(body, readFileSync(join(top, m[1]), 'utf8'), m[1] + ' changed since the build: run it again');
    });
  }
});
