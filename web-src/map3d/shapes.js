  /* Geometry the models are built from, and boxes around them. */
  var shapes = (function () {
    var DEG = Math.PI / 180;

    function clamp(v, a, b) { return v < a ? a : v > b ? b : v; }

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

    /* The flat map's rounded line as a 3D path lying at height y. */
    function roundedPath(points, radius, y) {
      var path = new THREE.CurvePath();
      var V = function (p) { return new THREE.Vector3(p[0], y, p[1]); };
      var from = V(points[0]);
      polyline.corners(points, radius).forEach(function (c) {
        if (!c.from) return;
        var a = V(c.from), b = V(c.to);
        if (from.distanceTo(a) > 0.01) path.add(new THREE.LineCurve3(from, a));
        path.add(new THREE.QuadraticBezierCurve3(a, V(c.at), b));
        from = b;
      });
      var last = V(points[points.length - 1]);
      if (from.distanceTo(last) > 0.01 || !path.curves.length) path.add(new THREE.LineCurve3(from, last));
      return path;
    }

    function boxOf(obj) { return new THREE.Box3().setFromObject(obj); }

    function corners(b) {
      var out = [];
      for (var i = 0; i < 8; i++) out.push(new THREE.Vector3(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z));
      return out;
    }

    /* Whether the board point p ([x, z]) lies inside the box seen from above. */
    function inBox(b, p) { return p[0] >= b.min.x && p[0] <= b.max.x && p[1] >= b.min.z && p[1] <= b.max.z; }

    return { barMatrix: barMatrix, boxOf: boxOf, clamp: clamp, corners: corners, DEG: DEG, inBox: inBox,
      merge: merge, roundedBox: roundedBox, roundedPath: roundedPath, roundedRect: roundedRect };
  }());
