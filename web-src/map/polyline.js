  /* The power map's lines as polylines of [x, y] points: their rounded
     corners, their length and the points along them. The flat map and its 3D
     view both draw from these (the build joins this file into web/map.js and
     web/map3d.js), so that the trains run on the lines the models stand on. */
  var polyline = (function () {
    /* Each inner corner rounded by a circular arc of the given radius, made
       smaller where half a leg is too short for it: the arc runs from `from`
       to `to` with radius `r`, and `sweep` is its SVG sweep flag. A corner
       that does not turn, or a leg of no length, gives only its point `at`. */
    function corners(points, radius) {
      var out = [];
      for (var i = 1; i < points.length - 1; i++) {
        var p0 = points[i - 1], p = points[i], p1 = points[i + 1];
        var ax = p[0] - p0[0], ay = p[1] - p0[1];
        var bx = p1[0] - p[0], by = p1[1] - p[1];
        var la = Math.sqrt(ax * ax + ay * ay), lb = Math.sqrt(bx * bx + by * by);
        if (!la || !lb) { out.push({ at: p }); continue; }
        ax /= la; ay /= la; bx /= lb; by /= lb;
        var turn = Math.acos(Math.max(-1, Math.min(1, ax * bx + ay * by)));
        if (turn < 0.001) { out.push({ at: p }); continue; }
        var tan = Math.tan(turn / 2);
        var cut = Math.min(radius * tan, la / 2, lb / 2);
        out.push({
          at: p, from: [p[0] - ax * cut, p[1] - ay * cut], to: [p[0] + bx * cut, p[1] + by * cut],
          r: cut / tan, sweep: ax * by - ay * bx > 0 ? 1 : 0
        });
      }
      return out;
    }

    function lengthOf(pts) {
      var L = 0;
      for (var i = 1; i < pts.length; i++) L += Math.sqrt(Math.pow(pts[i][0] - pts[i - 1][0], 2) + Math.pow(pts[i][1] - pts[i - 1][1], 2));
      return L;
    }

    /* The point `at` along the line from its start; past either end, that end. */
    function pointAt(pts, at) {
      var walked = 0;
      for (var i = 1; i < pts.length; i++) {
        var dx = pts[i][0] - pts[i - 1][0], dy = pts[i][1] - pts[i - 1][1];
        var seg = Math.sqrt(dx * dx + dy * dy);
        if (walked + seg >= at || i === pts.length - 1) {
          var f = seg ? Math.max(0, Math.min(1, (at - walked) / seg)) : 0;
          return [pts[i - 1][0] + dx * f, pts[i - 1][1] + dy * f];
        }
        walked += seg;
      }
      return pts[0];
    }

    /* The line sampled every 10 units or so (at least 8 steps) and passed
       through proj, without the shares of its length that trims gives for
       each end (the parts that run inside a model). */
    function along(pts, proj, trims) {
      var L = lengthOf(pts);
      var a = L * ((trims && trims[0]) || 0), b = L * (1 - ((trims && trims[1]) || 0));
      if (b - a < 1) return [];
      var n = Math.max(8, Math.ceil((b - a) / 10));
      var out = [];
      for (var i = 0; i <= n; i++) {
        var p = pointAt(pts, a + (b - a) * i / n);
        out.push(proj ? proj(p) : p);
      }
      return out;
    }

    return { along: along, corners: corners, lengthOf: lengthOf, pointAt: pointAt };
  }());
