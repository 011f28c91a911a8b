  /* The view the page makes in the map's box: built for the flat layout, lit
     by each state the page hands it, turned, and told to the page when its
     WebGL context is lost; disposed of when the page is done with it. */
  var view3d = (function () {
    /* The renderer with its canvas first in the box, the scene and its lights. */
    function stage(box) {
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

      var world = new THREE.Scene();
      var cam = new THREE.PerspectiveCamera(24, 1, 1, 1000);
      var hemi = new THREE.HemisphereLight(0xffffff, 0x3a4a5c, 1.15);
      var sun = new THREE.DirectionalLight(0xffffff, 2.3);
      sun.castShadow = true;
      sun.shadow.mapSize.set(1024, 1024);
      sun.shadow.bias = -0.0005;
      var rim = new THREE.DirectionalLight(0xdfe8f2, 0.7);
      world.add(hemi, sun, sun.target, rim, rim.target);
      return { renderer: renderer, canvas: canvas, scene: world, camera: cam, sun: sun, rim: rim };
    }

    /* box: the map's box; onFail(why): told once when the view can no longer
       draw ('lost'); store: where the turned angle is kept (get and set). */
    function create(box, onFail, store) {
      // Everything the view's parts share: the stage, the drawings, what is
      // built and the angle it is seen from.
      var view = Object.assign(stage(box), {
        box: box, store: store, tex: textures.make(), blank: textures.blank(), logo: null, logoAspect: 0,
        alive: true, built: false, frames: 0, W: 0, H: 0, g: null, u: 1, tube: 2.9,
        az: camera.FIRST_AZ, el: 35, dist: 0, aim: new THREE.Vector3(), drawn: '', model: null, selected: '', blocks: 1,
        root: null, parts: null, fitPoints: [], tall: false, trims: null, raf: 0, lostTold: false,
        keptAngle: camera.keptAngle(store)
      });
      var canvas = view.canvas;

      textures.loadLogo(function (t, aspect) {
        if (!view.alive) { t.dispose(); return; }
        view.logo = t;
        view.logoAspect = aspect;
        if (view.parts && view.parts.logo) {
          scene.placeLogo(view);
          scene.render(view);
        }
      });

      function build(g, W, H, m) {
        if (!view.alive) return camera.layout(view);
        scene.build(view, g, W, H);
        camera.start(view);
        if (view.logo) scene.placeLogo(view);
        camera.fit(view, 10);
        view.built = true;
        view.drawn = '';
        if (m) update(m);
        return camera.layout(view);
      }

      /* What a frame shows: one drawn frame a state, however often it comes. */
      function keyOf(m, p) {
        var charge = m.charge === null || m.charge === undefined ? '-' : Math.round(m.charge / 4);
        var load = m.loadPct === null || m.loadPct === undefined ? '-' : Math.ceil(m.loadPct / 20);
        return [m.mode, m.grid, m.batt, m.load, !!m.fault, !!m.low, charge, load, view.selected, p.key].join('|');
      }

      function update(m) {
        if (!view.alive) return;
        if (m) view.model = m;
        if (!view.built || !view.model) return;
        var p = textures.palette();
        var key = keyOf(view.model, p);
        if (key === view.drawn) return;
        view.drawn = key;
        scene.paint(view, view.model, p);
        textures.drawState(view.tex, view.model, p);
        scene.render(view);
      }

      function select(id) {
        view.selected = scene.STATIONS.indexOf(id) >= 0 ? id : '';
        update();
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

      var release = camera.grab(view);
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
        release();
        canvas.removeEventListener('webglcontextlost', onLost);
        themeWatch.disconnect();
        if (dark) { if (dark.removeEventListener) dark.removeEventListener('change', onTheme); else if (dark.removeListener) dark.removeListener(onTheme); }
        if (view.root) scene.disposeTree(view.root);
        Object.keys(view.tex).forEach(function (k) { view.tex[k].tex.dispose(); });
        view.blank.dispose();
        if (view.logo) view.logo.dispose();
        view.sun.shadow.dispose();
        view.renderer.dispose();
        view.renderer.forceContextLoss();
        if (canvas.parentNode) canvas.parentNode.removeChild(canvas);
      }

      var tex = view.tex;
      return {
        shape: function (m) {
          var cells = m && Number(m.cells);
          if (cells >= 6) view.blocks = shapes.clamp(Math.round(cells / 6), 1, 8);
          return String(view.blocks);
        },
        build: build,
        layout: function () { return camera.layout(view); },
        update: update,
        select: select,
        turn: function (deg) { camera.turn(view, deg); },
        reset: function () { camera.reset(view); },
        dispose: dispose,
        // For a look from outside: frames drawn so far, the angle in degrees and the drawings.
        get frames() { return view.frames; },
        angle: function () { return [view.az, view.el]; },
        drawings: { display: tex.display.canvas, screen: tex.screen.canvas, gauge: tex.gauge.canvas, rack: tex.rack.canvas }
      };
    }

    return { create: create };
  }());
