  /* The diorama: the board, the tube lines and the models on their stations,
     built for the flat map's layout, and the materials that light the state. */
  var scene = (function () {
    var STATIONS = ['mains', 'ups', 'load', 'battery'];
    // Columns and rows of the battery blocks, by their count.
    var BANK = [null, [1, 1], [2, 1], [3, 1], [2, 2], [3, 2], [3, 2], [4, 2], [4, 2]];
    var PYLON_H = [0, 28, 52, 74, 93, 110], PYLON_W = [18, 13, 9.2, 6.8, 5.4, 4.4], PYLON_PEAK = 121;

    /* The logo, once it has arrived, on the UPS's front. */
    function placeLogo(view) {
      var mesh = view.parts.logo;
      mesh.material.map = view.logo;
      mesh.material.needsUpdate = true;
      mesh.scale.set(34 * view.u, 34 * view.u * view.logoAspect, 1);
      mesh.visible = true;
    }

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

    function shadowMesh(view, w, d) {
      var mat = new THREE.MeshBasicMaterial({ map: view.tex.shadow.tex, transparent: true, depthWrite: false, color: 0x000000, opacity: 0.4 });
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

    /* ---------- The models ---------- */

    function buildUPS(view, parts, u) {
      var g = new THREE.Group();
      var W = 48 * u, H = 84 * u, D = 58 * u;
      parts.porcMats.push(std({ roughness: 0.45, metalness: 0 }));
      var body = new THREE.Mesh(shapes.roundedBox(W, H, D, 5 * u), parts.porcMats[parts.porcMats.length - 1]);
      g.add(body);
      var inkMat = std({ roughness: 0.35, metalness: 0.3 });
      parts.inkMats.push(inkMat);
      var panel = new THREE.Mesh(shapes.roundedBox(W - 8 * u, 47 * u, 1.2 * u, 2.5 * u), inkMat);
      panel.position.set(0, 26 * u, D / 2);
      g.add(panel);
      var display = new THREE.Mesh(new THREE.PlaneGeometry(31 * u, 15.5 * u), new THREE.MeshBasicMaterial({ map: view.tex.display.tex, toneMapped: false }));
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
      var band = new THREE.Mesh(shapes.roundedBox(W + 1.2 * u, 2.2 * u, D + 1.2 * u, 5.6 * u), ringMat);
      band.position.y = 1.5 * u;
      g.add(band);
      // Until the logo arrives it shows a clear placeholder of the same kind, so that
      // its arrival needs no new shader.
      var logoMesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), new THREE.MeshBasicMaterial({ map: view.blank, transparent: true, toneMapped: false }));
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
          mats.push(shapes.barMatrix(corner(l, s[0], s[1]), corner(l + 1, s[0], s[1]), 0.7 * u));
          mats.push(shapes.barMatrix(corner(l, s[0], s[1]), corner(l + 1, t[0], t[1]), 0.35 * u));
          mats.push(shapes.barMatrix(corner(l, t[0], t[1]), corner(l + 1, s[0], s[1]), 0.35 * u));
          if (l > 0) mats.push(shapes.barMatrix(corner(l, s[0], s[1]), corner(l, t[0], t[1]), 0.4 * u));
        }
      }
      var top = PYLON_H.length - 1;
      var peak = new THREE.Vector3(0, PYLON_PEAK * u, 0);
      for (var k = 0; k < 4; k++) {
        mats.push(shapes.barMatrix(corner(top, signs[k][0], signs[k][1]), corner(top, signs[(k + 1) % 4][0], signs[(k + 1) % 4][1]), 0.4 * u));
        mats.push(shapes.barMatrix(corner(top, signs[k][0], signs[k][1]), peak, 0.5 * u));
      }
      var tips = [];
      [[3, 25], [4, 19]].forEach(function (arm) {
        var lv = arm[0], reach = arm[1] * u, h = PYLON_H[lv] * u, w = PYLON_W[lv] * u;
        [-1, 1].forEach(function (side) {
          var tip = new THREE.Vector3(side * reach, h, 0);
          mats.push(shapes.barMatrix(new THREE.Vector3(side * w, h, -w), tip, 0.45 * u));
          mats.push(shapes.barMatrix(new THREE.Vector3(side * w, h, w), tip, 0.45 * u));
          mats.push(shapes.barMatrix(new THREE.Vector3(side * w, h + 5 * u, 0), tip, 0.35 * u));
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

    function buildBank(view, parts, u, count) {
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
      var gaugeMat = new THREE.MeshBasicMaterial({ map: view.tex.gauge.tex, toneMapped: false });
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

    function buildEquipment(view, parts, u, across) {
      var g = new THREE.Group();
      var inkMat = std({ roughness: 0.35, metalness: 0.3 });
      parts.inkMats.push(inkMat);
      var porcMat = std({ roughness: 0.45 });
      parts.porcMats.push(porcMat);
      var strip = new THREE.Group();
      var bar = new THREE.Mesh(shapes.roundedBox(22 * u, 3 * u, 6 * u, 1.2 * u), porcMat);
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
      var glass = new THREE.Mesh(new THREE.PlaneGeometry(37.5 * u, 23.4 * u), new THREE.MeshBasicMaterial({ map: view.tex.screen.tex, toneMapped: false }));
      glass.position.set(0, 30 * u, 1.05 * u);
      var neck = new THREE.Mesh(new THREE.BoxGeometry(3 * u, 16 * u, 2 * u), inkMat);
      neck.position.set(0, 9 * u, -1 * u);
      var foot = new THREE.Mesh(new THREE.BoxGeometry(16 * u, 1.2 * u, 10 * u), inkMat);
      foot.position.set(0, 0.6 * u, 0);
      scr.add(frame, glass, neck, foot);
      place(scr, 0);
      // Tower computer.
      var tower = new THREE.Mesh(shapes.roundedBox(16 * u, 38 * u, 34 * u, 1.5 * u), inkMat);
      place(tower, 1);
      // Homelab cabinet: an open-fronted case on a plinth, the rack face set back.
      var cab = new THREE.Group();
      var plinth = new THREE.Mesh(new THREE.BoxGeometry(26 * u, 3 * u, 32 * u), inkMat);
      plinth.position.y = 1.5 * u;
      cab.add(plinth);
      var wall = function (w, h, d, x, y, z) { var m = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), inkMat); m.position.set(x, y, z); cab.add(m); return m; };
      var walls = [wall(2 * u, 74 * u, 32 * u, -12 * u, 40 * u, 0), wall(2 * u, 74 * u, 32 * u, 12 * u, 40 * u, 0),
        wall(26 * u, 2 * u, 32 * u, 0, 76 * u, 0), wall(26 * u, 74 * u, 1.5 * u, 0, 40 * u, -15.25 * u)];
      var rackFace = new THREE.Mesh(new THREE.PlaneGeometry(22 * u, 55 * u), new THREE.MeshBasicMaterial({ map: view.tex.rack.tex, toneMapped: false }));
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
      var cables = new THREE.Mesh(shapes.merge([cable(socketAt(1), footOf(tower, 17)), cable(socketAt(2), footOf(cab, 16))]), cableMat);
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

    /* A line as a full tube (live) and a thin one (idle), of which the paint shows one. */
    function lineTubes(view, name, pts, radius) {
      var u = view.u;
      var full = shapes.roundedPath(pts, radius, view.tube);
      var thin = shapes.roundedPath(pts, radius, view.tube * 0.42);
      var mat = std({ roughness: 0.45 });
      var segs = Math.max(24, Math.round(polyline.lengthOf(pts) / (3 * u)));
      var f = tubeOf(full, view.tube, mat, segs), t = tubeOf(thin, view.tube * 0.42, mat, segs);
      view.parts.lines[name] = { full: f, thin: t, mat: mat };
      return [f, t];
    }

    /* Keeps a model of half-size (hx, hz) at least 10 u inside the board's edge. */
    function inside(view, x, z, hx, hz) {
      var m = 10 * view.u, W = view.W, H = view.H;
      return [shapes.clamp(x, -W / 2 + m + hx, W / 2 - m - hx), shapes.clamp(z, -H / 2 + m + hz, H / 2 - m - hz)];
    }

    /* ---------- The diorama ---------- */

    /* Builds the diorama on a board W by H for the flat layout g: the board, the
       three lines, the models on their stations with their shadows, the pylon's
       wires, the selection ring and the sun; then what the camera fits and where
       the flat lines run inside the models. */
    function build(view, g, W, H) {
      view.W = W; view.H = H; view.g = g;
      var tall = (g.tick || g.ticks) === 'h';
      view.tall = tall;
      view.u = shapes.clamp(Math.min(W, 1.4 * H) / 640, 0.55, 1.3) * (tall ? 1.4 : 1.55);
      view.tube = 2.9 * view.u;
      view.renderer.setSize(W, H, false);
      view.camera.aspect = W / Math.max(1, H);
      if (view.root) { view.scene.remove(view.root); disposeTree(view.root); }
      var root = new THREE.Group();
      view.root = root;
      view.scene.add(root);
      view.parts = {
        lines: {}, porcMats: [], inkMats: [], steelMats: [], stoneMats: [], caseMats: [], lidMats: [], plusMats: [], minusMats: [],
        glowMains: [], glowUPS: [], lamps: [], cables: [], opaque: [], shadows: [], logo: null, rackFace: null
      };
      var at = function (p) { return [p[0] - W / 2, p[1] - H / 2]; };
      var rb = g.rb || g.bend || 28;
      var add = function (o) { root.add(o); };
      addBoard(view, root);
      lineTubes(view, 'grid', g.lines.grid.map(at), rb).forEach(add);
      lineTubes(view, 'batt', g.lines.batt.map(at), rb).forEach(add);
      var models = placeModels(view, root, g, at);
      // The load line: the flat line up to its second-last point, then to the plug.
      var plug = models.plug;
      lineTubes(view, 'load', g.lines.load.map(at).slice(0, -1).concat([[plug.x, plug.z]]), rb).forEach(add);
      root.updateMatrixWorld(true);
      addShadows(view, root, models.groups);
      var wireBox = addWires(view, root, models.pylon);
      addRing(view, root);
      aimLights(view);
      view.fitPoints = fitPoints(view, wireBox);
      view.defaultSide = tall ? { mains: 'above', battery: 'above', ups: 'right', load: 'below' } : { mains: 'below', battery: 'below', ups: 'below', load: 'below' };
      view.trims = trims(view, g, models.pylon.group.position, plug);
    }

    /* The board: a slab with rounded corners and a top that catches the shadows. */
    function addBoard(view, root) {
      var u = view.u, W = view.W, H = view.H, parts = view.parts;
      var slab = new THREE.ExtrudeGeometry(shapes.roundedRect(W - 3.2 * u, H - 3.2 * u, 22 * u), {
        depth: 9 * u - 3.2 * u, bevelEnabled: true, bevelThickness: 1.6 * u, bevelSize: 1.6 * u, bevelSegments: 3, curveSegments: 10
      });
      slab.rotateX(Math.PI / 2);
      slab.translate(0, -1.6 * u, 0);
      parts.boardSide = std({ roughness: 0.7 });
      // The caps show the page's inset colour exactly (unlit), the bevel and sides are lit.
      parts.boardTop = new THREE.MeshBasicMaterial({ color: 0xffffff, toneMapped: false });
      var board = new THREE.Mesh(slab, [parts.boardTop, parts.boardSide]);
      root.add(board);
      var topGeo = new THREE.ShapeGeometry(shapes.roundedRect(W - 3.2 * u, H - 3.2 * u, 22 * u), 10);
      topGeo.rotateX(-Math.PI / 2);
      parts.catcher = new THREE.ShadowMaterial({ opacity: 0.3, depthWrite: false });
      var catcher = new THREE.Mesh(topGeo, parts.catcher);
      catcher.position.y = 0.25 * u;
      catcher.receiveShadow = true;
      catcher.renderOrder = 2;
      root.add(catcher);
    }

    /* The UPS, the pylon, the battery bank and the equipment, each on its station
       and kept on the board; the equipment faces the way its line arrives. */
    function placeModels(view, root, g, at) {
      var u = view.u, parts = view.parts, ends = g.ends;
      var upsPt = at(g.ups || ends.ups || [g.cx, g.cy]);
      var ups = buildUPS(view, parts, u);
      var up = inside(view, upsPt[0], upsPt[1], ups.w / 2, ups.d / 2);
      ups.group.position.set(up[0], 0, up[1]);
      root.add(ups.group);
      var pylon = buildPylon(parts, u);
      var mp = at(ends.mains);
      var pp = inside(view, mp[0], mp[1], 26 * u, 20 * u);
      pylon.group.position.set(pp[0], 0, pp[1]);
      root.add(pylon.group);
      var bank = buildBank(view, parts, u, view.blocks);
      var bp0 = at(ends.battery);
      var bp = inside(view, bp0[0], bp0[1], bank.w / 2, bank.d / 2);
      bank.group.position.set(bp[0], 0, bp[1]);
      root.add(bank.group);
      var load = g.lines.load;
      var lastA = load[load.length - 2], lastB = load[load.length - 1];
      var across = Math.abs(lastB[0] - lastA[0]) > Math.abs(lastB[1] - lastA[1]);
      var equip = buildEquipment(view, parts, u, across);
      var ep = at(ends.load);
      equip.group.position.set(ep[0], 0, ep[1]);
      equip.group.updateMatrixWorld(true);
      var eb = shapes.boxOf(equip.group);
      var ec = eb.getCenter(new THREE.Vector3());
      var fixed = inside(view, ec.x, ec.z, (eb.max.x - eb.min.x) / 2, (eb.max.z - eb.min.z) / 2);
      equip.group.position.x += fixed[0] - ec.x;
      equip.group.position.z += fixed[1] - ec.z;
      root.add(equip.group);
      root.updateMatrixWorld(true);
      return {
        groups: { mains: pylon.group, ups: ups.group, load: equip.group, battery: bank.group },
        pylon: pylon, plug: equip.group.localToWorld(equip.plugLocal.clone())
      };
    }

    /* Each station's box, and a soft shadow under it. */
    function addShadows(view, root, groups) {
      var u = view.u;
      view.models = groups;
      view.boxes = {};
      STATIONS.forEach(function (id) {
        var b = shapes.boxOf(groups[id]);
        view.boxes[id] = b;
        var sh = shadowMesh(view, b.max.x - b.min.x + 16 * u, b.max.z - b.min.z + 16 * u);
        var c = b.getCenter(new THREE.Vector3());
        sh.position.x = c.x;
        sh.position.z = c.z;
        view.parts.shadows.push(sh.material);
        root.add(sh);
      });
    }

    /* The pylon's wires toward the board's back edge; gives the box around them. */
    function addWires(view, root, pylon) {
      var u = view.u, W = view.W, H = view.H;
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
      view.parts.glowMains.push(wireMat);
      var wireMesh = new THREE.Mesh(shapes.merge(wires), wireMat);
      wireMesh.castShadow = true;
      root.add(wireMesh);
      root.updateMatrixWorld(true);
      return shapes.boxOf(wireMesh);
    }

    /* The selection ring, hidden: drawn from the start at no size, so that
       showing it needs no new shader. */
    function addRing(view, root) {
      var parts = view.parts;
      parts.ringMat = new THREE.MeshBasicMaterial({ color: 0xffffff, toneMapped: false, side: THREE.DoubleSide });
      var ring = new THREE.Mesh(new THREE.RingGeometry(0.9, 1, 64), parts.ringMat);
      ring.rotation.x = -Math.PI / 2;
      ring.scale.set(0.0001, 0.0001, 1);
      root.add(ring);
      parts.ring = ring;
    }

    /* The sun, its shadow camera covering the whole reach, and the rim light. */
    function aimLights(view) {
      var u = view.u, W = view.W, H = view.H, sun = view.sun;
      var reach = Math.sqrt(W * W + H * H) / 2 + 40 * u;
      sun.position.set(-0.62, 1, 0.5).normalize().multiplyScalar(3 * reach);
      sun.target.position.set(0, 0, 0);
      var sc = sun.shadow.camera;
      sc.left = -reach; sc.right = reach; sc.top = reach; sc.bottom = -reach; sc.near = 1; sc.far = 6 * reach;
      sc.updateProjectionMatrix();
      view.rim.position.set(0.75, 0.55, -0.85).normalize().multiplyScalar(3 * reach);
      view.renderer.shadowMap.needsUpdate = true;
    }

    /* What the camera keeps in sight: the board's corners top and bottom, the
       stations' boxes and the wires' box. */
    function fitPoints(view, wireBox) {
      var W = view.W, H = view.H, bottom = -9 * view.u;
      var pts = [];
      [-W / 2, W / 2].forEach(function (x) { [-H / 2, H / 2].forEach(function (z) { pts.push(new THREE.Vector3(x, 0, z), new THREE.Vector3(x, bottom, z)); }); });
      STATIONS.forEach(function (id) { pts = pts.concat(shapes.corners(view.boxes[id])); });
      return pts.concat(shapes.corners(wireBox));
    }

    /* The shares of each flat line that run inside the models at its ends, from
       240 samples along it: the flat map leaves them out of the trains. */
    function trims(view, g, pylonAt, plug) {
      var u = view.u;
      return {
        grid: trimsOf(view, g.lines.grid, function (p) { return Math.abs(p[0] - pylonAt.x) < 22 * u && Math.abs(p[1] - pylonAt.z) < 22 * u; },
          function (p) { return shapes.inBox(view.boxes.ups, p); }),
        batt: trimsOf(view, g.lines.batt, function (p) { return shapes.inBox(view.boxes.battery, p); }, function (p) { return shapes.inBox(view.boxes.ups, p); }),
        load: loadTrims(view, g.lines.load, plug)
      };
    }

    /* Shares of a flat line's length that run inside the models at its ends. */
    function trimsOf(view, flat, inStart, inEnd) {
      var L = polyline.lengthOf(flat), n = 240, W = view.W, H = view.H;
      var sample = function (i) { var p = polyline.pointAt(flat, L * i / n); return [p[0] - W / 2, p[1] - H / 2]; };
      var a = 0, b = n;
      while (a < n && inStart(sample(a))) a++;
      while (b > a && inEnd(sample(b))) b--;
      return [a / n, (n - b) / n];
    }

    function loadTrims(view, flat, plug) {
      var L = polyline.lengthOf(flat), n = 240, W = view.W, H = view.H;
      var best = n, bestD = Infinity, a = 0;
      for (var i = 0; i <= n; i++) {
        var p = polyline.pointAt(flat, L * i / n);
        var d = Math.pow(p[0] - W / 2 - plug.x, 2) + Math.pow(p[1] - H / 2 - plug.z, 2);
        if (d < bestD) { bestD = d; best = i; }
      }
      while (a < best && shapes.inBox(view.boxes.ups, [polyline.pointAt(flat, L * a / n)[0] - W / 2, polyline.pointAt(flat, L * a / n)[1] - H / 2])) a++;
      return [a / n, (n - best) / n];
    }

    /* One frame, while the view is built and alive. */
    function render(view) {
      if (!view.alive || !view.built) return;
      view.renderer.render(view.scene, view.camera);
      view.frames++;
    }

    /* ---------- Lighting the state ---------- */

    function glow(mat, colour, lit, p) {
      if (lit) {
        var c = p.night ? textures.mix(colour, textures.WHITE, 0.16) : colour;
        mat.color.copy(c);
        mat.emissive.copy(c);
        mat.emissiveIntensity = p.night ? 0.9 : 0.5;
      } else {
        mat.color.copy(colour);
        mat.emissive.copy(textures.BLACK);
        mat.emissiveIntensity = 0;
      }
    }

    /* The materials for the state m in the colours p, and the ring round the chosen station. */
    function paint(view, m, p) {
      var parts = view.parts;
      var known = m.mode !== 'unknown';
      parts.boardTop.color.copy(p.inset);
      parts.boardSide.color.copy(p.line);
      parts.porcMats.forEach(function (x) { x.color.copy(p.porc); });
      parts.inkMats.forEach(function (x) { x.color.copy(p.ink); });
      parts.caseMats.forEach(function (x) { x.color.copy(textures.mix(p.ink, p.porc, 0.08)); });
      parts.lidMats.forEach(function (x) { x.color.copy(textures.mix(p.ink, p.porc, 0.24)); });
      parts.steelMats.forEach(function (x) { x.color.copy(textures.mix(p.ink, p.porc, p.night ? 0.7 : 0.38)); });
      parts.stoneMats.forEach(function (x) { x.color.copy(textures.mix(p.line, p.porc, 0.4)); });
      parts.plusMats.forEach(function (x) { x.color.copy(p.batt); });
      parts.minusMats.forEach(function (x) { x.color.copy(textures.mix(p.ink, p.porc, 0.16)); });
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
      parts.cables.forEach(function (x) { x.color.copy(fed ? p.load : p.off); x.emissive.copy(textures.BLACK); });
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
      parts.lamps.forEach(function (x) { if (fed) glow(x, p.load, true, p); else glow(x, textures.mix(p.ink, p.porc, 0.2), false, p); });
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
    }

    return { build: build, disposeTree: disposeTree, paint: paint, placeLogo: placeLogo, render: render, STATIONS: STATIONS };
  }());
