  /* The flat map: its two layouts, the lines, stations and trains drawn in
     SVG, the words, and the buttons laid over the stations; a 3D view, when
     the page hands one in, draws the models under it and says where the
     words and trains go. */
  var flatMap = (function () {
    var NS = 'http://www.w3.org/2000/svg';
    var IDS = ['mains', 'ups', 'load', 'battery'];
    var LINES = [['batt', 'battery'], ['grid', 'mains'], ['load', 'load']];
    var PHONE = '(max-width: 720px)';

    function q(n) { return Math.round(n * 10) / 10; }

    function svgEl(tag, attrs, parent) {
      var e = document.createElementNS(NS, tag);
      if (attrs) {
        Object.keys(attrs).forEach(function (k) { e.setAttribute(k, String(attrs[k])); });
      }
      if (parent) parent.appendChild(e);
      return e;
    }

    /* A line with its inner corners rounded by circular arcs. */
    function path(points, radius) {
      if (!points.length) return '';
      var d = 'M' + q(points[0][0]) + ',' + q(points[0][1]);
      polyline.corners(points, radius).forEach(function (c) {
        if (!c.from) { d += 'L' + q(c.at[0]) + ',' + q(c.at[1]); return; }
        d += 'L' + q(c.from[0]) + ',' + q(c.from[1]);
        d += 'A' + q(c.r) + ',' + q(c.r) + ' 0 0 ' + c.sweep + ' ' + q(c.to[0]) + ',' + q(c.to[1]);
      });
      var last = points[points.length - 1];
      return d + 'L' + q(last[0]) + ',' + q(last[1]);
    }

    /* Straight from point to point. */
    function straightPath(pts) {
      return pts.map(function (p, i) { return (i ? 'L' : 'M') + q(p[0]) + ',' + q(p[1]); }).join('');
    }

    /* The two layouts, so that the 3D view can put its models in the same places. */
    function layout(W, H, phone, k) {
      if (phone) {
        var R = 24, yT = 80, yE = H - 50, cy = Math.round(0.55 * H), cx = Math.round(0.42 * W), sp = 7, run = 56;
        var d = Math.min(cx - sp - Math.round(0.12 * W), cy - run - 80 - 24);
        var xA = cx - sp - d, xB = cx + sp + d, ky = cy - run - d;
        return {
          kind: 'tall', R: R, bend: 28, ticks: 'h', cx: cx, cy: cy,
          lines: {
            grid: [[xA, yT], [xA, ky], [cx - sp, ky + d], [cx - sp, cy]],
            batt: [[xB, yT], [xB, ky], [cx + sp, ky + d], [cx + sp, cy]],
            load: [[cx, cy], [cx, yE]]
          },
          ends: { mains: [xA, yT], battery: [xB, yT], load: [cx, yE], ups: [cx, cy] },
          words: {
            mains: [xA - 5, 26, 'start'], battery: [xB + 5, 26, 'end'],
            load: [cx + 26, yE - 3, 'start'], ups: [cx + 20, cy + R + 24, 'start']
          }
        };
      }
      var kk = k === undefined ? 0.44 : k;
      var Rw = 28, inset = Math.max(0, (W - 860) / 2), xL = inset + 40, xR = W - inset - 40;
      var yTw = Math.round(0.22 * H), yB = H - yTw, cyw = Math.round(H / 2), spw = 8;
      var dw = cyw - spw - yTw;
      var kx = xL + Math.round((xR - xL - dw - 66) * kk);
      var px = kx + dw, cxw = px + 66;
      return {
        kind: 'wide', R: Rw, bend: 34, ticks: 'v', cx: cxw, cy: cyw,
        lines: {
          grid: [[xL, yTw], [kx, yTw], [px, cyw - spw], [cxw, cyw - spw]],
          batt: [[xL, yB], [kx, yB], [px, cyw + spw], [cxw, cyw + spw]],
          load: [[cxw, cyw], [xR, cyw]]
        },
        ends: { mains: [xL, yTw], battery: [xL, yB], load: [xR, cyw], ups: [cxw, cyw] },
        words: {
          mains: [xL - 5, yTw - 52, 'start'], battery: [xL - 5, yB + 38, 'start'],
          load: [xR + 5, cyw - 52, 'end'], ups: [cxw, cyw + Rw + 24, 'middle']
        }
      };
    }

    var box = null, choose = null, svg = null, layer = null, buttons = {};
    var last = null, key = '', written = {}, geom = null, spots = null, view3d = null;
    var onScreen = true;

    function phoneNow() { return !!(window.matchMedia && window.matchMedia(PHONE).matches); }

    function size() { return { W: Math.round(box.clientWidth), H: Math.round(box.clientHeight) }; }

    function mount(target, chooser) {
      if (box) return;
      box = target;
      choose = chooser;
      svg = svgEl('svg', { 'class': 'm-svg', 'aria-hidden': 'true', focusable: 'false' });
      box.insertBefore(svg, box.firstChild);
      IDS.forEach(function (id) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'node-hit';
        b.setAttribute('data-id', id);
        b.setAttribute('aria-pressed', 'false');
        b.addEventListener('click', function () { if (choose) choose(id); });
        box.appendChild(b);
        buttons[id] = b;
      });
      var redraw = function () { if (last) draw(last); };
      if (typeof window.ResizeObserver === 'function') new window.ResizeObserver(redraw).observe(box);
      else window.addEventListener('resize', redraw);
      if (typeof window.IntersectionObserver === 'function') {
        new window.IntersectionObserver(function (entries) {
          onScreen = entries[entries.length - 1].isIntersecting;
          paused();
        }).observe(box);
      }
      document.addEventListener('visibilitychange', paused);
      if (window.matchMedia) {
        var mq = window.matchMedia(PHONE);
        if (mq.addEventListener) mq.addEventListener('change', redraw);
        else if (mq.addListener) mq.addListener(redraw);
      }
      box.addEventListener('turned', function () {
        if (!view3d || !geom) return;
        var sz = size();
        drawLayer(sz.W, sz.H, view3d.layout(geom, sz.W, sz.H, last));
        written = {};
        if (last) words(last);
      });
    }

    function paused() {
      if (!svg) return;
      svg.classList.toggle('paused', !!(document.hidden || !onScreen || (last && last.stale)));
    }

    function build(model) {
      var sz = size();
      var phone = phoneNow();
      var k = sz.W + 'x' + sz.H + '|' + (phone ? 'p' : 'w') + (view3d ? '|3d|' + view3d.shape(model) : '');
      if (k === key) return true;
      if (!sz.W || !sz.H) return false;
      key = k;
      var landscape = sz.W > sz.H;
      geom = layout(sz.W, sz.H, phone && !(view3d && landscape), view3d ? 0.3 : 0.44);
      var built = view3d ? view3d.build(geom, sz.W, sz.H, model) : null;
      drawLayer(sz.W, sz.H, built);
      return true;
    }

    function drawLayer(W, H, built) {
      svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
      svg.setAttribute('width', W);
      svg.setAttribute('height', H);
      svg.classList.remove('three');
      svg.textContent = '';
      written = {};
      spots = built ? built.spots || null : null;
      var g = geom;
      var flat = {};
      LINES.forEach(function (pair) {
        flat[pair[0]] = path(g.lines[pair[0]], g.bend);
        svgEl('path', { d: flat[pair[0]], 'class': 'm-line ' + pair[0] }, svg);
      });
      LINES.forEach(function (pair) {
        var d = flat[pair[0]];
        if (built && built.proj) {
          var trims = built.trims ? built.trims[pair[0]] : null;
          d = straightPath(polyline.along(g.lines[pair[0]], built.proj, trims));
        }
        svgEl('path', { d: d, 'class': 'm-train ' + pair[0] }, svg);
      });
      ['mains', 'battery', 'load'].forEach(function (id) {
        var st = svgEl('g', { 'class': 'm-st', 'data-id': id }, svg);
        var e = g.ends[id];
        var a = g.ticks === 'v' ? [e[0], e[1] - 15, e[0], e[1] + 15] : [e[0] - 15, e[1], e[0] + 15, e[1]];
        svgEl('line', { x1: a[0], y1: a[1], x2: a[2], y2: a[3], 'class': 'm-tick-o' }, st);
        svgEl('line', { x1: a[0], y1: a[1], x2: a[2], y2: a[3], 'class': 'm-tick' }, st);
      });
      var hub = svgEl('g', { 'class': 'm-st', 'data-id': 'ups' }, svg);
      svgEl('circle', { cx: g.cx, cy: g.cy, r: g.R, 'class': 'm-hub' }, hub);
      IDS.forEach(function (id) {
        var w = g.words[id];
        var anchor = w[2];
        var x = w[0], y = w[1];
        if (spots && spots[id]) { x = spots[id].x; y = spots[id].y; anchor = spots[id].anchor || anchor; }
        var group = svg.querySelector('.m-st[data-id="' + id + '"]');
        var name = svgEl('text', { x: q(x), y: q(y), 'text-anchor': anchor, 'class': 'm-name' }, group);
        var read = svgEl('text', { x: q(x), y: q(y + 21), 'text-anchor': anchor, 'class': 'm-read' }, group);
        name.setAttribute('data-role', 'name');
        read.setAttribute('data-role', 'read');
      });
      if (built && built.blinks && built.blinks.length) {
        var odd = '', even = '';
        built.blinks.forEach(function (p, i) {
          var c = 'M' + q(p[0] - 1.4) + ',' + q(p[1]) + 'a1.4,1.4 0 1 0 2.8,0a1.4,1.4 0 1 0 -2.8,0';
          if (i % 2) odd += c; else even += c;
        });
        svgEl('path', { d: even, 'class': 'm-lamp a' }, svg);
        svgEl('path', { d: odd, 'class': 'm-lamp b' }, svg);
      }
      if (built) svg.classList.add('three');
    }

    function words(model) {
      IDS.forEach(function (id) {
        var group = svg.querySelector('.m-st[data-id="' + id + '"]');
        if (!group) return;
        var reads = (model.reads && model.reads[id]) || [];
        var name = (model.names && model.names[id]) || '';
        var k = name + '\u0000' + JSON.stringify(reads);
        if (written[id] === k) return;
        written[id] = k;
        group.querySelector('[data-role="name"]').textContent = name;
        var read = group.querySelector('[data-role="read"]');
        read.textContent = '';
        reads.forEach(function (p) {
          var span = svgEl('tspan', p[1] === 'n' ? { 'class': 'n' } : null, read);
          span.textContent = p[0];
        });
      });
    }

    function fit(model) {
      IDS.forEach(function (id) {
        var b = buttons[id];
        var group = svg.querySelector('.m-st[data-id="' + id + '"]');
        if (!b || !group) return;
        var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        var add = function (bx, by, bw, bh) {
          if (!(bw > 0)) return;
          x0 = Math.min(x0, bx); y0 = Math.min(y0, by);
          x1 = Math.max(x1, bx + bw); y1 = Math.max(y1, by + bh);
        };
        var texts = group.querySelectorAll('text');
        for (var i = 0; i < texts.length; i++) {
          var bb = null;
          try { bb = texts[i].getBBox(); } catch (e) { bb = null; }
          if (bb) add(bb.x, bb.y, bb.width, bb.height);
        }
        if (spots && spots[id] && spots[id].box) {
          var sb = spots[id].box;
          add(sb.x, sb.y, sb.w, sb.h);
        } else {
          var e = geom.ends[id];
          var r = id === 'ups' ? geom.R : 15;
          add(e[0] - r, e[1] - r, 2 * r, 2 * r);
        }
        if (!isFinite(x0)) return;
        var w = Math.max(44, x1 - x0 + 20), h = Math.max(44, y1 - y0 + 16);
        var cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        b.style.left = q(cx - w / 2) + 'px';
        b.style.top = q(cy - h / 2) + 'px';
        b.style.width = q(w) + 'px';
        b.style.height = q(h) + 'px';
        var label = (model.labels && model.labels[id]) || '';
        if (b.getAttribute('aria-label') !== label) b.setAttribute('aria-label', label);
      });
    }

    function draw(model) {
      if (!model || !box) return;
      last = model;
      if (!build(model)) return;
      svg.setAttribute('data-mode', model.mode);
      svg.setAttribute('data-grid', model.grid);
      svg.setAttribute('data-batt', model.batt);
      svg.setAttribute('data-load', model.load);
      svg.classList.toggle('fault', !!model.fault);
      svg.classList.toggle('low', !!model.low);
      paused();
      words(model);
      fit(model);
      if (view3d && view3d.update) view3d.update(model);
    }

    function select(id) {
      IDS.forEach(function (k) { if (buttons[k]) buttons[k].setAttribute('aria-pressed', String(k === id)); });
      if (view3d && view3d.select) view3d.select(id || '');
    }

    function use3d(view) {
      view3d = view || null;
      key = '';
      if (box) box.classList.toggle('is-3d', !!view3d);
      if (last) draw(last);
    }

    return { draw: draw, layout: layout, mount: mount, path: path, select: select, use3d: use3d };
  }());
