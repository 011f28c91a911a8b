/* The history view: its charts, their ranges and metrics, the tooltip. */
var historyView = (function () {
  var $ = core.$, ddmm = core.ddmm, fmt = core.fmt, hhmm = core.hhmm, make = core.make,
    prefs = core.prefs, said = core.said, setText = core.setText, show = core.show, t = core.t,
    timeOr0 = core.timeOr0;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    range: '24h', // the chosen range
    metric: 'inputV', // the chosen quantity
    history: null, // the history document of the range
    strip: null // the last hour, for the overview's chart
  };

  /* ---------- Charts and the history view ---------- */

  var METRICS = ['inputV', 'outputV', 'loadPct', 'batteryV', 'chargePct', 'tempC', 'freqHz'];
  var RANGES = ['1h', '6h', '24h', '7d', '30d'];
  var UNITS = { inputV: 'V', outputV: 'V', loadPct: '%', batteryV: 'V', chargePct: '%', tempC: '°C', freqHz: 'Hz' };
  var DIGITS = { inputV: 1, outputV: 1, loadPct: 0, batteryV: 2, chargePct: 0, tempC: 1, freqHz: 1 };
  var MIN_SPAN = { inputV: 10, outputV: 10, batteryV: 2, tempC: 4, freqHz: 1 };
  var FIXED_100 = { loadPct: true, chargePct: true };
  var LINE_OF = { inputV: 'grid', outputV: 'load', loadPct: 'load', batteryV: 'batt', chargePct: 'batt', tempC: 'ups', freqHz: 'grid' };
  var SVG_NS = 'http://www.w3.org/2000/svg';

  function el(tag, attrs, parent) {
    var e = document.createElementNS(SVG_NS, tag);
    if (attrs) Object.keys(attrs).forEach(function (k) {
      if (attrs[k] !== undefined && attrs[k] !== null) e.setAttribute(k, String(attrs[k]));
    });
    if (parent) parent.appendChild(e);
    return e;
  }

  function r1(v) { return Math.round(v * 10) / 10; }

  function niceTicks(min, max, count) {
    var raw = (max - min) / count;
    if (!(raw > 0)) return [min];
    var m = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10));
    var steps = [1, 2, 2.5, 5, 10];
    var step = 10 * m;
    for (var i = 0; i < steps.length; i++) {
      if (steps[i] * m >= raw - 1e-9) { step = steps[i] * m; break; }
    }
    var from = Math.floor(min / step + 1e-9) * step;
    var to = Math.ceil(max / step - 1e-9) * step;
    var out = [];
    for (var v = from, k = 0; v <= to + step * 1e-6 && k < 1000; k++, v = from + k * step) {
      out.push(Math.round(v * 1e6) / 1e6);
    }
    return out;
  }

  var TIME_STEPS = [600, 1800, 3600, 10800, 21600, 43200, 86400, 172800, 432000, 864000];

  function timeTicks(from, to, most) {
    var step = TIME_STEPS[TIME_STEPS.length - 1];
    for (var i = 0; i < TIME_STEPS.length; i++) {
      if ((to - from) / (TIME_STEPS[i] * 1000) <= most) { step = TIME_STEPS[i]; break; }
    }
    var start = new Date(from);
    var d = new Date(start.getFullYear(), start.getMonth(), start.getDate(), 0, 0, 0);
    var ticks = [];
    var days = step >= 86400;
    var guard = 0;
    while (d.getTime() <= to && guard++ < 5000) {
      if (d.getTime() >= from) ticks.push(d.getTime());
      if (days) d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + step / 86400, 0, 0, 0);
      else d = new Date(d.getTime() + step * 1000);
    }
    return { ticks: ticks, days: days };
  }

  function runs(count, test) {
    var out = [];
    var start = -1;
    for (var i = 0; i < count; i++) {
      if (test(i)) { if (start < 0) start = i; }
      else if (start >= 0) { out.push([start, i]); start = -1; }
    }
    if (start >= 0) out.push([start, count]);
    return out;
  }

  function bucketLabel(doc, i) {
    var step = (doc.stepSeconds || 60) * 1000;
    var from = doc.t[i] * 1000;
    var to = from + step;
    var span = timeOr0(doc.to) - timeOr0(doc.from);
    var long = span > 86400000 || (doc.t.length && (doc.t[doc.t.length - 1] - doc.t[0]) * 1000 + step > 86400000);
    return (long ? ddmm(from) + ' ' : '') + hhmm(from) + ' – ' + hhmm(to);
  }

  function hideTip() { var tip = $('tooltip'); if (tip) tip.hidden = true; }

  function showTip(box, x, lines) {
    var tip = $('tooltip');
    tip.textContent = '';
    lines.forEach(function (line, i) {
      tip.appendChild(make(i ? 'div' : 'strong', { className: i ? 'tip-line' : 'tip-lead', text: line }));
    });
    tip.hidden = false;
    var rect = box.getBoundingClientRect();
    var px = rect.left + x;
    var w = tip.offsetWidth;
    var left = px + 14;
    if (left + w > window.innerWidth - 8) left = px - 14 - w;
    if (left < 8) left = 8;
    var top = rect.top + 6;
    if (top < 8) top = 8;
    tip.style.left = Math.round(left) + 'px';
    tip.style.top = Math.round(top) + 'px';
  }

  function seriesOf(doc, metric) {
    return (doc && doc.series && doc.series[metric]) || { min: [], avg: [], max: [] };
  }

  /* A chart's figures: each bucket's mean, low and high (its mean where the
     document gave none), whether any bucket has a value or an outage, and
     the lowest low and the highest high. */
  function chartData(doc, metric) {
    var ser = seriesOf(doc, metric);
    var data = {
      n: (doc && doc.t && doc.t.length) || 0, onBat: (doc && doc.onBattery) || [],
      mean: function (i) { var v = ser.avg[i]; return typeof v === 'number' ? v : null; },
      lo: [], hi: [], min: Infinity, max: -Infinity, anyValue: false, anyOutage: false
    };
    for (var i = 0; i < data.n; i++) {
      var a = data.mean(i);
      if (data.onBat[i] === 1) data.anyOutage = true;
      if (a === null) { data.lo.push(null); data.hi.push(null); continue; }
      var l = typeof ser.min[i] === 'number' ? ser.min[i] : a;
      var h = typeof ser.max[i] === 'number' ? ser.max[i] : a;
      data.lo.push(l); data.hi.push(h);
      data.anyValue = true;
      if (l < data.min) data.min = l;
      if (h > data.max) data.max = h;
    }
    return data;
  }

  /* The value axis: about four round ticks, its ends and the digits its
     labels need; a span never narrower than the metric's least. */
  function valueAxis(data, metric) {
    var min = data.min, max = data.max;
    if (!data.anyValue) { min = 210; max = 230; }
    if (FIXED_100[metric]) { min = 0; max = 100; }
    var least = MIN_SPAN[metric] || 1;
    if (!FIXED_100[metric] && max - min < least) {
      var mid = (max + min) / 2;
      min = mid - least / 2; max = mid + least / 2;
    }
    var ticks = niceTicks(min, max, 4);
    min = ticks[0]; max = ticks[ticks.length - 1];
    if (max === min) max = min + least;
    var step = ticks.length > 1 ? ticks[1] - ticks[0] : 1;
    var digits = Math.abs(step - Math.round(step)) < 1e-9 ? 0 : Math.abs(step * 10 - Math.round(step * 10)) < 1e-9 ? 1 : 2;
    return { ticks: ticks, min: min, max: max, digits: digits };
  }

  /* Where things go in the box: its size, the plot's left and top edges and
     size, a bucket's middle and left edge, and a value's height. */
  function frameOf(box, n, axis) {
    var W = box.clientWidth || 280;
    var H = Number(box.getAttribute('data-height')) || 240;
    var L = 50, R = 10, T = 10, B = 24;
    var pw = Math.max(1, W - L - R), ph = Math.max(1, H - T - B);
    return {
      W: W, H: H, L: L, T: T, pw: pw, ph: ph,
      xAt: function (i) { return L + (i + 0.5) / n * pw; },
      xEdge: function (i) { return L + i / n * pw; },
      yAt: function (v) { return T + (axis.max - v) / (axis.max - axis.min) * ph; }
    };
  }

  /* The outages as bands behind the plot, a short one at least 3 pixels wide. */
  function drawOutages(svg, f, data) {
    runs(data.n, function (k) { return data.onBat[k] === 1; }).forEach(function (rn) {
      var x0 = f.xEdge(rn[0]), x1 = f.xEdge(rn[1]);
      var w = x1 - x0;
      var narrow = w < 6;
      if (w < 3) {
        var c = (x0 + x1) / 2;
        x0 = Math.max(f.L, Math.min(f.L + f.pw - 3, c - 1.5));
        w = 3;
      }
      el('rect', { x: r1(x0), y: f.T, width: r1(w), height: f.ph, 'class': narrow ? 'outage narrow' : 'outage' }, svg);
    });
  }

  /* The value axis' grid lines and labels, the unit beside the top one. */
  function drawValueAxis(svg, f, axis, unit) {
    axis.ticks.forEach(function (v, k) {
      var y = r1(f.yAt(v));
      el('line', { x1: f.L, x2: f.L + f.pw, y1: y, y2: y, 'class': 'grid' }, svg);
      var label = el('text', { x: f.L - 8, y: y + 4, 'class': 'axis', 'text-anchor': 'end' }, svg);
      label.textContent = fmt(v, axis.digits) + (k === axis.ticks.length - 1 ? ' ' + unit : '');
    });
  }

  /* Each run of buckets with a value: the band from low to high and the
     line of the means, or a dot for a run of one. */
  function drawSeries(svg, f, data) {
    var mean = data.mean, lo = data.lo, hi = data.hi;
    runs(data.n, function (k) { return mean(k) !== null; }).forEach(function (rn) {
      if (rn[1] - rn[0] === 1) {
        el('circle', { cx: r1(f.xAt(rn[0])), cy: r1(f.yAt(mean(rn[0]))), r: 3, 'class': 'dot' }, svg);
        return;
      }
      var top = [], bottom = [], line = [];
      for (var k = rn[0]; k < rn[1]; k++) {
        top.push(r1(f.xAt(k)) + ',' + r1(f.yAt(hi[k])));
        line.push(r1(f.xAt(k)) + ',' + r1(f.yAt(mean(k))));
      }
      for (var j = rn[1] - 1; j >= rn[0]; j--) bottom.push(r1(f.xAt(j)) + ',' + r1(f.yAt(lo[j])));
      el('path', { d: 'M' + top.join('L') + 'L' + bottom.join('L') + 'Z', 'class': 'band' }, svg);
      el('path', { d: 'M' + line.join('L'), 'class': 'line' }, svg);
    });
  }

  /* The time axis' labels: times of day, or days (a midnight with its weekday). */
  function drawTimeAxis(svg, f, doc, n) {
    var stepMs = (doc.stepSeconds || 60) * 1000;
    var from = doc.t[0] * 1000, to = doc.t[n - 1] * 1000 + stepMs;
    var tt = timeTicks(from, to, Math.max(2, f.pw / 70));
    tt.ticks.forEach(function (ms) {
      var x = f.L + (ms - from) / (to - from) * f.pw;
      var d = new Date(ms);
      var midnight = d.getHours() === 0 && d.getMinutes() === 0;
      var text = tt.days ? ddmm(d) : midnight ? t('weekday.short.' + d.getDay()) + ' ' + ddmm(d) : hhmm(d);
      var lab = el('text', { x: r1(x), y: f.H - 6, 'class': 'axis', 'text-anchor': 'middle' }, svg);
      lab.textContent = text;
    });
  }

  /* The pointer's bucket on the chart, with its tooltip: the cross line, the
     dot on the mean and the area that follows the pointer. Gives what the
     chart's keys use: show(i), hide(), known(i), n and the current bucket. */
  function follow(box, svg, f, data, doc, unit, digits) {
    var n = data.n, mean = data.mean, lo = data.lo, hi = data.hi, onBat = data.onBat;
    var cross = el('line', { x1: 0, x2: 0, y1: f.T, y2: f.T + f.ph, 'class': 'cross', visibility: 'hidden' }, svg);
    var dot = el('circle', { cx: 0, cy: 0, r: 4.5, 'class': 'dot hover', visibility: 'hidden' }, svg);
    var hit = el('rect', { x: f.L, y: f.T, width: f.pw, height: f.ph, 'class': 'hit' }, svg);
    box.appendChild(svg);
    var known = function (k) { return mean(k) !== null || onBat[k] === 1; };
    var state = { current: -1 };
    var showBucket = function (i) {
      var at = -1;
      for (var dd = 0; dd < n; dd++) {
        if (i - dd >= 0 && i - dd < n && known(i - dd)) { at = i - dd; break; }
        if (i + dd < n && i + dd >= 0 && known(i + dd)) { at = i + dd; break; }
      }
      if (at < 0) return;
      state.current = at;
      var x = r1(f.xAt(at));
      cross.setAttribute('x1', x); cross.setAttribute('x2', x);
      cross.setAttribute('visibility', 'visible');
      var v = mean(at);
      var lines = [v === null ? t('chart.outage') : fmt(v, digits) + ' ' + unit, bucketLabel(doc, at)];
      if (v !== null) {
        dot.setAttribute('cx', x); dot.setAttribute('cy', r1(f.yAt(v)));
        dot.setAttribute('visibility', 'visible');
        if (lo[at] !== hi[at]) lines.push(t('chart.range', { min: fmt(lo[at], digits), max: fmt(hi[at], digits) }));
        if (onBat[at] === 1) lines.push(t('chart.outage'));
      } else dot.setAttribute('visibility', 'hidden');
      showTip(box, x, lines);
    };
    var hideBucket = function () {
      cross.setAttribute('visibility', 'hidden');
      dot.setAttribute('visibility', 'hidden');
      hideTip();
    };
    var fromPointer = function (ev) {
      var rect = svg.getBoundingClientRect();
      var x = Math.max(0, Math.min(f.pw - 0.001, ev.clientX - rect.left - f.L));
      showBucket(Math.floor(x / f.pw * n));
    };
    hit.addEventListener('mousemove', fromPointer);
    hit.addEventListener('mouseleave', hideBucket);
    hit.addEventListener('touchstart', function (ev) { if (ev.touches[0]) fromPointer(ev.touches[0]); }, { passive: true });
    state.show = showBucket;
    state.hide = hideBucket;
    state.known = known;
    state.n = n;
    return state;
  }

  function drawChart(box, doc, metric) {
    box.textContent = '';
    box.setAttribute('data-line', LINE_OF[metric] || 'grid');
    var data = chartData(doc, metric);
    if (!data.anyValue && !data.anyOutage) {
      box.appendChild(make('p', { className: 'chart-empty', text: t('chart.noData') }));
      box._chart = null;
      return;
    }
    var axis = valueAxis(data, metric);
    var f = frameOf(box, data.n, axis);
    var unit = UNITS[metric] || '';
    var digits = DIGITS[metric] === undefined ? 1 : DIGITS[metric];
    var svg = el('svg', { width: f.W, height: f.H, viewBox: '0 0 ' + f.W + ' ' + f.H, role: 'img', 'class': 'chart-svg' });
    svg.setAttribute('aria-label', t('metric.' + metric) + ' (' + unit + ')');
    drawOutages(svg, f, data);
    drawValueAxis(svg, f, axis, unit);
    drawSeries(svg, f, data);
    drawTimeAxis(svg, f, doc, data.n);
    box._chart = follow(box, svg, f, data, doc, unit, digits);
  }

  function chartKeys(box) {
    box.addEventListener('focus', function () {
      var c = box._chart;
      if (c) c.show(c.current >= 0 ? c.current : c.n - 1);
    });
    box.addEventListener('blur', function () { var c = box._chart; if (c) c.hide(); });
    box.addEventListener('keydown', function (ev) {
      var c = box._chart;
      if (!c || (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight')) return;
      ev.preventDefault();
      var dir = ev.key === 'ArrowLeft' ? -1 : 1;
      for (var i = c.current + dir; i >= 0 && i < c.n; i += dir) {
        if (c.known(i)) { c.show(i); return; }
      }
    });
  }

  function buildSeg(box, values, prefix, current, choose) {
    box.textContent = '';
    values.forEach(function (v) {
      var b = make('button', { type: 'button', 'aria-pressed': String(v === current), 'data-value': v });
      said(prefix + v, b);
      b.addEventListener('click', function () { choose(v); });
      box.appendChild(b);
    });
  }

  function buildFilters() {
    buildSeg($('range-seg'), RANGES, 'range.', my.range, function (v) {
      my.range = v; prefs.set('range', v); buildFilters(); loadHistory();
    });
    buildSeg($('metric-seg'), METRICS, 'metric.', my.metric, function (v) {
      my.metric = v; prefs.set('metric', v); buildFilters(); renderHistory();
    });
    $('history-export').setAttribute('href', 'api/export/history.csv?range=' + encodeURIComponent(my.range));
    renderHistoryTitle();
  }

  function renderHistoryTitle() {
    setText('history-title', t('history.title', { metric: t('metric.' + my.metric), range: t('range.' + my.range) }));
  }

  function loadHistory() {
    var box = $('history-chart');
    box.classList.add('loading');
    var range = my.range;
    return core.api('history?range=' + encodeURIComponent(range)).then(function (r) {
      box.classList.remove('loading');
      if (r.ok && r.data && r.data.t && range === my.range) { my.history = r.data; renderHistory(); }
    });
  }

  function renderHistory() {
    renderHistoryTitle();
    var doc = my.history;
    if (!doc || shell.view !== 'history') return;
    var metric = my.metric;
    drawChart($('history-chart'), doc, metric);
    var onBat = doc.onBattery || [];
    var n = (doc.t || []).length;
    show('history-key', onBat.some(function (v) { return v === 1; }));
    var ser = seriesOf(doc, metric);
    var unit = UNITS[metric], digits = DIGITS[metric];
    var data = chartData(doc, metric);
    var sum = 0, cnt = 0;
    for (var i = 0; i < n; i++) {
      var a = data.mean(i);
      if (a !== null) { sum += a; cnt++; }
    }
    var stats = $('history-stats');
    stats.textContent = '';
    var stat = function (key, text) {
      stats.appendChild(make('div', { className: 'stat' }, [make('dt', { text: t(key) }), make('dd', { className: 'fig', text: text })]));
    };
    if (cnt) {
      stat('stats.min', fmt(data.min, digits) + ' ' + unit);
      stat('stats.avg', fmt(sum / cnt, digits) + ' ' + unit);
      stat('stats.max', fmt(data.max, digits) + ' ' + unit);
    }
    stat('stats.outages', fmt(runs(n, function (k) { return onBat[k] === 1; }).length, 0));
    var table = $('history-table');
    table.textContent = '';
    var head = make('tr', null, [
      make('th', { scope: 'col', text: t('table.time') }),
      make('th', { scope: 'col', text: t('stats.avg') + ' (' + unit + ')' }),
      make('th', { scope: 'col', text: t('stats.min') + ' (' + unit + ')' }),
      make('th', { scope: 'col', text: t('stats.max') + ' (' + unit + ')' })
    ]);
    table.appendChild(make('thead', null, head));
    var body = make('tbody');
    var shown = 0;
    for (var j = n - 1; j >= 0 && shown < 400; j--) {
      var av = ser.avg[j];
      if (typeof av !== 'number') continue;
      shown++;
      var label = bucketLabel(doc, j) + (onBat[j] === 1 ? ' (' + t('chart.outage') + ')' : '');
      body.appendChild(make('tr', null, [
        make('th', { scope: 'row', text: label }),
        make('td', { text: fmt(av, digits) }),
        make('td', { text: fmt(typeof ser.min[j] === 'number' ? ser.min[j] : av, digits) }),
        make('td', { text: fmt(typeof ser.max[j] === 'number' ? ser.max[j] : av, digits) })
      ]));
    }
    table.appendChild(body);
  }

  function loadStrip() {
    if (!$('tech').open) return Promise.resolve();
    return core.api('history?range=1h').then(function (r) {
      if (r.ok && r.data && r.data.t) { my.strip = r.data; renderStrip(); }
    });
  }

  function renderStrip() {
    if (!my.strip || shell.view !== 'overview' || !$('tech').open) return;
    drawChart($('strip-chart'), my.strip, 'inputV');
    show('strip-key', (my.strip.onBattery || []).some(function (v) { return v === 1; }));
  }

  function wireCharts() {
    var r = prefs.get('range', '24h');
    my.range = RANGES.indexOf(r) >= 0 ? r : '24h';
    var m = prefs.get('metric', 'inputV');
    my.metric = METRICS.indexOf(m) >= 0 ? m : 'inputV';
    chartKeys($('history-chart'));
    chartKeys($('strip-chart'));
    window.addEventListener('scroll', hideTip, { passive: true });
  }

  return Object.assign(my, { buildFilters: buildFilters, chartKeys: chartKeys, drawChart: drawChart, el: el,
    hideTip: hideTip, loadHistory: loadHistory, loadStrip: loadStrip, niceTicks: niceTicks, r1: r1,
    renderHistory: renderHistory, renderStrip: renderStrip, wireCharts: wireCharts });
}());
