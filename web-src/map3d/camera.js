  /* The camera: where it stands, how the board projects onto the screen,
     where each station's words go, the rack lamps in sight, and turning by
     drag, by the buttons and back to the first angle. */
  var camera = (function () {
    var FIRST_AZ = -15;
    var TILT_MIN = 20, TILT_MAX = 60;
    var clamp = shapes.clamp, DEG = shapes.DEG, STATIONS = scene.STATIONS;

    /* The angle kept from an earlier turn ("azimuth,tilt"), or null. */
    function keptAngle(store) {
      var kept = String((store && store.get && store.get('map3d.turn', '')) || '');
      return /^(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?)$/.exec(kept);
    }

    /* The first angle and distance, at the first build: the kept angle, or
       the first one for the layout. */
    function start(view) {
      if (view.dist !== 0) return;
      var kept = view.keptAngle;
      if (kept) { view.az = Number(kept[1]); view.el = clamp(Number(kept[2]), TILT_MIN, TILT_MAX); }
      else view.el = view.tall ? 50 : 35;
      view.dist = 2.6 * Math.max(view.W, view.H);
    }

    function place(view) {
      var cam = view.camera;
      var az = view.az * DEG, el = view.el * DEG;
      var dir = new THREE.Vector3(Math.sin(az) * Math.cos(el), Math.sin(el), Math.cos(az) * Math.cos(el));
      cam.position.copy(view.aim).addScaledVector(dir, view.dist);
      cam.near = view.dist / 4;
      cam.far = view.dist * 4;
      cam.aspect = view.W / Math.max(1, view.H);
      cam.lookAt(view.aim);
      cam.updateProjectionMatrix();
      cam.updateMatrixWorld(true);
    }

    function toScreen(view, v) {
      var p = v.clone().project(view.camera);
      return [(p.x + 1) / 2 * view.W, (1 - p.y) / 2 * view.H];
    }

    /* Where a point of the flat map (x, y, or [x, y]) shows on the screen,
       lifted h above the board (the tubes' top unless said). */
    function projector(view) {
      return function (x, y, h) {
        if (Array.isArray(x)) { h = y; y = x[1]; x = x[0]; }
        var lift = h === undefined ? 2 * view.tube : h;
        return toScreen(view, new THREE.Vector3(x - view.W / 2, lift, y - view.H / 2));
      };
    }

    function screenRect(view, b) {
      var r = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
      shapes.corners(b).forEach(function (c) {
        var s = toScreen(view, c);
        r.x0 = Math.min(r.x0, s[0]); r.y0 = Math.min(r.y0, s[1]);
        r.x1 = Math.max(r.x1, s[0]); r.y1 = Math.max(r.y1, s[1]);
      });
      return r;
    }

    function meets(a, b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

    /* Where each station's words go: the default side first, then the first free one. */
    function spots(view) {
      var rects = {}, out = {}, given = [];
      STATIONS.forEach(function (id) { rects[id] = screenRect(view, view.boxes[id]); });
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

    /* Brings the camera, in some rounds, to where the diorama and its words
       fill the box. */
    function fit(view, rounds) {
      var ray = new THREE.Raycaster();
      var ground = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
      for (var i = 0; i < rounds; i++) {
        place(view);
        var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        view.fitPoints.forEach(function (p) {
          var s = toScreen(view, p);
          x0 = Math.min(x0, s[0]); y0 = Math.min(y0, s[1]); x1 = Math.max(x1, s[0]); y1 = Math.max(y1, s[1]);
        });
        var sp = spots(view);
        STATIONS.forEach(function (id) {
          var r = sp[id].room;
          x0 = Math.min(x0, r.x0); y0 = Math.min(y0, r.y0); x1 = Math.max(x1, r.x1); y1 = Math.max(y1, r.y1);
        });
        var scale = Math.max((x1 - x0) / Math.max(1, view.W - 12), (y1 - y0) / Math.max(1, view.H - 12));
        if (isFinite(scale) && scale > 0) view.dist *= scale;
        var cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        ray.setFromCamera(new THREE.Vector2(cx / view.W * 2 - 1, 1 - cy / view.H * 2), view.camera);
        var hit = new THREE.Vector3();
        if (ray.ray.intersectPlane(ground, hit)) view.aim.copy(hit);
      }
      place(view);
    }

    /* The rack's lamps that nothing stands in front of, on the screen. */
    function blinks(view) {
      var face = view.parts && view.parts.rackFace;
      if (!face) return [];
      var ray = new THREE.Raycaster();
      var out = [];
      var fw = face.geometry.parameters.width, fh = face.geometry.parameters.height;
      textures.RACK_LAMPS.forEach(function (l) {
        var world = face.localToWorld(new THREE.Vector3((l[0] / 160 - 0.5) * fw, (0.5 - l[1] / 400) * fh, 0.01));
        var s = toScreen(view, world);
        ray.setFromCamera(new THREE.Vector2(s[0] / view.W * 2 - 1, 1 - s[1] / view.H * 2), view.camera);
        var hits = ray.intersectObjects(view.parts.opaque, false);
        if (hits.length && hits[0].object === face) out.push(s);
      });
      return out;
    }

    /* What the flat map lays out by: the projection, the words' places, the
       lines' trims and the lamps to flicker. */
    function layout(view) {
      if (!view.built) return { proj: projector(view), spots: {}, trims: {}, blinks: [] };
      return { proj: projector(view), spots: spots(view), trims: view.trims, blinks: blinks(view) };
    }

    /* ---------- Turning ---------- */

    /* Keeps the angle (the azimuth brought into -180..180) and tells the box. */
    function settle(view) {
      var az = view.az % 360;
      if (az > 180) az -= 360;
      if (az < -180) az += 360;
      view.az = az;
      if (view.store && view.store.set) view.store.set('map3d.turn', Math.round(view.az) + ',' + Math.round(view.el));
      view.box.dispatchEvent(new Event('turned'));
    }

    function turn(view, deg) {
      if (!view.alive || !view.built) return;
      view.az += Number(deg) || 0;
      fit(view, 10);
      scene.render(view);
      settle(view);
    }

    function reset(view) {
      if (!view.alive || !view.built) return;
      view.az = FIRST_AZ;
      view.el = view.tall ? 50 : 35;
      fit(view, 10);
      scene.render(view);
      settle(view);
      if (view.store && view.store.set) view.store.set('map3d.turn', '');
    }

    /* Turning by the pointer on the view's box: a drag turns (and tilts, but
       for touch), the click that ends a drag is swallowed, and a double click
       away from the stations goes back to the first angle. Gives the function
       that lets the box go. */
    function grab(view) {
      var box = view.box;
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
            fit(view, 4);
            scene.render(view);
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
        settle(view);
      }

      function onClick(ev) {
        if (!swallow) return;
        swallow = false;
        ev.stopPropagation();
        ev.preventDefault();
      }

      function onDouble(ev) {
        if (ev.target && ev.target.closest && ev.target.closest('.node-hit')) return;
        reset(view);
      }

      // The click is caught on its way down, before a station's button has it.
      var heard = [['pointerdown', onDown, false], ['pointermove', onMove, false], ['pointerup', onUp, false],
        ['pointercancel', onUp, false], ['click', onClick, true], ['dblclick', onDouble, false]];
      heard.forEach(function (h) { box.addEventListener(h[0], h[1], h[2]); });
      return function release() {
        heard.forEach(function (h) { box.removeEventListener(h[0], h[1], h[2]); });
      };
    }

    return { FIRST_AZ: FIRST_AZ, fit: fit, grab: grab, keptAngle: keptAngle, layout: layout, reset: reset, start: start, turn: turn };
  }());
