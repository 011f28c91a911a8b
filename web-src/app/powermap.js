/* The power map on the overview: what it shows, and its 3D view loaded
   on demand. */
var powerMap = (function () {
  var $ = core.$, fmt = core.fmt, make = core.make, prefs = core.prefs, setText = core.setText,
    show = core.show, t = core.t;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    detail: '', // the station whose details are open
    view3d: null, // the 3D view while it shows
    view3dLoading: false, // its module is on its way
    map3dFailed: '', // why the 3D view is not shown
    SLOW_3D_MS: 2000 // creating the 3D view and drawing it the first time may take this long before the page gives it up on this computer
  };

  /* ---------- Power map: what it shows ---------- */

  /* Why the map shows no readings: a service that does not answer is not
     the UPS's fault. */
  function noReadings() { return link.quiet ? t('map.caption.agent') : t('map.caption.unknown'); }

  function mapModel(s) {
    var names = { mains: t('node.mains'), ups: 'UPS', load: t('node.load'), battery: t('node.battery') };
    var m = {
      mode: 'unknown', grid: 'off', batt: 'idle', load: 'off', fault: false, low: false,
      stale: link.stale, names: names, reads: {}, labels: {}, caption: noReadings(),
      charge: null, loadPct: null, cells: 0
    };
    var ups = s && s.link === 'ok' && !link.stale ? s.ups : null;
    if (!ups) {
      ['mains', 'ups', 'load', 'battery'].forEach(function (id) { m.reads[id] = [['–', 'n']]; });
    } else {
      var st = ups.status || {};
      var f = st.flags || {};
      var b = ups.battery || {};
      var source = f.utilityFail ? 'batt' : f.testInProgress ? 'test' : 'grid';
      var charge = overview.chargeOf(b);
      m.mode = 'live';
      m.grid = source === 'grid' ? 'live' : source === 'test' ? 'standby' : 'off';
      m.batt = source !== 'grid' ? 'out' : charge === null || b.cellVoltage >= 2.2 ? 'idle' : 'in';
      m.load = overview.outputOff(st) ? 'off' : 'live';
      m.fault = ups.state === 'fault' || !!f.upsFailed;
      m.low = !!f.batteryLow;
      m.charge = charge;
      m.loadPct = overview.told(st, 'loadPercent') ? st.loadPercent : null;
      m.cells = b.cells || 0;
      m.reads.mains = source === 'batt' && (!overview.told(st, 'inputVoltage') || st.inputVoltage < 20)
        ? [[t('map.read.out')]] : [[overview.figure(st, 'inputVoltage', 1, 'V'), 'n']];
      m.reads.ups = [[t('map.read.' + source)]];
      m.reads.load = m.load === 'off' ? [[t('map.read.cut')]]
        : [[t('node.loadPct') + ' '], [overview.figure(st, 'loadPercent', 0, '%'), 'n']];
      m.reads.battery = charge === null ? [['–', 'n']] : [[fmt(charge, 0) + ' %', 'n']];
      m.caption = m.load === 'off' ? t('map.caption.cut') : source === 'batt' ? t('map.caption.batt')
        : source === 'test' ? t('map.caption.test') : m.batt === 'in' ? t('map.caption.charge') : t('map.caption.grid');
    }
    Object.keys(names).forEach(function (id) {
      var read = m.reads[id].map(function (p) { return p[0]; }).join('');
      m.labels[id] = t('map.open', { name: names[id], read: read });
    });
    return m;
  }

  /* A browser that has not run the 3D module after this long keeps the flat map. */
  var LOAD_3D_MS = 5000;

  function map3dWanted() { return link.fullAccess() && prefs.get('map3d', 'off') === 'on'; }

  function drawMap(s) {
    try {
      var m = mapModel(s);
      var outage = !!overview.flagsOf(s).utilityFail;
      var parts = [m.caption];
      if (map3dWanted()) {
        if (my.map3dFailed) parts.push(t('map.3d.' + my.map3dFailed));
        else if (outage) parts.push(t('map.3d.outage'));
      }
      if (my.view3d && !outage) parts.push(t('map.3d.turn'));
      parts.push(t('map.hint'));
      setText('map-caption', parts.filter(function (x) { return x; }).join(' '));
      if (window.orvaneMap) window.orvaneMap.draw(m);
    } catch (e) {
      console.error('map:', e);
    }
  }

  /* The map drawn again from the last state, once the 3D view came or went. */
  function redraw() { drawMap(link.state); }

  function sync3d() {
    var full = link.fullAccess();
    var btn = $('map-3d');
    show(btn, full);
    btn.setAttribute('aria-pressed', String(map3dWanted()));
    var outage = !!link.flags().utilityFail;
    var should = map3dWanted() && !outage && !my.map3dFailed;
    var was = !!my.view3d;
    if (should && !my.view3d && !my.view3dLoading) {
      my.view3dLoading = true;
      load3d().then(function (mod) {
        var started = Date.now();
        var view = mod.create($('diagram'), fail3d, prefs);
        my.view3dLoading = false;
        if (!map3dWanted() || my.map3dFailed) { try { view.dispose(); } catch (e) { /* gone */ } return; }
        my.view3d = view;
        window.orvaneMap.use3d(view);
        if (Date.now() - started > my.SLOW_3D_MS) { fail3d('slow'); return; }
        turnButtons();
        redraw();
      }).catch(function (e) {
        my.view3dLoading = false;
        console.error('3D:', e);
        fail3d('none');
      });
    } else if (!should && my.view3d) {
      stop3d();
    }
    turnButtons();
    if (was !== !!my.view3d) redraw();
  }

  function load3d() {
    if (window.orvaneMap3d) return Promise.resolve(window.orvaneMap3d);
    return new Promise(function (resolve, reject) {
      var done = false;
      var sc = document.createElement('script');
      var timer = setTimeout(function () { finish(new Error('map3d: no answer')); }, LOAD_3D_MS);
      function finish(err) {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (err) reject(err);
        else if (window.orvaneMap3d) resolve(window.orvaneMap3d);
        else reject(new Error('map3d: loaded without its object'));
      }
      sc.type = 'module';
      sc.src = 'map3d.js';
      sc.onload = function () { finish(null); };
      sc.onerror = function () { finish(new Error('map3d: cannot load')); };
      document.head.appendChild(sc);
    });
  }

  function stop3d() {
    var v = my.view3d;
    my.view3d = null;
    if (window.orvaneMap) window.orvaneMap.use3d(null);
    if (v) { try { v.dispose(); } catch (e) { console.error('3D:', e); } }
    turnButtons();
  }

  function fail3d(why) {
    my.map3dFailed = why;
    if (why === 'slow') prefs.set('map3d.slow', '1');
    if (my.view3d) stop3d();
    redraw();
  }

  function turnButtons() {
    show('map-3d-left', !!my.view3d);
    show('map-3d-right', !!my.view3d);
  }

  function openDetail(id) {
    my.detail = my.detail === id || !id ? '' : id;
    if (window.orvaneMap) window.orvaneMap.select(my.detail);
    if (my.detail && prefs.get('tip.map', '') !== 'seen') {
      prefs.set('tip.map', 'seen');
      show('tip-map', false);
    }
    if (my.view3d && my.view3d.select) my.view3d.select(my.detail);
    var s = link.state;
    if (s) overview.renderDiagram(s);
    else renderDetail(null);
    var box = $('node-detail');
    if (my.detail && box.scrollIntoView) box.scrollIntoView({ block: 'nearest' });
  }

  function detailRow(label, value, under, isFigure) {
    var rows = [make('dt', { text: label }), make('dd', null, [make('span', { className: isFigure ? 'fig' : 'word', text: value })])];
    if (under) rows[1].appendChild(make('span', { className: 'nd-sub', text: under }));
    return rows;
  }

  /* The open station's details from the state s (none before the first). */
  function renderDetail(s) {
    var id = my.detail;
    show('node-detail', !!id);
    if (!id) return;
    setText('nd-title', id === 'ups' ? 'UPS' : t('node.' + id));
    var list = $('nd-list');
    list.textContent = '';
    var rows = [];
    var ups = s && s.link === 'ok' && !link.stale ? s.ups : null;
    if (!ups) {
      rows = detailRow(t('nd.state'), noReadings(), '', false);
    } else {
      var st = ups.status || {};
      var f = st.flags || {};
      if (id === 'mains') {
        var under = !f.utilityFail ? t('nd.mains.on')
          : overview.told(st, 'inputVoltage') && st.inputVoltage >= 20 ? t('nd.mains.unstable') : t('nd.mains.out');
        rows = detailRow(t('tech.inV'), overview.figure(st, 'inputVoltage', 1, 'V'), under, true)
          .concat(detailRow(t('tech.hz'), overview.figure(st, 'frequency', 1, 'Hz'), '', true));
      } else if (id === 'ups') {
        rows = detailRow(t('tech.model'), overview.modelName(s), '', false)
          .concat(detailRow(t('tech.temp'), overview.figure(st, 'temperature', 1, '°C'), '', true))
          .concat(detailRow(t('tech.mode'), f.standbyType ? t('tech.mode.standby') : t('tech.mode.online'), '', false));
      } else if (id === 'load') {
        var ov = overview.outV(st);
        var lu = overview.outputOff(st) ? t('nd.load.off')
          : overview.told(st, 'outputVoltage') || overview.told(st, 'loadPercent') ? t('nd.load.on') : '';
        rows = detailRow(t('tech.outV'), ov === '–' ? ov : ov + ' V', lu, true)
          .concat(detailRow(t('node.loadPct'), overview.figure(st, 'loadPercent', 0, '%'), t('vital.loadSub'), true));
      } else if (id === 'battery') {
        var bv = overview.batteryVolts(ups);
        rows = detailRow(t('tech.batPct'), overview.chargeText(ups.battery), overview.batteryState(ups), true)
          .concat(detailRow(t('tech.batV'), bv === '–' ? bv : bv + ' V', overview.cellLine(ups), true))
          .concat(detailRow(t('tech.runtime'), battery.runtimeFigure(s), battery.runtimeNote(s), true));
      }
    }
    rows.forEach(function (r) { list.appendChild(r); });
    show('beeper-row', link.fullAccess() && id === 'ups');
  }

  function wireMap() {
    if (prefs.get('map3d.slow', '') === '1') my.map3dFailed = 'slow';
    if (window.orvaneMap) window.orvaneMap.mount($('diagram'), openDetail);
    $('nd-close').addEventListener('click', function () { openDetail(''); });
    $('map-3d').addEventListener('click', function () {
      var on = prefs.get('map3d', 'off') !== 'on';
      prefs.set('map3d', on ? 'on' : 'off');
      if (on) { my.map3dFailed = ''; prefs.set('map3d.slow', ''); }
      sync3d();
      redraw();
    });
    $('map-3d-left').addEventListener('click', function () { if (my.view3d) my.view3d.turn(30); });
    $('map-3d-right').addEventListener('click', function () { if (my.view3d) my.view3d.turn(-30); });
  }

  return Object.assign(my, { drawMap: drawMap, load3d: load3d, mapModel: mapModel,
    renderDetail: renderDetail, sync3d: sync3d, wireMap: wireMap });
}());
