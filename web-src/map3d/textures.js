  /* The drawings the models wear (the UPS's display, the computer's screen,
     the battery's window, the rack's face and the soft shadow under each
     model), and the page's colours they and the models take. */
  var textures = (function () {
    // Lamps of the rack drawing (160 by 400 pixels) that flicker on the flat layer.
    var RACK_LAMPS = [[39.5, 16.5], [74, 16.5], [131.5, 16.5], [27, 53], [106.5, 85.5], [136.5, 145.5], [28, 205.5], [121, 205.5]];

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
    }

    /* The battery's window: filled from the bottom to the charge. */
    function drawGauge(s, m, p) {
      var ctx = s.ctx;
      ctx.fillStyle = hexOf(mix(p.ink, BLACK, 0.4));
      ctx.fillRect(0, 0, 64, 128);
      var known = m.mode !== 'unknown' && m.charge !== null && m.charge !== undefined;
      var share = known ? shapes.clamp(m.charge / 100, 0, 1) : 0.08;
      ctx.fillStyle = !known ? p.hex.off : m.low ? p.hex.bad : p.hex.batt;
      ctx.fillRect(6, 6 + (116 * (1 - share)), 52, 116 * share);
      if (known && m.batt === 'in') {
        ctx.fillStyle = p.hex.porc;
        ctx.beginPath();
        ctx.moveTo(36, 24); ctx.lineTo(18, 70); ctx.lineTo(32, 70); ctx.lineTo(26, 104); ctx.lineTo(46, 56); ctx.lineTo(32, 56); ctx.closePath();
        ctx.fill();
      }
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
    }

    /* The view's drawings; the shadow never changes, so it is drawn once here. */
    function make() {
      var tex = {
        display: surface(256, 128), screen: surface(512, 320), gauge: surface(64, 128), rack: surface(160, 400), shadow: surface(128, 128)
      };
      drawShadow(tex.shadow);
      tex.shadow.tex.needsUpdate = true;
      return tex;
    }

    /* What stands in for the logo until it arrives: a texture of the same kind,
       so that its arrival needs no new shader. */
    function blank() { return surface(1, 1).tex; }

    /* The drawings that show the state m in the colours p, each then sent
       to its texture. */
    function drawState(tex, m, p) {
      var fed = m.mode !== 'unknown' && m.load === 'live';
      drawDisplay(tex.display, m, p);
      drawScreen(tex.screen, fed, p);
      drawGauge(tex.gauge, m, p);
      drawRack(tex.rack, fed, p);
      [tex.display, tex.screen, tex.gauge, tex.rack].forEach(function (s) { s.tex.needsUpdate = true; });
    }

    /* The logo, handed to got with its height over its width once it has
       loaded; one that cannot load leaves the placeholder. */
    function loadLogo(got) {
      new THREE.TextureLoader().load('img/logo.png', function (t) {
        t.colorSpace = THREE.SRGBColorSpace;
        t.anisotropy = 4;
        got(t, t.image && t.image.width ? t.image.height / t.image.width : 0.3);
      }, undefined, function () { /* the placeholder stays */ });
    }

    return { BLACK: BLACK, blank: blank, drawState: drawState, hexOf: hexOf, loadLogo: loadLogo, make: make, mix: mix,
      palette: palette, RACK_LAMPS: RACK_LAMPS, WHITE: WHITE };
  }());
