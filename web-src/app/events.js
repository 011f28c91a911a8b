/* The event log view: its filters, the day strip and the events CSV. */
var eventLog = (function () {
  var $ = core.$, dayText = core.dayText, ddmm = core.ddmm, duration = core.duration,
    fmt = core.fmt, fullDate = core.fullDate, has = core.has, hhmm = core.hhmm, hhmmss = core.hhmmss,
    make = core.make, notifyError = core.notifyError, pad2 = core.pad2, parseTime = core.parseTime,
    plural = core.plural, sameDay = core.sameDay, setText = core.setText, show = core.show, stamp = core.stamp, t = core.t;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    events: null, // the event log, newest first
    older: [], // the older events read page by page after it, newest first
    more: false // the log may hold events older than those read
  };

  /* ---------- Event log, day strip, events CSV ---------- */

  var EVENT_TONE = {};
  ['mains_restored', 'ups_connected'].forEach(function (k) { EVENT_TONE[k] = 'ok'; });
  ['outage_started', 'shutdown_warning', 'ups_output_cut', 'ups_cut_confirmed', 'ups_output_cut_skipped',
    'alert_started', 'reminder', 'schedule_skipped'].forEach(function (k) { EVENT_TONE[k] = 'warn'; });
  ['battery_low', 'ups_fault', 'ups_disconnected', 'signin_locked', 'action_shutdown', 'action_hibernate',
    'ups_output_cut_failed', 'notify_failed', 'shutdown_failed', 'update_failed'].forEach(function (k) { EVENT_TONE[k] = 'bad'; });

  var DAY_MS = 86400000;
  /* Events read at a time, for the lists and for each older page. */
  var PAGE = 300;

  function outagesOfDay(events, nowMs, current) {
    var start = nowMs - DAY_MS;
    var out = [];
    var restore = null;
    var newestStart = true;
    for (var i = 0; i < events.length; i++) {
      var ev = events[i];
      var at = parseTime(ev.time);
      if (!isFinite(at)) continue;
      if (ev.kind === 'mains_restored') { restore = at; continue; }
      if (ev.kind !== 'outage_started') continue;
      var end, cur = false;
      if (restore !== null) end = restore;
      else if (newestStart && current) { end = nowMs; cur = true; }
      else end = at;
      newestStart = false;
      restore = null;
      if (end < start) break;
      out.push({ from: Math.max(at, start), to: Math.min(end, nowMs), current: cur });
    }
    return out;
  }

  function renderDay() {
    var box = $('day-strip');
    if (!box || shell.view !== 'overview') return;
    var nowMs = link.now();
    var list = outagesOfDay(my.events || [], nowMs, !!link.flags().utilityFail);
    var W = box.clientWidth || 280, H = 120, y = 50, x0 = 14, x1 = Math.max(x0 + 1, W - 14);
    var start = nowMs - DAY_MS;
    var xOf = function (ms) { return x0 + (ms - start) / DAY_MS * (x1 - x0); };
    box.textContent = '';
    var svg = historyView.el('svg', { width: W, height: H, viewBox: '0 0 ' + W + ' ' + H, role: 'img', 'class': 'day-svg' });
    historyView.el('line', { x1: x0, x2: historyView.r1(x1), y1: y, y2: y, 'class': 'day-line' }, svg);
    var nowLabel = historyView.el('text', { x: historyView.r1(x1), y: y + 34, 'text-anchor': 'end', 'class': 'day-label' }, svg);
    nowLabel.textContent = t('day.now');
    historyView.el('line', { x1: historyView.r1(x1), x2: historyView.r1(x1), y1: y - 9, y2: y + 9, 'class': 'day-tick' }, svg);
    box.appendChild(svg);
    var nowBox = null;
    try { nowBox = nowLabel.getBBox(); } catch (e) { nowBox = null; }
    var h = new Date(start);
    h = new Date(h.getFullYear(), h.getMonth(), h.getDate(), h.getHours() + 1, 0, 0);
    for (var guard = 0; h.getTime() <= nowMs - 45 * 60000 && guard < 30; guard++, h = new Date(h.getFullYear(), h.getMonth(), h.getDate(), h.getHours() + 1, 0, 0)) {
      if (h.getHours() % 6) continue;
      var x = historyView.r1(xOf(h.getTime()));
      historyView.el('line', { x1: x, x2: x, y1: y - 9, y2: y + 9, 'class': 'day-tick' }, svg);
      var lab = historyView.el('text', { x: x, y: y + 34, 'text-anchor': 'middle', 'class': 'day-label' }, svg);
      lab.textContent = hhmm(h);
      var bb = null;
      try { bb = lab.getBBox(); } catch (e) { bb = null; }
      if (bb && ((nowBox && bb.x + bb.width > nowBox.x - 8) || bb.x < -8)) svg.removeChild(lab);
    }
    var stops = [];
    list.slice().reverse().forEach(function (o) {
      var secs = Math.max(0, (o.to - o.from) / 1000);
      var stop = { x: xOf((o.from + o.to) / 2), secs: secs, current: o.current };
      stop.r = Math.min(26, 6 + 6 * Math.sqrt(secs / 60));
      var prev = stops[stops.length - 1];
      if (prev && Math.abs(stop.x - prev.x) < prev.r + stop.r) {
        prev.secs += stop.secs;
        prev.x = (prev.x + stop.x) / 2;
        prev.r = Math.min(26, 6 + 6 * Math.sqrt(prev.secs / 60));
        prev.current = prev.current || stop.current;
      } else stops.push(stop);
    });
    stops.forEach(function (s) {
      historyView.el('circle', { cx: historyView.r1(s.x), cy: y, r: historyView.r1(s.r), 'class': s.current ? 'day-stop current' : 'day-stop' }, svg);
    });
    var total = list.reduce(function (sum, o) { return sum + Math.max(0, (o.to - o.from) / 1000); }, 0);
    var sum = !list.length ? t('day.none') : list.length === 1 ? t('day.outages.one', { span: duration(total) })
      : t('day.outages.other', { n: fmt(list.length, 0), span: duration(total) });
    setText('day-sum', sum);
    svg.setAttribute('aria-label', t('overview.day') + ': ' + sum);
  }

  var NUM = '(\\d+)';
  var WORD = '(\\w+)';

  function describe(ev) {
    var kind = ev.kind || '';
    var detail = ev.detail === undefined || ev.detail === null ? '' : String(ev.detail);
    var out = { title: has('event.' + kind) ? t('event.' + kind) : kind, extra: detail, tone: EVENT_TONE[kind] || '' };
    var m;
    if (kind === 'shutdown_cancelled') {
      if (/^\w+$/.test(detail)) {
        out.extra = '';
        if (has('event.shutdown_cancelled.' + detail)) out.title = t('event.shutdown_cancelled.' + detail);
      }
    } else if (kind === 'shutdown_warning') {
      m = new RegExp('^' + WORD + ' in ' + NUM + ' s \\(' + WORD + '\\)$').exec(detail);
      if (m && has('count.' + m[1])) {
        out.extra = t('count.' + m[1]) + ' ' + duration(+m[2]) + '.';
        if (has('reason.' + m[3])) out.extra += ' ' + t('reason.' + m[3]) + '.';
      }
    } else if (kind === 'ups_output_cut') {
      m = /^off in (\d+) min, on again after (\d+) min( \(dry-run\))?$/.exec(detail);
      if (m) {
        out.extra = t('event.ups_output_cut.detail', { delay: fmt(+m[1], 0), restore: fmt(+m[2], 0) });
        if (m[3]) out.extra += ' ' + t('event.ups_output_cut.dry');
      }
    } else if (kind === 'shutdown_failed') {
      m = /^(\w+): ([\s\S]*?)(?:, again in (\d+) s|, given up after (\d+) tries)?$/.exec(detail);
      if (m) {
        var head = m[3] ? t('event.shutdown_failed.again', { seconds: fmt(+m[3], 0) })
          : m[4] ? t('event.shutdown_failed.gaveUp', { tries: fmt(+m[4], 0) }) : '';
        out.extra = (head ? head + ' ' : '') + '(' + m[2] + ')';
      }
    } else if (kind === 'alert_started' || kind === 'alert_ended') {
      m = /^(\w+): ([\d.]+)(?:, (\d+) s|, (fixed since connected))?$/.exec(detail);
      if (m) {
        var value = overview.alertValue(m[1], Number(m[2]));
        if (m[3]) {
          out.extra = t(m[1] === 'avr' ? 'event.alert.ended.avr' : 'event.alert.ended',
            { name: overview.alertName(m[1]), value: value, span: duration(+m[3]) });
        } else {
          out.extra = overview.alertName(m[1]) + ': ' + value + '.';
          if (m[4]) out.extra += ' ' + t('alert.fixed');
        }
      }
    } else if (kind === 'reminder') {
      m = /^(\w+): (\d{4}-\d{2}-\d{2})$/.exec(detail);
      if (m && has('event.reminder.' + m[1])) out.extra = t('event.reminder.' + m[1], { date: dayText(m[2]) });
    } else if (kind === 'update_failed') {
      m = /^(\S+): (\w+)$/.exec(detail);
      if (m) out.extra = m[1] + ': ' + (has('update.error.' + m[2]) ? t('update.error.' + m[2]) : t('update.error.failed'));
    } else if (kind === 'ups_output_cut_skipped') {
      if (/^\w+$/.test(detail) && has('event.ups_output_cut_skipped.' + detail)) out.extra = t('event.ups_output_cut_skipped.' + detail);
    } else if (kind === 'battery_test_started') {
      m = /^(quick|minutes|deep)(?: (\d+))?(, schedule)?$/.exec(detail);
      if (m) {
        out.extra = t('event.test.' + m[1], { n: m[2] ? fmt(+m[2], 0) : '' });
        if (m[3]) out.extra += ' ' + t('event.test.scheduled');
      }
    } else if (kind === 'schedule_skipped') {
      m = /^(off|test): (\w+)$/.exec(detail);
      if (m) {
        out.extra = t('event.skip.' + m[1]) + ': ' + (has('event.skip.why.' + m[2]) ? t('event.skip.why.' + m[2]) : m[2]) + '.';
      }
    } else if (kind === 'hook_ran') {
      m = /^(ok|failed|timeout), (\d+) s$/.exec(detail);
      if (m) out.extra = t('event.hook.' + m[1], { span: duration(+m[2]) });
      else if (detail === 'refused') out.extra = t('event.hook.refused');
    } else if (kind === 'battery_test_ended') {
      m = /^(\w+), lowest ([\d.]+|unknown) V per cell, (\d+) s(?:, (cancelled|interrupted by an outage|never reported by the UPS))?$/.exec(detail);
      if (m) {
        out.extra = m[2] === 'unknown' ? t('event.test.resultUnknown', { span: duration(+m[3]) })
          : t('event.test.result', { v: fmt(Number(m[2]), 2), span: duration(+m[3]) });
        var endings = { 'cancelled': 'event.test.cancelled', 'interrupted by an outage': 'event.test.outage', 'never reported by the UPS': 'event.test.unseen' };
        if (m[4]) out.extra += ' ' + t(endings[m[4]]);
      }
    } else if (kind === 'notify_failed') {
      m = /^(\w+): (\w+)$/.exec(detail);
      if (m) {
        out.extra = (has('notify.channel.' + m[1]) ? t('notify.channel.' + m[1]) : m[1]) + ': ' + notifyError(m[2], m[1]);
      }
    } else if (kind === 'settings_changed') {
      m = /^(imported|reset)(?:: ([\s\S]*))?$/.exec(detail);
      var lead = '', list = detail;
      if (m) { lead = t('event.settings.' + m[1]); list = m[2] || ''; }
      var items = list ? list.split(', ').map(describeChange).join(' · ') : '';
      out.extra = [lead, items].filter(function (x) { return x; }).join('. ');
    } else if (kind.indexOf('action_') === 0) {
      m = /^(\w+)( \(dry-run\))?$/.exec(detail);
      if (m) {
        // A dry run's action was only played: its title says so.
        if (m[2] && has('event.' + kind + '.dry')) {
          out.title = t('event.' + kind + '.dry');
          out.tone = 'warn';
        }
        out.extra = (has('reason.' + m[1]) ? t('reason.' + m[1]) : m[1]) + '.';
      }
    }
    return out;
  }

  function numText(v, digitsIfNot) {
    var n = Number(v);
    if (!isFinite(n)) return v;
    return fmt(n, Math.round(n) === n ? 0 : digitsIfNot);
  }

  function describeChange(item) {
    var m = /^([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)*)=([\s\S]*)$/.exec(item);
    if (!m || !has('event.settings.' + m[1])) return item;
    var key = m[1], v = m[2], words;
    var kp = 'event.settings.' + key;
    if (v === 'true' || v === 'false') words = t(v === 'true' ? 'event.settings.on' : 'event.settings.off');
    else if (v === 'changed') words = t('event.settings.changed');
    else if (key === 'notify.reports.hour') words = pad2(Number(v) || 0) + ':00';
    else if (v === '' || v === '0') words = has(kp + '.zero') ? t(kp + '.zero') : t('event.settings.empty');
    else if (/Seconds$/.test(key)) words = duration(Number(v));
    else if (/Minutes$/.test(key)) words = duration(Number(v) * 60);
    else if (key === 'retentionDays') words = plural('event.settings.days', Number(v));
    else if (key === 'protect.action') words = has('event.settings.action.' + v) ? t('event.settings.action.' + v) : v;
    else if (key === 'notify.language') words = v === 'en' ? 'English' : 'Tiếng Việt';
    else if (key === 'battery.ampHours') words = battery.fmtAh(Number(v)) + ' Ah';
    else if (key === 'battery.watts') words = fmt(Number(v), 0) + ' W';
    else if (key === 'battery.loadPowerFactor') words = fmt(Number(v), 2);
    else if (key === 'battery.installed' || key === 'warranty.upsBought') words = dayText(v);
    else if (key.indexOf('alerts.') === 0) words = numText(v, 1) + ' V';
    else if (key.indexOf('warranty.') === 0 && /Months$/.test(key)) words = plural('settings.battery.months', Number(v));
    else if (/\.recipients$/.test(key)) words = fmt(Number(v), 0);
    else words = v;
    return t(kp) + ': ' + words;
  }

  function eventItem(ev, seconds) {
    var d = describe(ev);
    var at = parseTime(ev.time);
    var when = !isFinite(at) ? '' : seconds ? hhmmss(at) : sameDay(at, link.now()) ? hhmm(at) : ddmm(at);
    var timeEl = make('time', { className: 'ev-time', text: when });
    if (ev.time) timeEl.setAttribute('datetime', String(ev.time));
    var body = make('div', { className: 'ev-body' }, [
      make('span', { className: 'ev-title', 'data-tone': d.tone || 'none', text: d.title })
    ]);
    if (d.extra) body.appendChild(make('span', { className: 'ev-extra', text: d.extra }));
    if (ev._lasted) body.appendChild(make('span', { className: 'ev-extra', text: ev._lasted }));
    return make('li', { className: 'ev' }, [timeEl, body]);
  }

  function renderEvents() {
    var recent = $('recent-events'), full = $('all-events');
    if (!recent || !full) return;
    var list = my.events === null ? null : my.events.concat(my.older);
    recent.textContent = '';
    full.textContent = '';
    renderDay();
    show('events-older', my.events !== null && my.more);
    if (list === null) return;
    if (!list.length) {
      recent.appendChild(make('li', { className: 'ev empty', text: t('events.empty') }));
      full.appendChild(make('li', { className: 'ev empty', text: t('events.empty') }));
      return;
    }
    var lasted = {};
    var waiting = -1;
    for (var i = 0; i < list.length; i++) {
      if (list[i].kind === 'mains_restored') waiting = i;
      else if (list[i].kind === 'outage_started' && waiting >= 0) {
        var secs = (parseTime(list[waiting].time) - parseTime(list[i].time)) / 1000;
        if (isFinite(secs)) lasted[waiting] = t('event.lasted', { span: duration(secs) });
        waiting = -1;
      }
    }
    var shown = list.map(function (ev, k) {
      var copy = { time: ev.time, kind: ev.kind, detail: ev.detail };
      if (lasted[k]) copy._lasted = lasted[k];
      return copy;
    });
    shown.slice(0, 5).forEach(function (ev) { recent.appendChild(eventItem(ev, false)); });
    var lastDay = '';
    var n = link.now();
    shown.forEach(function (ev) {
      var at = parseTime(ev.time);
      var day = isFinite(at) ? stamp(at).slice(0, 10) : '';
      if (day !== lastDay) {
        lastDay = day;
        var words = !isFinite(at) ? '' : sameDay(at, n) ? t('day.today') : sameDay(at, n - DAY_MS) ? t('day.yesterday') : fullDate(at);
        full.appendChild(make('li', { className: 'ev-day', role: 'presentation' }, [make('h3', { text: words })]));
      }
      full.appendChild(eventItem(ev, true));
    });
  }

  function eventKey(ev) { return ev.time + '\n' + ev.kind + '\n' + (ev.detail || ''); }

  /* The events of list that are not among those already held. */
  function unseen(list, held) {
    var have = {};
    held.forEach(function (ev) { have[eventKey(ev)] = true; });
    return list.filter(function (ev) { return !have[eventKey(ev)]; });
  }

  function loadEvents() {
    return core.api('events?limit=' + PAGE).then(function (r) {
      if (!r.ok) return false;
      my.events = Array.isArray(r.data.events) ? r.data.events : [];
      if (!my.older.length) my.more = my.events.length >= PAGE;
      my.older = unseen(my.older, my.events);
      renderEvents();
      return true;
    });
  }

  /* The next page of older events: those after the ones held, counted from
     the newest. Events written meanwhile move the page towards the newest,
     so what comes back twice is dropped. */
  var loadingOlder = false;
  function loadOlder() {
    if (loadingOlder || my.events === null) return Promise.resolve(false);
    loadingOlder = true;
    var btn = $('events-older');
    btn.disabled = true;
    var held = my.events.concat(my.older);
    return core.api('events?limit=' + PAGE + '&skip=' + held.length).then(function (r) {
      loadingOlder = false;
      btn.disabled = false;
      if (!r.ok) return false;
      var page = Array.isArray(r.data.events) ? r.data.events : [];
      my.older = my.older.concat(unseen(page, held));
      my.more = page.length >= PAGE;
      renderEvents();
      return true;
    });
  }

  function csvCell(v) {
    if (v === undefined || v === null) return '';
    var s = String(v);
    return /["\r\n,]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  function saveFile(name, text, type) {
    var blob = new Blob(['\ufeff' + text], { type: type || 'text/csv;charset=utf-8' });
    var url = URL.createObjectURL(blob);
    var a = make('a', { href: url, download: name, className: 'sr' });
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
    setTimeout(function () { URL.revokeObjectURL(url); }, 30000);
  }

  function exportEvents() {
    return core.api('events?limit=1000').then(function (r) {
      if (!r.ok) return;
      var list = Array.isArray(r.data.events) ? r.data.events : [];
      var rows = [[t('export.time'), t('export.event'), t('export.detail')]];
      list.forEach(function (ev) {
        var d = describe(ev);
        var at = parseTime(ev.time);
        rows.push([isFinite(at) ? stamp(at) : ev.time, d.title, d.extra]);
      });
      var text = rows.map(function (row) { return row.map(csvCell).join(','); }).join('\r\n') + '\r\n';
      saveFile('orvane-ups-events-' + stamp(link.now()).slice(0, 10) + '.csv', text);
    });
  }

  function wireEvents() {
    $('events-print').addEventListener('click', function () { window.print(); });
    $('events-export').addEventListener('click', exportEvents);
    $('events-older').addEventListener('click', loadOlder);
  }

  return Object.assign(my, { csvCell: csvCell, describe: describe, exportEvents: exportEvents,
    loadEvents: loadEvents, loadOlder: loadOlder, renderDay: renderDay, renderEvents: renderEvents, saveFile: saveFile,
    wireEvents: wireEvents });
}());
