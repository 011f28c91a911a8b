/* Orvane UPS: the optional 3D view of the power map, a small diorama drawn
   with three.js. It holds no words: the flat map keeps the names, readings,
   trains and buttons and lays them out where this view says. A frame is drawn
   only when something shown changes, on a turn, and when the logo arrives.
   ES module, ES2017 syntax. Only `orvaneMap3d` enters the page's scope. */
import * as THREE from './lib/three.module.min.js';

var DEG = Math.PI / 180;
var STATIONS = ['mains', 'ups', 'load', 'battery'];
var FIRST_AZ = -15;
var TILT_MIN = 20, TILT_MAX = 60;
// Lamps of the rack drawing (160 by 400 pixels) that flicker on the flat layer.
var RACK_LAMPS = [[39.5, 16.5], [74, 16.5], [131.5, 16.5], [27, 53], [106.5, 85.5], [136.5, 145.5], [28, 205.5], [121, 205.5]];
// Columns and rows of the battery blocks, by their count.
var BANK = [null, [1, 1], [2, 1], [3, 1], [2, 2], [3, 2], [3, 2], [4, 2], [4, 2]];
var PYLON_H = [0, 28, 52, 74, 93, 110], PYLON_W = [18, 13, 9.2, 6.8, 5.4, 4.4], PYLON_PEAK = 121;

function clamp(v, a, b) { return v < a ? a : v > b ? b : v; }

function cssVar(name) {
  var v = '';
  try { v = getComputedStyle(document.documentElement).getPropertyValue(name).trim(); } catch (e) { v = ''; }
  return /^#[0-9a-fA-F]{3,8}$/.test(v) ? v : '#888888';
}

function palette() {
  var names = ['--inset', '--line', '--m-porc', '--m-ink', '--m-grid', '--m-grid-off', '--m-batt', '--m-load', '--off', '--bad', '--brand'];
  var keys = ['inset', 'line', 'porc', 'ink', 'grid', 'gridOff', 'batt', 'load', 'off', 'bad', 'brand'];
  var p = { hex: {} };
  names.forEach(function (n, i) { p.hex[keys[i]] = cssVar(n); p[keys[i]] = new THREE.Color(p.hex[keys[i]]); });
  var c = new THREE.Color(p.hex.inset);
  var srgb = { r: 0, g: 0, b: 0 };
  c.getRGB(srgb, THREE.SRGBColorSpace);
  p.night = 0.2126 * srgb.r + 0.7152 * srgb.g + 0.0722 * srgb.b < 0.2;
  p.key = keys.map(function (k) { return p.hex[k]; }).join(',');
  return p;
}

function mix(a, b, t) { return a.clone().lerp(b, t); }
function hexOf(c) { return '#' + c.getHexString(THREE.SRGBColorSpace); }
var WHITE = new THREE.Color('#ffffff'), BLACK = new THREE.Color('#000000');

/* ---------- Geometry helpers ---------- */

function roundedRect(w, h, r) {
  // Built from points, the start never repeated, so that it triangulates cleanly.
  r = Math.max(0.001, Math.min(r, w / 2 - 0.001, h / 2 - 0.001));
  var pts = [];
  var corner = function (cx, cy, from) {
    for (var k = 0; k <= 8; k++) {
      var a = (from + k * 90 / 8) * DEG;
      pts.push(new THREE.Vector2(cx + Math.cos(a) * r, cy + Math.sin(a) * r));
    }
  };
  corner(w / 2 - r, -h / 2 + r, -90);
  corner(w / 2 - r, h / 2 - r, 0);
  corner(-w / 2 + r, h / 2 - r, 90);
  corner(-w / 2 + r, -h / 2 + r, 180);
  return new THREE.Shape(pts);
}

/* A box w wide, h tall and d deep with rounded edges, standing on y = 0. */
function roundedBox(w, h, d, r) {
  var bevel = Math.min(r, d / 3);
  var g = new THREE.ExtrudeGeometry(roundedRect(w - 2 * bevel, h - 2 * bevel, r), {
    depth: Math.max(0.01, d - 2 * bevel), bevelEnabled: true, bevelThickness: bevel, bevelSize: bevel, bevelSegments: 3, curveSegments: 6
  });
  g.translate(0, h / 2, -(d - 2 * bevel) / 2);
  return g;
}

/* One geometry out of several, so that like parts cost one draw call. */
function merge(list) {
  var pos = [], nor = [], uv = [];
  list.forEach(function (g0) {
    var g = g0.index ? g0.toNonIndexed() : g0;
    var p = g.getAttribute('position'), n = g.getAttribute('normal'), t = g.getAttribute('uv');
    for (var i = 0; i < p.count; i++) {
      pos.push(p.getX(i), p.getY(i), p.getZ(i));
      if (n) nor.push(n.getX(i), n.getY(i), n.getZ(i)); else nor.push(0, 1, 0);
      if (t) uv.push(t.getX(i), t.getY(i)); else uv.push(0, 0);
    }
    if (g !== g0) g.dispose();
    g0.dispose();
  });
  var out = new THREE.BufferGeometry();
  out.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  out.setAttribute('normal', new THREE.Float32BufferAttribute(nor, 3));
  out.setAttribute('uv', new THREE.Float32BufferAttribute(uv, 2));
  return out;
}

/* A bar (a thin cylinder) from a to b. */
function barMatrix(a, b, r) {
  var dir = new THREE.Vector3().subVectors(b, a);
  var len = dir.length() || 0.001;
  var q = new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 1, 0), dir.normalize());
  return new THREE.Matrix4().compose(new THREE.Vector3().addVectors(a, b).multiplyScalar(0.5), q, new THREE.Vector3(r, len, r));
}

/* The flat map's rounded polyline as a 3D path lying at height y. */
function roundedPath(points, radius, y) {
  var path = new THREE.CurvePath();
  var V = function (p) { return new THREE.Vector3(p[0], y, p[1]); };
  var from = V(points[0]);
  for (var i = 1; i < points.length - 1; i++) {
    var p0 = points[i - 1], p = points[i], p1 = points[i + 1];
    var ax = p[0] - p0[0], ay = p[1] - p0[1], bx = p1[0] - p[0], by = p1[1] - p[1];
    var la = Math.sqrt(ax * ax + ay * ay), lb = Math.sqrt(bx * bx + by * by);
    if (!la || !lb) continue;
    ax /= la; ay /= la; bx /= lb; by /= lb;
    var turn = Math.acos(clamp(ax * bx + ay * by, -1, 1));
    if (turn < 0.001) continue;
    var cut = Math.min(radius * Math.tan(turn / 2), la / 2, lb / 2);
    var a = V([p[0] - ax * cut, p[1] - ay * cut]), b = V([p[0] + bx * cut, p[1] + by * cut]);
    if (from.distanceTo(a) > 0.01) path.add(new THREE.LineCurve3(from, a));
    path.add(new THREE.QuadraticBezierCurve3(a, V(p), b));
    from = b;
  }
  var last = V(points[points.length - 1]);
  if (from.distanceTo(last) > 0.01 || !path.curves.length) path.add(new THREE.LineCurve3(from, last));
  return path;
}

function lengthOf(pts) {
  var L = 0;
  for (var i = 1; i < pts.length; i++) L += Math.sqrt(Math.pow(pts[i][0] - pts[i - 1][0], 2) + Math.pow(pts[i][1] - pts[i - 1][1], 2));
  return L;
}

function pointAt(pts, at) {
  var walked = 0;
  for (var i = 1; i < pts.length; i++) {
    var dx = pts[i][0] - pts[i - 1][0], dy = pts[i][1] - pts[i - 1][1];
    var seg = Math.sqrt(dx * dx + dy * dy);
    if (walked + seg >= at || i === pts.length - 1) {
      var f = seg ? clamp((at - walked) / seg, 0, 1) : 0;
      return [pts[i - 1][0] + dx * f, pts[i - 1][1] + dy * f];
    }
    walked += seg;
  }
  return pts[0];
}

/* ---------- Drawings that become textures ---------- */

function surface(w, h) {
  var c = document.createElement('canvas');
  c.width = w; c.height = h;
  var tex = new THREE.CanvasTexture(c);
  tex.colorSpace = THREE.SRGBColorSpace;
  tex.anisotropy = 4;
  return { canvas: c, ctx: c.getContext('2d'), tex: tex };
}

function roundRectPath(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function drawShadow(s) {
  var ctx = s.ctx;
  var g = ctx.createRadialGradient(64, 64, 0, 64, 64, 64);
  g.addColorStop(0, 'rgba(0,0,0,1)');
  g.addColorStop(0.5, 'rgba(0,0,0,0.5)');
  g.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.clearRect(0, 0, 128, 128);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 128, 128);
  s.tex.needsUpdate = true;
}

/* The UPS display: the source on the left, charge and load segments on the right. */
function drawDisplay(s, m, p) {
  var ctx = s.ctx;
  var lift = function (c) { return hexOf(mix(c, WHITE, 0.16)); };
  ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.45));
  ctx.fillRect(0, 0, 256, 128);
  var unlit = hexOf(mix(p.ink, p.porc, 0.14));
  var known = m.mode !== 'unknown';
  var row = function (y, value, lit, colour) {
    for (var i = 0; i < 5; i++) {
      var x = 104 + i * 29;
      if (value === null || value === undefined || !known) {
        ctx.fillStyle = unlit;
        ctx.fillRect(x, y + 11, 23, 4);
      } else {
        ctx.fillStyle = i < lit ? colour : unlit;
        ctx.fillRect(x, y, 23, 26);
      }
    }
  };
  var charge = m.charge, load = m.loadPct;
  row(24, charge, charge === null ? 0 : Math.round(charge / 20), lift(m.low ? p.bad : p.batt));
  row(76, load, load === null ? 0 : Math.ceil(load / 20), lift(p.load));
  ctx.lineWidth = 5;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  if (!known) {
    ctx.strokeStyle = unlit;
    ctx.beginPath(); ctx.moveTo(34, 64); ctx.lineTo(66, 64); ctx.stroke();
  } else if (m.fault) {
    ctx.strokeStyle = lift(p.bad);
    ctx.beginPath(); ctx.moveTo(50, 30); ctx.lineTo(82, 94); ctx.lineTo(18, 94); ctx.closePath(); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(50, 52); ctx.lineTo(50, 74); ctx.stroke();
  } else if (m.grid === 'live') {
    ctx.strokeStyle = lift(p.grid);
    ctx.beginPath();
    for (var k = 0; k <= 40; k++) {
      var x = 14 + k * 1.8, y = 64 - Math.sin(k / 40 * Math.PI * 2) * 22;
      if (k) ctx.lineTo(x, y); else ctx.moveTo(x, y);
    }
    ctx.stroke();
  } else {
    ctx.strokeStyle = lift(p.batt);
    roundRectPath(ctx, 18, 44, 56, 40, 5); ctx.stroke();
    ctx.fillStyle = lift(p.batt);
    ctx.fillRect(76, 56, 6, 16);
  }
  s.tex.needsUpdate = true;
}

/* The computer's screen: a small dashboard while it is fed, else dark glass. */
function drawScreen(s, fed, p) {
  var ctx = s.ctx;
  if (!fed) {
    ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.5));
    ctx.fillRect(0, 0, 512, 320);
    var sheen = ctx.createLinearGradient(0, 0, 512, 320);
    sheen.addColorStop(0, 'rgba(255,255,255,0.10)');
    sheen.addColorStop(0.45, 'rgba(255,255,255,0.02)');
    sheen.addColorStop(1, 'rgba(255,255,255,0)');
    ctx.fillStyle = sheen;
    ctx.fillRect(0, 0, 512, 320);
  } else {
    var g = ctx.createLinearGradient(0, 0, 0, 320);
    g.addColorStop(0, hexOf(mix(p.load, WHITE, 0.25)));
    g.addColorStop(1, hexOf(mix(p.load, BLACK, 0.35)));
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 512, 320);
    ctx.fillStyle = 'rgba(255,255,255,0.35)';
    ctx.fillRect(0, 0, 512, 28);
    ctx.lineWidth = 10;
    ctx.lineCap = 'round';
    ctx.strokeStyle = p.hex.grid;
    ctx.beginPath(); ctx.moveTo(40, 80); ctx.lineTo(120, 80); ctx.lineTo(150, 130); ctx.stroke();
    ctx.strokeStyle = p.hex.batt;
    ctx.beginPath(); ctx.moveTo(40, 200); ctx.lineTo(120, 200); ctx.lineTo(150, 150); ctx.stroke();
    ctx.strokeStyle = '#ffffff';
    ctx.beginPath(); ctx.moveTo(160, 140); ctx.lineTo(250, 140); ctx.stroke();
    ctx.fillStyle = p.hex.porc;
    ctx.beginPath(); ctx.arc(155, 140, 16, 0, Math.PI * 2); ctx.fill();
    [[280, 60], [280, 180]].forEach(function (c, i) {
      ctx.fillStyle = '#ffffff';
      roundRectPath(ctx, c[0], c[1], 200, 100, 10); ctx.fill();
      ctx.fillStyle = p.hex.grid;
      if (i === 0) {
        for (var b = 0; b < 5; b++) ctx.fillRect(c[0] + 20 + b * 34, c[1] + 80 - (b + 2) * 9, 20, (b + 2) * 9);
      } else {
        ctx.strokeStyle = p.hex.grid;
        ctx.lineWidth = 5;
        ctx.beginPath();
        for (var k = 0; k <= 20; k++) {
          var x = c[0] + 16 + k * 8.4, y = c[1] + 55 - Math.sin(k / 3) * 22;
          if (k) ctx.lineTo(x, y); else ctx.moveTo(x, y);
        }
        ctx.stroke();
      }
    });
  }
  s.tex.needsUpdate = true;
}

/* The battery's window: filled from the bottom to the charge. */
function drawGauge(s, m, p) {
  var ctx = s.ctx;
  ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.4));
  ctx.fillRect(0, 0, 64, 128);
  var known = m.mode !== 'unknown' && m.charge !== null && m.charge !== undefined;
  var share = known ? clamp(m.charge / 100, 0, 1) : 0.08;
  ctx.fillStyle = !known ? p.hex.off : m.low ? p.hex.bad : p.hex.batt;
  ctx.fillRect(6, 6 + (116 * (1 - share)), 52, 116 * share);
  if (known && m.batt === 'in') {
    ctx.fillStyle = p.hex.porc;
    ctx.beginPath();
    ctx.moveTo(36, 24); ctx.lineTo(18, 70); ctx.lineTo(32, 70); ctx.lineTo(26, 104); ctx.lineTo(46, 56); ctx.lineTo(32, 56); ctx.closePath();
    ctx.fill();
  }
  s.tex.needsUpdate = true;
}

/* The homelab rack's face: switch, router, servers, storage, blank and power strip. */
function drawRack(s, fed, p) {
  var ctx = s.ctx;
  ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.35));
  ctx.fillRect(0, 0, 160, 400);
  ctx.fillStyle = hexOf(mix(p.ink, p.porc, 0.35));
  ctx.fillRect(4, 0, 6, 400);
  ctx.fillRect(150, 0, 6, 400);
  var lampOn = hexOf(mix(p.load, WHITE, 0.2)), lampOff = hexOf(mix(p.ink, p.porc, 0.12));
  var unit = hexOf(mix(p.ink, p.porc, 0.1)), edge = hexOf(mix(p.ink, p.porc, 0.22));
  var lamp = function (x, y, white) {
    if (fed) {
      ctx.fillStyle = white ? 'rgba(255,255,255,0.25)' : 'rgba(120,150,255,0.3)';
      ctx.beginPath(); ctx.arc(x, y, 4, 0, Math.PI * 2); ctx.fill();
    }
    ctx.fillStyle = fed ? (white ? p.hex.porc : lampOn) : lampOff;
    ctx.beginPath(); ctx.arc(x, y, 2, 0, Math.PI * 2); ctx.fill();
  };
  var piece = function (y, units) {
    ctx.fillStyle = unit;
    ctx.fillRect(12, y + 1, 136, units * 30 - 2);
    ctx.fillStyle = edge;
    ctx.fillRect(12, y + 1, 136, 2);
  };
  var y = 1;
  piece(y, 1);
  for (var i = 0; i < 10; i++) { ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.3)); ctx.fillRect(20 + i * 12.5, y + 12, 9, 9); }
  lamp(39.5, 16.5); lamp(74, 16.5, true); lamp(131.5, 16.5);
  y += 30; piece(y, 1);
  lamp(27, 53); lamp(38, 53); lamp(49, 53, true); lamp(60, 53);
  y += 30; piece(y, 2);
  for (var b = 0; b < 4; b++) { ctx.fillStyle = edge; ctx.fillRect(20 + b * 22, y + 10, 18, 40); }
  lamp(106.5, 85.5); lamp(118, 85.5, true);
  y += 60; piece(y, 2);
  for (var c = 0; c < 4; c++) { ctx.fillStyle = edge; ctx.fillRect(20 + c * 22, y + 10, 18, 40); }
  lamp(136.5, 145.5); lamp(124, 145.5);
  y += 60; piece(y, 3);
  for (var d = 0; d < 4; d++) { ctx.fillStyle = edge; ctx.fillRect(18 + d * 33, y + 12, 28, 62); }
  lamp(28, 205.5); lamp(61, 205.5, true); lamp(94, 205.5); lamp(121, 205.5);
  y += 90; piece(y, 2);
  for (var v = 0; v < 8; v++) { ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.3)); ctx.fillRect(24 + v * 15, y + 14, 6, 32); }
  y += 60; piece(y, 1);
  for (var k = 0; k < 6; k++) { ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.3)); ctx.fillRect(22 + k * 18, y + 10, 10, 10); }
  lamp(138, y + 15);
  s.tex.needsUpdate = true;
}

/* ---------- The view ---------- */

function create(box, onFail, store) {
  var renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, powerPreference: 'low-power' });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.5));
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.NeutralToneMapping;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFSoftShadowMap;
  renderer.shadowMap.autoUpdate = false;
  renderer.setClearColor(0x000000, 0);
  var canvas = renderer.domElement;
  canvas.className = 'm-3d';
  canvas.setAttribute('aria-hidden', 'true');
  box.insertBefore(canvas, box.firstChild);

  var scene = new THREE.Scene();
  var camera = new THREE.PerspectiveCamera(24, 1, 1, 1000);
  var hemi = new THREE.HemisphereLight(0xffffff, 0x3a4a5c, 1.15);
  var sun = new THREE.DirectionalLight(0xffffff, 2.3);
  sun.castShadow = true;
  sun.shadow.mapSize.set(1024, 1024);
  sun.shadow.bias = -0.0005;
  var rim = new THREE.DirectionalLight(0xdfe8f2, 0.7);
  scene.add(hemi, sun, sun.target, rim, rim.target);

  var tex = {
    display: surface(256, 128), screen: surface(512, 320), gauge: surface(64, 128), rack: surface(160, 400), shadow: surface(128, 128)
  };
  drawShadow(tex.shadow);
  var blank = surface(1, 1).tex;
  var logo = null, logoAspect = 0;

  var view = {
    alive: true, built: false, frames: 0, W: 0, H: 0, g: null, u: 1, tube: 2.9,
    az: FIRST_AZ, el: 35, dist: 0, aim: new THREE.Vector3(), drawn: '', model: null, selected: '', blocks: 1,
    root: null, parts: null, fitPoints: [], tall: false, trims: null, raf: 0, lostTold: false
  };

  var kept = String((store && store.get && store.get('map3d.turn', '')) || '');
  var keptAngle = /^(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?)$/.exec(kept);

  new THREE.TextureLoader().load('img/logo.png', function (t) {
    if (!view.alive) { t.dispose(); return; }
    t.colorSpace = THREE.SRGBColorSpace;
    t.anisotropy = 4;
    logo = t;
    logoAspect = t.image && t.image.width ? t.image.height / t.image.width : 0.3;
    if (view.parts && view.parts.logo) {
      placeLogo();
      render();
    }
  }, undefined, function () { logo = null; });

  function placeLogo() {
    var mesh = view.parts.logo;
    mesh.material.map = logo;
    mesh.material.needsUpdate = true;
    mesh.scale.set(34 * view.u, 34 * view.u * logoAspect, 1);
    mesh.visible = true;
  }

  /* ---------- Building ---------- */

  function disposeTree(obj) {
    obj.traverse(function (o) {
      if (o.geometry) o.geometry.dispose();
      if (o.material) {
        (Array.isArray(o.material) ? o.material : [o.material]).forEach(function (mat) { mat.dispose(); });
      }
      if (o.dispose && o.isInstancedMesh) o.dispose();
    });
  }

  function std(opts) { return new THREE.MeshStandardMaterial(opts); }

  function shadowMesh(w, d) {
    var mat = new THREE.MeshBasicMaterial({ map: tex.shadow.tex, transparent: true, depthWrite: false, color: 0x000000, opacity: 0.4 });
    var mesh = new THREE.Mesh(new THREE.PlaneGeometry(w, d), mat);
    mesh.rotation.x = -Math.PI / 2;
    mesh.position.y = 0.2 * view.u;
    mesh.renderOrder = 1;
    return mesh;
  }

  function cast(obj) {
    obj.traverse(function (o) { if (o.isMesh) { o.castShadow = true; o.receiveShadow = true; } });
    return obj;
  }

  function buildUPS(parts, u) {
    var g = new THREE.Group();
    var W = 48 * u, H = 84 * u, D = 58 * u;
    parts.porcMats.push(std({ roughness: 0.45, metalness: 0 }));
    var body = new THREE.Mesh(roundedBox(W, H, D, 5 * u), parts.porcMats[parts.porcMats.length - 1]);
    g.add(body);
    var inkMat = std({ roughness: 0.35, metalness: 0.3 });
    parts.inkMats.push(inkMat);
    var panel = new THREE.Mesh(roundedBox(W - 8 * u, 47 * u, 1.2 * u, 2.5 * u), inkMat);
    panel.position.set(0, 26 * u, D / 2);
    g.add(panel);
    var display = new THREE.Mesh(new THREE.PlaneGeometry(31 * u, 15.5 * u), new THREE.MeshBasicMaterial({ map: tex.display.tex, toneMapped: false }));
    display.position.set(0, 58 * u, D / 2 + 1.3 * u);
    g.add(display);
    parts.opaque.push(body, panel, display);
    var ringMat = std({ roughness: 0.4 });
    parts.glowUPS.push(ringMat);
    var ring = new THREE.Mesh(new THREE.TorusGeometry(3.6 * u, 0.9 * u, 10, 28), ringMat);
    ring.position.set(0, 40 * u, D / 2 + 1.4 * u);
    g.add(ring);
    var button = new THREE.Mesh(new THREE.CylinderGeometry(2.4 * u, 2.4 * u, 1.2 * u, 24), inkMat);
    button.rotation.x = Math.PI / 2;
    button.position.set(0, 40 * u, D / 2 + 1.3 * u);
    g.add(button);
    var band = new THREE.Mesh(roundedBox(W + 1.2 * u, 2.2 * u, D + 1.2 * u, 5.6 * u), ringMat);
    band.position.y = 1.5 * u;
    g.add(band);
    // Until the logo arrives it shows a clear placeholder of the same kind, so that
    // its arrival needs no new shader.
    var logoMesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), new THREE.MeshBasicMaterial({ map: blank, transparent: true, toneMapped: false }));
    logoMesh.position.set(0, 78.5 * u, D / 2 + 0.1 * u);
    logoMesh.scale.set(34 * u, 10 * u, 1);
    g.add(logoMesh);
    parts.logo = logoMesh;
    var vents = new THREE.InstancedMesh(new THREE.BoxGeometry(0.8 * u, 2 * u, 30 * u), inkMat, 6);
    for (var i = 0; i < 6; i++) vents.setMatrixAt(i, new THREE.Matrix4().makeTranslation(-W / 2 - 0.1 * u, 30 * u + i * 6 * u, 0));
    g.add(vents);
    cast(g);
    return { group: g, w: W, d: D };
  }

  function buildPylon(parts, u) {
    var g = new THREE.Group();
    var steelMat = std({ roughness: 0.5, metalness: 0.6 });
    parts.steelMats.push(steelMat);
    var corner = function (level, sx, sz) { return new THREE.Vector3(sx * PYLON_W[level] * u, PYLON_H[level] * u, sz * PYLON_W[level] * u); };
    var mats = [];
    var signs = [[-1, -1], [1, -1], [1, 1], [-1, 1]];
    for (var l = 0; l < PYLON_H.length - 1; l++) {
      for (var c = 0; c < 4; c++) {
        var s = signs[c], t = signs[(c + 1) % 4];
        mats.push(barMatrix(corner(l, s[0], s[1]), corner(l + 1, s[0], s[1]), 0.7 * u));
        mats.push(barMatrix(corner(l, s[0], s[1]), corner(l + 1, t[0], t[1]), 0.35 * u));
        mats.push(barMatrix(corner(l, t[0], t[1]), corner(l + 1, s[0], s[1]), 0.35 * u));
        if (l > 0) mats.push(barMatrix(corner(l, s[0], s[1]), corner(l, t[0], t[1]), 0.4 * u));
      }
    }
    var top = PYLON_H.length - 1;
    var peak = new THREE.Vector3(0, PYLON_PEAK * u, 0);
    for (var k = 0; k < 4; k++) {
      mats.push(barMatrix(corner(top, signs[k][0], signs[k][1]), corner(top, signs[(k + 1) % 4][0], signs[(k + 1) % 4][1]), 0.4 * u));
      mats.push(barMatrix(corner(top, signs[k][0], signs[k][1]), peak, 0.5 * u));
    }
    var tips = [];
    [[3, 25], [4, 19]].forEach(function (arm) {
      var lv = arm[0], reach = arm[1] * u, h = PYLON_H[lv] * u, w = PYLON_W[lv] * u;
      [-1, 1].forEach(function (side) {
        var tip = new THREE.Vector3(side * reach, h, 0);
        mats.push(barMatrix(new THREE.Vector3(side * w, h, -w), tip, 0.45 * u));
        mats.push(barMatrix(new THREE.Vector3(side * w, h, w), tip, 0.45 * u));
        mats.push(barMatrix(new THREE.Vector3(side * w, h + 5 * u, 0), tip, 0.35 * u));
        tips.push(tip);
      });
    });
    var bars = new THREE.InstancedMesh(new THREE.CylinderGeometry(1, 1, 1, 6), steelMat, mats.length);
    mats.forEach(function (m, i) { bars.setMatrixAt(i, m); });
    g.add(bars);
    var insMat = std({ roughness: 0.3 });
    parts.glowMains.push(insMat);
    var discs = new THREE.InstancedMesh(new THREE.CylinderGeometry(1.6 * u, 1.6 * u, 0.9 * u, 14), insMat, tips.length * 4);
    var ends = [];
    tips.forEach(function (tip, i) {
      for (var d = 0; d < 4; d++) discs.setMatrixAt(i * 4 + d, new THREE.Matrix4().makeTranslation(tip.x, tip.y - (2 + d * 2.2) * u, tip.z));
      ends.push(new THREE.Vector3(tip.x, tip.y - 9 * u, tip.z));
    });
    g.add(discs);
    var stoneMat = std({ roughness: 0.9 });
    parts.stoneMats.push(stoneMat);
    var feet = new THREE.InstancedMesh(new THREE.BoxGeometry(7 * u, 3 * u, 7 * u), stoneMat, 4);
    signs.forEach(function (s, i) { feet.setMatrixAt(i, new THREE.Matrix4().makeTranslation(s[0] * PYLON_W[0] * u, 1.5 * u, s[1] * PYLON_W[0] * u)); });
    g.add(feet);
    cast(g);
    return { group: g, w: 40 * u, d: 40 * u, strings: ends };
  }

  function buildBank(parts, u, count) {
    var g = new THREE.Group();
    var cr = BANK[count] || BANK[1];
    var cols = cr[0], rows = cr[1], gap = 2.4 * u;
    var bw = Math.min(36 * u, (62 * u - (cols - 1) * gap) / cols), bd = Math.min(24 * u, (40 * u - (rows - 1) * gap) / rows);
    var bh = (count > 1 ? 23 : 28) * u;
    var caseMat = std({ roughness: 0.55 }), lidMat = std({ roughness: 0.5 });
    parts.caseMats.push(caseMat);
    parts.lidMats.push(lidMat);
    var plusMat = std({ roughness: 0.4, metalness: 0.3 }), minusMat = std({ roughness: 0.4, metalness: 0.3 });
    parts.plusMats.push(plusMat);
    parts.minusMats.push(minusMat);
    var cases = new THREE.InstancedMesh(new THREE.BoxGeometry(bw, bh, bd), caseMat, count);
    var lids = new THREE.InstancedMesh(new THREE.BoxGeometry(bw + 0.8 * u, 2 * u, bd + 0.8 * u), lidMat, count);
    var term = new THREE.CylinderGeometry(1.6 * u, 1.6 * u, 2.6 * u, 12);
    var plus = new THREE.InstancedMesh(term, plusMat, count), minus = new THREE.InstancedMesh(term.clone(), minusMat, count);
    var gaugeMat = new THREE.MeshBasicMaterial({ map: tex.gauge.tex, toneMapped: false });
    var width = cols * bw + (cols - 1) * gap, depth = rows * bd + (rows - 1) * gap;
    var n = 0;
    for (var r = 0; r < rows && n < count; r++) {
      for (var c = 0; c < cols && n < count; c++, n++) {
        var x = -width / 2 + bw / 2 + c * (bw + gap), z = -depth / 2 + bd / 2 + r * (bd + gap);
        cases.setMatrixAt(n, new THREE.Matrix4().makeTranslation(x, bh / 2, z));
        lids.setMatrixAt(n, new THREE.Matrix4().makeTranslation(x, bh + 1 * u, z));
        plus.setMatrixAt(n, new THREE.Matrix4().makeTranslation(x - bw * 0.28, bh + 3 * u, z));
        minus.setMatrixAt(n, new THREE.Matrix4().makeTranslation(x + bw * 0.28, bh + 3 * u, z));
        if (r === rows - 1) {
          var win = new THREE.Mesh(new THREE.PlaneGeometry(bw * 0.28, bh * 0.62), gaugeMat);
          win.position.set(x, bh * 0.48, z + bd / 2 + 0.15 * u);
          g.add(win);
        }
      }
    }
    g.add(cases, lids, plus, minus);
    cast(g);
    return { group: g, w: width, d: depth };
  }

  function buildEquipment(parts, u, across) {
    var g = new THREE.Group();
    var inkMat = std({ roughness: 0.35, metalness: 0.3 });
    parts.inkMats.push(inkMat);
    var porcMat = std({ roughness: 0.45 });
    parts.porcMats.push(porcMat);
    var strip = new THREE.Group();
    var bar = new THREE.Mesh(roundedBox(22 * u, 3 * u, 6 * u, 1.2 * u), porcMat);
    strip.add(bar);
    var socketGeo = new THREE.CylinderGeometry(1.5 * u, 1.5 * u, 0.5 * u, 14);
    var sockets = new THREE.InstancedMesh(socketGeo, inkMat, 3);
    for (var i = 0; i < 3; i++) sockets.setMatrixAt(i, new THREE.Matrix4().makeTranslation((-4 + i * 6) * u, 3.1 * u, 0));
    strip.add(sockets);
    var lampMat = std({ roughness: 0.3 });
    parts.lamps.push(lampMat);
    var lamp = new THREE.Mesh(new THREE.SphereGeometry(0.9 * u, 10, 8), lampMat);
    lamp.position.set(-9 * u, 3.2 * u, 0);
    strip.add(lamp);
    if (!across) strip.rotation.y = Math.PI / 2;
    g.add(strip);
    var offsets = across ? [[-2, -30], [32, -26], [76, -46]] : [[36, -4], [70, -8], [108, -26]];
    var place = function (obj, k) {
      obj.scale.setScalar(0.9);
      obj.position.set(offsets[k][0] * u, 0, offsets[k][1] * u);
      obj.rotation.y = -0.18;
      g.add(obj);
    };
    // Screen on a stand.
    var scr = new THREE.Group();
    var frame = new THREE.Mesh(new THREE.BoxGeometry(40 * u, 26 * u, 2 * u), inkMat);
    frame.position.y = 30 * u;
    var glass = new THREE.Mesh(new THREE.PlaneGeometry(37.5 * u, 23.4 * u), new THREE.MeshBasicMaterial({ map: tex.screen.tex, toneMapped: false }));
    glass.position.set(0, 30 * u, 1.05 * u);
    var neck = new THREE.Mesh(new THREE.BoxGeometry(3 * u, 16 * u, 2 * u), inkMat);
    neck.position.set(0, 9 * u, -1 * u);
    var foot = new THREE.Mesh(new THREE.BoxGeometry(16 * u, 1.2 * u, 10 * u), inkMat);
    foot.position.set(0, 0.6 * u, 0);
    scr.add(frame, glass, neck, foot);
    place(scr, 0);
    // Tower computer.
    var tower = new THREE.Mesh(roundedBox(16 * u, 38 * u, 34 * u, 1.5 * u), inkMat);
    place(tower, 1);
    // Homelab cabinet: an open-fronted case on a plinth, the rack face set back.
    var cab = new THREE.Group();
    var plinth = new THREE.Mesh(new THREE.BoxGeometry(26 * u, 3 * u, 32 * u), inkMat);
    plinth.position.y = 1.5 * u;
    cab.add(plinth);
    var wall = function (w, h, d, x, y, z) { var m = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), inkMat); m.position.set(x, y, z); cab.add(m); return m; };
    var walls = [wall(2 * u, 74 * u, 32 * u, -12 * u, 40 * u, 0), wall(2 * u, 74 * u, 32 * u, 12 * u, 40 * u, 0),
      wall(26 * u, 2 * u, 32 * u, 0, 76 * u, 0), wall(26 * u, 74 * u, 1.5 * u, 0, 40 * u, -15.25 * u)];
    var rackFace = new THREE.Mesh(new THREE.PlaneGeometry(22 * u, 55 * u), new THREE.MeshBasicMaterial({ map: tex.rack.tex, toneMapped: false }));
    rackFace.position.set(0, 38 * u, 10 * u);
    cab.add(rackFace);
    place(cab, 2);
    parts.rackFace = rackFace;
    parts.opaque.push(frame, glass, tower, plinth, rackFace);
    walls.forEach(function (w) { parts.opaque.push(w); });
    cast(g);
    // Two cables from the strip's sockets, low over the board, to the tower's and the cabinet's feet.
    g.updateMatrixWorld(true);
    var socketAt = function (k) { var v = new THREE.Vector3((-4 + k * 6) * u, 3.2 * u, 0); return strip.localToWorld(v); };
    var footOf = function (obj, depth) { return obj.localToWorld(new THREE.Vector3(0, 1 * u, depth * u)); };
    var cable = function (a, b) {
      var mid = new THREE.Vector3().addVectors(a, b).multiplyScalar(0.5);
      mid.y = 1.2 * u;
      return new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(a, mid, b), 24, 0.55 * u, 6, false);
    };
    var cableMat = std({ roughness: 0.6 });
    parts.cables.push(cableMat);
    var cables = new THREE.Mesh(merge([cable(socketAt(1), footOf(tower, 17)), cable(socketAt(2), footOf(cab, 16))]), cableMat);
    cables.castShadow = true;
    g.add(cables);
    var plugLocal = across ? new THREE.Vector3(-11 * u, 0, 0) : new THREE.Vector3(0, 0, -11 * u);
    return { group: g, plugLocal: plugLocal };
  }

  function tubeOf(path, r, mat, segs) {
    var grp = new THREE.Group();
    grp.add(new THREE.Mesh(new THREE.TubeGeometry(path, segs, r, 14, false), mat));
    var cap = new THREE.SphereGeometry(r, 14, 10);
    var a = new THREE.Mesh(cap, mat), b = new THREE.Mesh(cap.clone(), mat);
    a.position.copy(path.getPoint(0));
    b.position.copy(path.getPoint(1));
    grp.add(a, b);
    cast(grp);
    return grp;
  }

  function lineTubes(parts, name, pts, radius) {
    var u = view.u;
    var full = roundedPath(pts, radius, view.tube);
    var thin = roundedPath(pts, radius, view.tube * 0.42);
    var mat = std({ roughness: 0.45 });
    var segs = Math.max(24, Math.round(lengthOf(pts) / (3 * u)));
    var f = tubeOf(full, view.tube, mat, segs), t = tubeOf(thin, view.tube * 0.42, mat, segs);
    parts.lines[name] = { full: f, thin: t, mat: mat };
    return [f, t];
  }

  function boxOf(obj) { return new THREE.Box3().setFromObject(obj); }

  function corners(b) {
    var out = [];
    for (var i = 0; i < 8; i++) out.push(new THREE.Vector3(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z));
    return out;
  }

  /* Keeps a model of half-size (hx, hz) at least 10 u inside the board's edge. */
  function inside(x, z, hx, hz) {
    var m = 10 * view.u, W = view.W, H = view.H;
    return [clamp(x, -W / 2 + m + hx, W / 2 - m - hx), clamp(z, -H / 2 + m + hz, H / 2 - m - hz)];
  }

  function build(g, W, H, m) {
    if (!view.alive) return layout();
    view.W = W; view.H = H; view.g = g;
    var tall = (g.tick || g.ticks) === 'h';
    view.tall = tall;
    view.u = clamp(Math.min(W, 1.4 * H) / 640, 0.55, 1.3) * (tall ? 1.4 : 1.55);
    var u = view.u;
    view.tube = 2.9 * u;
    renderer.setSize(W, H, false);
    camera.aspect = W / Math.max(1, H);
    if (view.root) { scene.remove(view.root); disposeTree(view.root); }
    var root = new THREE.Group();
    view.root = root;
    scene.add(root);
    var parts = {
      lines: {}, porcMats: [], inkMats: [], steelMats: [], stoneMats: [], caseMats: [], lidMats: [], plusMats: [], minusMats: [],
      glowMains: [], glowUPS: [], lamps: [], cables: [], opaque: [], shadows: [], logo: null, rackFace: null
    };
    view.parts = parts;
    var at = function (p) { return [p[0] - W / 2, p[1] - H / 2]; };
    var rb = g.rb || g.bend || 28;
    // The board.
    var slab = new THREE.ExtrudeGeometry(roundedRect(W - 3.2 * u, H - 3.2 * u, 22 * u), {
      depth: 9 * u - 3.2 * u, bevelEnabled: true, bevelThickness: 1.6 * u, bevelSize: 1.6 * u, bevelSegments: 3, curveSegments: 10
    });
    slab.rotateX(Math.PI / 2);
    slab.translate(0, -1.6 * u, 0);
    parts.boardSide = std({ roughness: 0.7 });
    // The caps show the page's inset colour exactly (unlit), the bevel and sides are lit.
    parts.boardTop = new THREE.MeshBasicMaterial({ color: 0xffffff, toneMapped: false });
    var board = new THREE.Mesh(slab, [parts.boardTop, parts.boardSide]);
    root.add(board);
    var topGeo = new THREE.ShapeGeometry(roundedRect(W - 3.2 * u, H - 3.2 * u, 22 * u), 10);
    topGeo.rotateX(-Math.PI / 2);
    parts.catcher = new THREE.ShadowMaterial({ opacity: 0.3, depthWrite: false });
    var catcher = new THREE.Mesh(topGeo, parts.catcher);
    catcher.position.y = 0.25 * u;
    catcher.receiveShadow = true;
    catcher.renderOrder = 2;
    root.add(catcher);
    // The mains and battery lines.
    var grid = g.lines.grid.map(at), batt = g.lines.batt.map(at), load = g.lines.load.map(at);
    lineTubes(parts, 'grid', grid, rb).forEach(function (o) { root.add(o); });
    lineTubes(parts, 'batt', batt, rb).forEach(function (o) { root.add(o); });
    // The models on their stations.
    var ends = g.ends;
    var upsPt = at(g.ups || ends.ups || [g.cx, g.cy]);
    var ups = buildUPS(parts, u);
    var up = inside(upsPt[0], upsPt[1], ups.w / 2, ups.d / 2);
    ups.group.position.set(up[0], 0, up[1]);
    root.add(ups.group);
    var pylon = buildPylon(parts, u);
    var mp = at(ends.mains);
    var pp = inside(mp[0], mp[1], 26 * u, 20 * u);
    pylon.group.position.set(pp[0], 0, pp[1]);
    root.add(pylon.group);
    var bank = buildBank(parts, u, view.blocks);
    var bp0 = at(ends.battery);
    var bp = inside(bp0[0], bp0[1], bank.w / 2, bank.d / 2);
    bank.group.position.set(bp[0], 0, bp[1]);
    root.add(bank.group);
    var lastA = load[load.length - 2], lastB = load[load.length - 1];
    var across = Math.abs(lastB[0] - lastA[0]) > Math.abs(lastB[1] - lastA[1]);
    var equip = buildEquipment(parts, u, across);
    var ep = at(ends.load);
    equip.group.position.set(ep[0], 0, ep[1]);
    equip.group.updateMatrixWorld(true);
    var eb = boxOf(equip.group);
    var ec = eb.getCenter(new THREE.Vector3());
    var fixed = inside(ec.x, ec.z, (eb.max.x - eb.min.x) / 2, (eb.max.z - eb.min.z) / 2);
    equip.group.position.x += fixed[0] - ec.x;
    equip.group.position.z += fixed[1] - ec.z;
    root.add(equip.group);
    root.updateMatrixWorld(true);
    var plug = equip.group.localToWorld(equip.plugLocal.clone());
    // The load line: the flat line up to its second-last point, then to the plug.
    var loadPts = load.slice(0, -1).concat([[plug.x, plug.z]]);
    lineTubes(parts, 'load', loadPts, rb).forEach(function (o) { root.add(o); });
    root.updateMatrixWorld(true);
    var models = { mains: pylon.group, ups: ups.group, load: equip.group, battery: bank.group };
    view.models = models;
    view.boxes = {};
    STATIONS.forEach(function (id) {
      var b = boxOf(models[id]);
      view.boxes[id] = b;
      var sh = shadowMesh(b.max.x - b.min.x + 16 * u, b.max.z - b.min.z + 16 * u);
      var c = b.getCenter(new THREE.Vector3());
      sh.position.x = c.x;
      sh.position.z = c.z;
      parts.shadows.push(sh.material);
      root.add(sh);
    });
    // The pylon's wires toward the board's back edge.
    var wires = pylon.strings.map(function (s0) {
      var s = pylon.group.localToWorld(s0.clone());
      var back = -H / 2 + 1.5 * u;
      var dist = Math.abs(s.z - back);
      var e = new THREE.Vector3(Math.max(-W / 2 + 2 * u, s.x - 0.55 * dist), s.y - 4 * u, back);
      var mid = new THREE.Vector3().addVectors(s, e).multiplyScalar(0.5);
      mid.y -= 14 * u;
      return new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(s, mid, e), 40, 0.35 * u, 5, false);
    });
    var wireMat = std({ roughness: 0.5 });
    parts.glowMains.push(wireMat);
    var wireMesh = new THREE.Mesh(merge(wires), wireMat);
    wireMesh.castShadow = true;
    root.add(wireMesh);
    root.updateMatrixWorld(true);
    var wireBox = boxOf(wireMesh);
    // The selection ring, hidden.
    parts.ringMat = new THREE.MeshBasicMaterial({ color: 0xffffff, toneMapped: false, side: THREE.DoubleSide });
    var ring = new THREE.Mesh(new THREE.RingGeometry(0.9, 1, 64), parts.ringMat);
    ring.rotation.x = -Math.PI / 2;
    // Drawn from the start at no size, so that showing it needs no new shader.
    ring.scale.set(0.0001, 0.0001, 1);
    root.add(ring);
    parts.ring = ring;
    // The sun, its shadow camera covering the whole reach.
    var reach = Math.sqrt(W * W + H * H) / 2 + 40 * u;
    sun.position.set(-0.62, 1, 0.5).normalize().multiplyScalar(3 * reach);
    sun.target.position.set(0, 0, 0);
    var sc = sun.shadow.camera;
    sc.left = -reach; sc.right = reach; sc.top = reach; sc.bottom = -reach; sc.near = 1; sc.far = 6 * reach;
    sc.updateProjectionMatrix();
    rim.position.set(0.75, 0.55, -0.85).normalize().multiplyScalar(3 * reach);
    renderer.shadowMap.needsUpdate = true;
    // The points to fit.
    var bottom = -9 * u;
    var pts = [];
    [-W / 2, W / 2].forEach(function (x) { [-H / 2, H / 2].forEach(function (z) { pts.push(new THREE.Vector3(x, 0, z), new THREE.Vector3(x, bottom, z)); }); });
    STATIONS.forEach(function (id) { pts = pts.concat(corners(view.boxes[id])); });
    pts = pts.concat(corners(wireBox));
    view.fitPoints = pts;
    view.defaultSide = tall ? { mains: 'above', battery: 'above', ups: 'right', load: 'below' } : { mains: 'below', battery: 'below', ups: 'below', load: 'below' };
    if (view.dist === 0) {
      if (keptAngle) { view.az = Number(keptAngle[1]); view.el = clamp(Number(keptAngle[2]), TILT_MIN, TILT_MAX); }
      else view.el = tall ? 50 : 35;
      view.dist = 2.6 * Math.max(W, H);
    }
    if (logo) placeLogo();
    fit(10);
    // The trims, from 240 samples along each path.
    view.trims = {
      grid: trimsOf(g.lines.grid, function (p) { return Math.abs(p[0] - pylon.group.position.x) < 22 * u && Math.abs(p[1] - pylon.group.position.z) < 22 * u; },
        function (p) { return inBox(view.boxes.ups, p); }),
      batt: trimsOf(g.lines.batt, function (p) { return inBox(view.boxes.battery, p); }, function (p) { return inBox(view.boxes.ups, p); }),
      load: loadTrims(g.lines.load, plug)
    };
    view.built = true;
    view.drawn = '';
    if (m) update(m);
    return layout();
  }

  function inBox(b, p) { return p[0] >= b.min.x && p[0] <= b.max.x && p[1] >= b.min.z && p[1] <= b.max.z; }

  /* Shares of a flat line's length that run inside the models at its ends. */
  function trimsOf(flat, inStart, inEnd) {
    var L = lengthOf(flat), n = 240, W = view.W, H = view.H;
    var sample = function (i) { var p = pointAt(flat, L * i / n); return [p[0] - W / 2, p[1] - H / 2]; };
    var a = 0, b = n;
    while (a < n && inStart(sample(a))) a++;
    while (b > a && inEnd(sample(b))) b--;
    return [a / n, (n - b) / n];
  }

  function loadTrims(flat, plug) {
    var L = lengthOf(flat), n = 240, W = view.W, H = view.H;
    var best = n, bestD = Infinity, a = 0;
    for (var i = 0; i <= n; i++) {
      var p = pointAt(flat, L * i / n);
      var d = Math.pow(p[0] - W / 2 - plug.x, 2) + Math.pow(p[1] - H / 2 - plug.z, 2);
      if (d < bestD) { bestD = d; best = i; }
    }
    while (a < best && inBox(view.boxes.ups, [pointAt(flat, L * a / n)[0] - W / 2, pointAt(flat, L * a / n)[1] - H / 2])) a++;
    return [a / n, (n - best) / n];
  }

  /* ---------- Camera, projection and words ---------- */

  function placeCamera() {
    var az = view.az * DEG, el = view.el * DEG;
    var dir = new THREE.Vector3(Math.sin(az) * Math.cos(el), Math.sin(el), Math.cos(az) * Math.cos(el));
    camera.position.copy(view.aim).addScaledVector(dir, view.dist);
    camera.near = view.dist / 4;
    camera.far = view.dist * 4;
    camera.aspect = view.W / Math.max(1, view.H);
    camera.lookAt(view.aim);
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld(true);
  }

  function toScreen(v) {
    var p = v.clone().project(camera);
    return [(p.x + 1) / 2 * view.W, (1 - p.y) / 2 * view.H];
  }

  function proj(x, y, h) {
    if (Array.isArray(x)) { h = y; y = x[1]; x = x[0]; }
    var lift = h === undefined ? 2 * view.tube : h;
    return toScreen(new THREE.Vector3(x - view.W / 2, lift, y - view.H / 2));
  }

  function screenRect(b) {
    var r = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    corners(b).forEach(function (c) {
      var s = toScreen(c);
      r.x0 = Math.min(r.x0, s[0]); r.y0 = Math.min(r.y0, s[1]);
      r.x1 = Math.max(r.x1, s[0]); r.y1 = Math.max(r.y1, s[1]);
    });
    return r;
  }

  function meets(a, b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

  /* Where each station's words go: the default side first, then the first free one. */
  function spots() {
    var rects = {}, out = {}, given = [];
    STATIONS.forEach(function (id) { rects[id] = screenRect(view.boxes[id]); });
    STATIONS.forEach(function (id) {
      var r = rects[id];
      var first = view.defaultSide[id];
      var sides = [first, 'below', 'above', 'right', 'left'].filter(function (s, i, all) { return all.indexOf(s) === i; });
      var pick = null;
      var room = function (side) {
        var mx = (r.x0 + r.x1) / 2, my = (r.y0 + r.y1) / 2;
        var x, y, a;
        if (side === 'below') { x = mx; y = r.y1 + 20; a = 'middle'; }
        else if (side === 'above') { x = mx; y = r.y0 - 30; a = 'middle'; }
        else if (side === 'right') { x = r.x1 + 10; y = my - 4; a = 'start'; }
        else { x = r.x0 - 10; y = my - 4; a = 'end'; }
        var x0 = a === 'start' ? x : a === 'end' ? x - 120 : x - 60;
        return { x: x, y: y, a: a, room: { x0: x0, x1: x0 + 120, y0: y - 16, y1: y + 26 } };
      };
      for (var i = 0; i < sides.length && !pick; i++) {
        var c = room(sides[i]);
        var free = STATIONS.every(function (o) { return o === id || !meets(c.room, rects[o]); }) &&
          given.every(function (g) { return !meets(c.room, g); });
        if (free) pick = c;
      }
      if (!pick) pick = room(first);
      given.push(pick.room);
      out[id] = { at: [pick.x, pick.y], a: pick.a, x: pick.x, y: pick.y, anchor: pick.a, room: pick.room,
        box: { x: r.x0, y: r.y0, w: r.x1 - r.x0, h: r.y1 - r.y0 } };
    });
    return out;
  }

  function fit(rounds) {
    var ray = new THREE.Raycaster();
    var ground = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
    for (var i = 0; i < rounds; i++) {
      placeCamera();
      var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      view.fitPoints.forEach(function (p) {
        var s = toScreen(p);
        x0 = Math.min(x0, s[0]); y0 = Math.min(y0, s[1]); x1 = Math.max(x1, s[0]); y1 = Math.max(y1, s[1]);
      });
      var sp = spots();
      STATIONS.forEach(function (id) {
        var r = sp[id].room;
        x0 = Math.min(x0, r.x0); y0 = Math.min(y0, r.y0); x1 = Math.max(x1, r.x1); y1 = Math.max(y1, r.y1);
      });
      var scale = Math.max((x1 - x0) / Math.max(1, view.W - 12), (y1 - y0) / Math.max(1, view.H - 12));
      if (isFinite(scale) && scale > 0) view.dist *= scale;
      var cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
      ray.setFromCamera(new THREE.Vector2(cx / view.W * 2 - 1, 1 - cy / view.H * 2), camera);
      var hit = new THREE.Vector3();
      if (ray.ray.intersectPlane(ground, hit)) view.aim.copy(hit);
    }
    placeCamera();
  }

  /* The rack's lamps that nothing stands in front of, on the screen. */
  function blinks() {
    var face = view.parts && view.parts.rackFace;
    if (!face) return [];
    var ray = new THREE.Raycaster();
    var out = [];
    var fw = face.geometry.parameters.width, fh = face.geometry.parameters.height;
    RACK_LAMPS.forEach(function (l) {
      var world = face.localToWorld(new THREE.Vector3((l[0] / 160 - 0.5) * fw, (0.5 - l[1] / 400) * fh, 0.01));
      var s = toScreen(world);
      ray.setFromCamera(new THREE.Vector2(s[0] / view.W * 2 - 1, 1 - s[1] / view.H * 2), camera);
      var hits = ray.intersectObjects(view.parts.opaque, false);
      if (hits.length && hits[0].object === face) out.push(s);
    });
    return out;
  }

  function layout() {
    if (!view.built) return { proj: proj, spots: {}, trims: {}, blinks: [] };
    return { proj: proj, spots: spots(), trims: view.trims, blinks: blinks() };
  }

  function render() {
    if (!view.alive || !view.built) return;
    renderer.render(scene, camera);
    view.frames++;
  }

  /* ---------- Lighting the state ---------- */

  function keyOf(m, p) {
    var charge = m.charge === null || m.charge === undefined ? '-' : Math.round(m.charge / 4);
    var load = m.loadPct === null || m.loadPct === undefined ? '-' : Math.ceil(m.loadPct / 20);
    return [m.mode, m.grid, m.batt, m.load, !!m.fault, !!m.low, charge, load, view.selected, p.key].join('|');
  }

  function glow(mat, colour, lit, p) {
    if (lit) {
      var c = p.night ? mix(colour, WHITE, 0.16) : colour;
      mat.color.copy(c);
      mat.emissive.copy(c);
      mat.emissiveIntensity = p.night ? 0.9 : 0.5;
    } else {
      mat.color.copy(colour);
      mat.emissive.copy(BLACK);
      mat.emissiveIntensity = 0;
    }
  }

  function paint(m) {
    var p = palette();
    var parts = view.parts;
    var known = m.mode !== 'unknown';
    parts.boardTop.color.copy(p.inset);
    parts.boardSide.color.copy(p.line);
    parts.porcMats.forEach(function (x) { x.color.copy(p.porc); });
    parts.inkMats.forEach(function (x) { x.color.copy(p.ink); });
    parts.caseMats.forEach(function (x) { x.color.copy(mix(p.ink, p.porc, 0.08)); });
    parts.lidMats.forEach(function (x) { x.color.copy(mix(p.ink, p.porc, 0.24)); });
    parts.steelMats.forEach(function (x) { x.color.copy(mix(p.ink, p.porc, p.night ? 0.7 : 0.38)); });
    parts.stoneMats.forEach(function (x) { x.color.copy(mix(p.line, p.porc, 0.4)); });
    parts.plusMats.forEach(function (x) { x.color.copy(p.batt); });
    parts.minusMats.forEach(function (x) { x.color.copy(mix(p.ink, p.porc, 0.16)); });
    var line = function (name, full, colour) {
      var l = parts.lines[name];
      l.full.visible = full;
      l.thin.visible = !full;
      l.mat.color.copy(colour);
    };
    if (!known) {
      line('grid', false, p.off); line('batt', false, p.off); line('load', false, p.off);
    } else {
      line('grid', m.grid === 'live', m.grid === 'off' ? p.gridOff : p.grid);
      line('batt', m.batt === 'in' || m.batt === 'out', p.batt);
      line('load', m.load === 'live', m.load === 'live' ? p.load : p.off);
    }
    var fed = known && m.load === 'live';
    parts.cables.forEach(function (x) { x.color.copy(fed ? p.load : p.off); x.emissive.copy(BLACK); });
    parts.glowMains.forEach(function (x) {
      if (!known) glow(x, p.off, false, p);
      else if (m.grid === 'off') glow(x, p.gridOff, false, p);
      else glow(x, p.grid, true, p);
    });
    parts.glowUPS.forEach(function (x) {
      if (!known) glow(x, p.off, false, p);
      else if (m.fault) glow(x, p.bad, true, p);
      else glow(x, m.grid === 'live' ? p.grid : p.batt, true, p);
    });
    parts.lamps.forEach(function (x) { if (fed) glow(x, p.load, true, p); else glow(x, mix(p.ink, p.porc, 0.2), false, p); });
    parts.catcher.opacity = p.night ? 0.45 : 0.26;
    parts.shadows.forEach(function (x) { x.opacity = p.night ? 0.55 : 0.34; });
    parts.ringMat.color.copy(p.brand);
    var ring = parts.ring;
    var b = view.selected ? view.boxes[view.selected] : null;
    ring.scale.set(0.0001, 0.0001, 1);
    if (b) {
      var c = b.getCenter(new THREE.Vector3());
      var radius = Math.sqrt(Math.pow(b.max.x - b.min.x, 2) + Math.pow(b.max.z - b.min.z, 2)) / 2 + 6 * view.u;
      ring.position.set(c.x, 0.3 * view.u, c.z);
      ring.scale.set(radius, radius, 1);
    }
    drawDisplay(tex.display, m, p);
    drawScreen(tex.screen, fed, p);
    drawGauge(tex.gauge, m, p);
    drawRack(tex.rack, fed, p);
    return p;
  }

  function update(m) {
    if (!view.alive) return;
    if (m) view.model = m;
    if (!view.built || !view.model) return;
    var p = palette();
    var key = keyOf(view.model, p);
    if (key === view.drawn) return;
    view.drawn = key;
    paint(view.model);
    render();
  }

  function select(id) {
    view.selected = STATIONS.indexOf(id) >= 0 ? id : '';
    update();
  }

  /* ---------- Turning ---------- */

  function settle() {
    var az = view.az % 360;
    if (az > 180) az -= 360;
    if (az < -180) az += 360;
    view.az = az;
    if (store && store.set) store.set('map3d.turn', Math.round(view.az) + ',' + Math.round(view.el));
    box.dispatchEvent(new Event('turned'));
  }

  function turn(deg) {
    if (!view.alive || !view.built) return;
    view.az += Number(deg) || 0;
    fit(10);
    render();
    settle();
  }

  function reset() {
    if (!view.alive || !view.built) return;
    view.az = FIRST_AZ;
    view.el = view.tall ? 50 : 35;
    fit(10);
    render();
    settle();
    if (store && store.set) store.set('map3d.turn', '');
  }

  var drag = null, swallow = false;

  function onDown(ev) {
    if (!view.built || ev.button !== 0 || drag) return;
    drag = { id: ev.pointerId, x: ev.clientX, y: ev.clientY, az: view.az, el: view.el, moved: false, touch: ev.pointerType === 'touch' };
  }

  function onMove(ev) {
    if (!drag || ev.pointerId !== drag.id) return;
    var dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (!drag.moved) {
      if (Math.sqrt(dx * dx + dy * dy) < 5) return;
      drag.moved = true;
      try { box.setPointerCapture(ev.pointerId); } catch (e) { /* capture refused */ }
      box.classList.add('turning');
    }
    view.az = drag.az - 0.45 * dx;
    if (!drag.touch) view.el = clamp(drag.el + 0.3 * dy, TILT_MIN, TILT_MAX);
    if (!view.raf) {
      view.raf = window.requestAnimationFrame(function () {
        view.raf = 0;
        if (!view.alive) return;
        fit(4);
        render();
      });
    }
  }

  function onUp(ev) {
    if (!drag || ev.pointerId !== drag.id) return;
    var moved = drag.moved;
    drag = null;
    if (!moved) return;
    try { box.releasePointerCapture(ev.pointerId); } catch (e) { /* not captured */ }
    box.classList.remove('turning');
    swallow = ev.type === 'pointerup';
    setTimeout(function () { swallow = false; }, 0);
    settle();
  }

  function onClick(ev) {
    if (!swallow) return;
    swallow = false;
    ev.stopPropagation();
    ev.preventDefault();
  }

  function onDouble(ev) {
    if (ev.target && ev.target.closest && ev.target.closest('.node-hit')) return;
    reset();
  }

  function onLost(ev) {
    ev.preventDefault();
    if (!view.alive || view.lostTold) return;
    view.lostTold = true;
    if (typeof onFail === 'function') onFail('lost');
  }

  function onTheme() {
    if (!view.alive) return;
    view.drawn = '';
    update();
  }

  box.addEventListener('pointerdown', onDown);
  box.addEventListener('pointermove', onMove);
  box.addEventListener('pointerup', onUp);
  box.addEventListener('pointercancel', onUp);
  box.addEventListener('click', onClick, true);
  box.addEventListener('dblclick', onDouble);
  canvas.addEventListener('webglcontextlost', onLost);
  var themeWatch = new MutationObserver(onTheme);
  themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  var dark = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  if (dark) { if (dark.addEventListener) dark.addEventListener('change', onTheme); else if (dark.addListener) dark.addListener(onTheme); }
  box.classList.add('is-3d');

  function dispose() {
    if (!view.alive) return;
    view.alive = false;
    view.built = false;
    if (view.raf) window.cancelAnimationFrame(view.raf);
    box.classList.remove('is-3d', 'turning');
    box.removeEventListener('pointerdown', onDown);
    box.removeEventListener('pointermove', onMove);
    box.removeEventListener('pointerup', onUp);
    box.removeEventListener('pointercancel', onUp);
    box.removeEventListener('click', onClick, true);
    box.removeEventListener('dblclick', onDouble);
    canvas.removeEventListener('webglcontextlost', onLost);
    themeWatch.disconnect();
    if (dark) { if (dark.removeEventListener) dark.removeEventListener('change', onTheme); else if (dark.removeListener) dark.removeListener(onTheme); }
    if (view.root) disposeTree(view.root);
    Object.keys(tex).forEach(function (k) { tex[k].tex.dispose(); });
    blank.dispose();
    if (logo) logo.dispose();
    sun.shadow.dispose();
    renderer.dispose();
    renderer.forceContextLoss();
    if (canvas.parentNode) canvas.parentNode.removeChild(canvas);
  }

  return {
    shape: function (m) {
      var cells = m && Number(m.cells);
      if (cells >= 6) view.blocks = clamp(Math.round(cells / 6), 1, 8);
      return String(view.blocks);
    },
    build: build,
    layout: layout,
    update: update,
    select: select,
    turn: turn,
    reset: reset,
    dispose: dispose,
    // For a look from outside: frames drawn so far, the angle in degrees and the drawings.
    get frames() { return view.frames; },
    angle: function () { return [view.az, view.el]; },
    drawings: { display: tex.display.canvas, screen: tex.screen.canvas, gauge: tex.gauge.canvas, rack: tex.rack.canvas }
  };
}

window.orvaneMap3d = { create: create };
