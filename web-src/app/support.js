/* The support view: contacts, the about and warranty facts, the raw frames
   and the support file. */
var supportView = (function () {
  var $ = core.$, dayText = core.dayText, fmt = core.fmt, hhmmss = core.hhmmss,
    make = core.make, parseTime = core.parseTime, setText = core.setText, show = core.show,
    stamp = core.stamp, t = core.t, timeOr0 = core.timeOr0;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    brand: {} // the brand's card, support.json
  };

  /* ---------- Support view ---------- */

  var ZALO_LINK = 'https://zalo.me/';

  /* Values from data only become links of fixed shapes rebuilt from checked characters. */
  function phoneDigits(text) {
    var s = typeof text === 'string' ? text : '';
    if (!/^[0-9+ .()\-]{6,24}$/.test(s)) return '';
    var d = s.replace(/[^0-9+]/g, '');
    return /\d/.test(d) ? d : '';
  }

  function mailOf(text) {
    var s = typeof text === 'string' ? text : '';
    return /^[^\s<>"]+@[^\s<>"]+$/.test(s) ? s : '';
  }

  function siteOf(text) {
    if (typeof text !== 'string' || !text) return '';
    try {
      var u = new URL(text);
      return u.protocol === 'https:' && !u.username && !u.password ? u.href : '';
    } catch (e) { return ''; }
  }

  function str(v) { return typeof v === 'string' ? v : ''; }

  function outLink(href, text) {
    var a = make('a', { href: href, text: text });
    if (href.indexOf('https:') === 0) { a.target = '_blank'; a.rel = 'noopener noreferrer'; a.referrerPolicy = 'no-referrer'; }
    return a;
  }

  function contactCard(titleKey, c, extraKey, extra) {
    var rows = [];
    var row = function (key, value) { rows.push(make('dt', { text: t(key) }), make('dd', null, [value])); };
    var phone = str(c.phone), zalo = str(c.zalo), email = str(c.email), site = str(c.website);
    if (phoneDigits(phone)) row('support.phone', outLink('tel:' + phoneDigits(phone), phone));
    if (phoneDigits(zalo)) row('support.zalo', outLink(ZALO_LINK + phoneDigits(zalo).replace(/\+/g, ''), zalo));
    if (mailOf(email)) row('support.email', outLink('mailto:' + mailOf(email), email));
    if (siteOf(site)) row('support.website', outLink(siteOf(site), site));
    if (str(extra)) row(extraKey, document.createTextNode(str(extra)));
    var name = str(c.name);
    if (!name && !rows.length) return null;
    return make('article', { className: 'contact' }, [
      make('h3', { text: t(titleKey) }),
      name ? make('p', { className: 'contact-name', text: name }) : null,
      rows.length ? make('dl', { className: 'facts' }, rows) : null
    ]);
  }

  function renderSupport() {
    var full = link.fullAccess();
    show('sup-raw-panel', full);
    if (full && $('sup-raw-details').open && !$('sup-raw').textContent) loadRaw();
    var box = $('sup-contacts');
    box.textContent = '';
    var brand = my.brand && typeof my.brand === 'object' ? my.brand : {};
    var dealer = (settingsForm.settings && settingsForm.settings.support) || {};
    [contactCard('support.brand', brand, 'support.hours', brand.hours),
      contactCard('support.dealer', dealer, 'support.note', dealer.note)].forEach(function (card) {
      if (card) box.appendChild(card);
    });
    var none = !box.childNodes.length;
    show('sup-empty', none);
    if (none) setText('sup-empty', t(full ? 'support.empty.full' : 'support.empty.view'));
    renderAbout();
  }

  /* The brand's card, support.json; any failure gives an empty card. */
  function loadBrand() {
    return fetch('support.json', { credentials: 'same-origin' }).then(function (r) {
      return r.ok ? r.json() : {};
    }).then(function (b) { my.brand = b && typeof b === 'object' ? b : {}; }, function () { my.brand = {}; });
  }

  function loadSupport() {
    renderSupport();
    return core.api('settings').then(function (r) {
      if (!r.ok) return false;
      settingsForm.takeSettings(r.data);
      renderSupport();
      return true;
    });
  }

  function factRows(dl, rows) {
    dl.textContent = '';
    rows.forEach(function (r) { dl.appendChild(make('dt', { text: r[0] })); dl.appendChild(make('dd', { text: r[1] })); });
  }

  function figureOr(v) { return Number(v) ? fmt(v, 0) : '–'; }

  function renderAbout() {
    var agent = link.part('agent'), ups = link.part('ups'), model = link.part('model');
    var rows = [];
    if (agent) rows.push([t('about.version'), 'Orvane UPS ' + (agent.version || '')]);
    if (ups) {
      var info = ups.info || {}, r = ups.rating || {};
      var name = [info.company, info.model].filter(function (x) { return x; }).join(' ');
      rows.push([t('about.model'), name || t('about.unknown')]);
      rows.push([t('about.firmware'), info.version || t('about.unknown')]);
      rows.push([t('about.rating'), t('about.ratingValue', { v: figureOr(r.voltage), a: figureOr(r.current), b: figureOr(r.batteryVoltage), f: figureOr(r.frequency) })]);
    }
    rows.push([t('about.chosen'), model ? battery.modelLine(model) : t('about.chosenNone')]);
    if (settingsForm.settings && settingsForm.settings.dataDir) rows.push([t('about.data'), String(settingsForm.settings.dataDir)]);
    factRows($('about'), rows);
    renderWarranty();
  }

  function renderWarranty() {
    var w = link.part('warranty') || {};
    var rows = [];
    [['ups', 'upsEnds', 'upsDaysLeft'], ['battery', 'batteryEnds', 'batteryDaysLeft'], ['replace', 'replaceOn', 'replaceDaysLeft']].forEach(function (k) {
      var day = w[k[1]];
      if (!day) return;
      var left = Number(w[k[2]]);
      var key = 'warranty.' + k[0];
      var vals = { date: dayText(day), n: fmt(left, 0) };
      var value = left < 0 ? t(key + '.passed', vals) : left === 0 ? t(key + '.today', vals)
        : left === 1 ? t(key + '.left.one', vals) : t(key + '.left.other', vals);
      rows.push([t(key, { months: fmt(w.replaceMonths || 0, 0) }), value]);
    });
    factRows($('warranty-list'), rows);
    show('sup-warranty', rows.length > 0);
  }

  function loadRaw() {
    return core.api('raw').then(function (r) {
      var frames = r.ok && Array.isArray(r.data.frames) ? r.data.frames : [];
      setText('sup-raw', frames.length ? rawLines(frames).join('\n') : t('support.raw.none'));
      return frames;
    });
  }

  function hex2(n) { var h = (Number(n) || 0).toString(16); return h.length < 2 ? '0' + h : h; }
  function pad3(n) { var s = String(n); while (s.length < 3) s = ' ' + s; return s; }

  function rawLines(frames) {
    return frames.map(function (f) {
      var at = timeOr0(f.time);
      return (at ? hhmmss(at) : '--:--:--') + '  0x' + hex2(f.index) + ' len ' + pad3(f.length === undefined ? 0 : f.length) + '  ' +
        (f.error ? t('support.raw.error') + ': ' + f.error : String(f.reply === undefined ? '' : f.reply));
    });
  }

  /* The support file: what this client may read anyway, field by field, with
     English labels for the technician; never a token, a password, a PIN or a contact. */
  function supportReport() {
    var full = link.fullAccess();
    var asks = [core.api('events?limit=100'), core.api('battery'), full ? core.api('notify') : Promise.resolve(null)];
    return Promise.all(asks).then(function (res) {
      var events = res[0], batteryDoc = res[1], status = res[2];
      var s = link.state || {};
      var none = t('support.file.none');
      var lines = [];
      var field = function (label, value) {
        var v = value === undefined || value === null ? '' : String(value);
        lines.push(label + ': ' + (v === '' ? none : v));
      };
      var heading = function (words) { lines.push(''); lines.push('== ' + words + ' =='); };
      var withUnit = function (st, name, unit) { return overview.told(st, name) ? String(st[name]) + ' ' + unit : '–'; };
      lines.push(t('support.file.title'));
      lines.push(t('support.file.made', { time: stamp(link.now()) }));
      if (s.agent) {
        field(t('about.version'), 'Orvane UPS ' + (s.agent.version || ''));
        field('access', (s.agent.access || '') + (s.agent.demo ? ', simulator' : '') + (s.agent.dryRunForced ? ', dry-run forced' : ''));
      }
      heading(t('support.file.link'));
      field('link', s.link);
      if (s.code || s.error) field('error', [s.code, s.error].filter(function (x) { return x; }).join(' '));
      heading(t('support.device'));
      var ups = s.ups;
      if (ups) {
        var info = ups.info || {}, r = ups.rating || {};
        var dash = function (v) { return Number(v) ? String(v) : '–'; };
        field(t('about.model'), [info.company, info.model].filter(function (x) { return x; }).join(' '));
        field(t('about.firmware'), info.version);
        field(t('about.rating'), dash(r.voltage) + ' V, ' + dash(r.current) + ' A, ' + dash(r.batteryVoltage) + ' V, ' + dash(r.frequency) + ' Hz');
      } else lines.push(none);
      field(t('about.chosen'), s.model ? battery.modelLine(s.model) : t('about.chosenNone'));
      field('fits the rating', (Array.isArray(s.suggested) ? s.suggested : []).join(', '));
      heading(t('support.file.reading'));
      if (ups) {
        var st = ups.status || {}, b = ups.battery || {};
        var at = timeOr0(ups.time);
        field('time', at ? stamp(at) : ups.time);
        field('state', ups.state);
        field('input', withUnit(st, 'inputVoltage', 'V') + ' (fault ' + withUnit(st, 'inputFaultVoltage', 'V') + '), ' + withUnit(st, 'frequency', 'Hz'));
        field('output', withUnit(st, 'outputVoltage', 'V') + ', load ' + withUnit(st, 'loadPercent', '%'));
        var charge = overview.chargeOf(b);
        field('battery', !overview.told(st, 'batteryVoltage') ? '–' : b.bankVoltage + ' V, ' + b.cellVoltage + ' V/cell x ' + b.cells +
          (b.scale ? ', reading x ' + b.scale : '') + ', ' + (charge === null ? 'charge unknown' : 'about ' + charge + ' %'));
        field('temperature', overview.told(st, 'temperature') ? st.temperature + ' C' : '–');
        field('not reported', (Array.isArray(st.unreported) ? st.unreported : []).join(', '));
        var flags = st.flags || {};
        field('flags', Object.keys(flags).filter(function (k) { return flags[k] === true; }).join(', '));
      } else lines.push(none);
      heading(t('support.file.protect'));
      if (s.protect) {
        field('phase', (s.protect.phase || '') + (s.protect.reason ? ' (' + s.protect.reason + ')' : ''));
        field('policy', JSON.stringify(s.protect.policy || {}));
      }
      heading(t('support.file.battery'));
      field('settings', JSON.stringify((settingsForm.settings && settingsForm.settings.battery) || {}));
      field('runtime', JSON.stringify(s.runtime === undefined ? null : s.runtime));
      field('age in months', s.batteryMonths);
      heading(t('support.file.notify'));
      var n = (settingsForm.settings && settingsForm.settings.notify) || {};
      var stat = status && status.ok ? status.data : null;
      ['zalo', 'telegram', 'email'].forEach(function (ch) {
        var words = n[ch] && n[ch].enabled ? 'on' : 'off';
        var c = stat && stat[ch];
        if (c) {
          words += ', ready=' + !!c.ready + ', waiting=' + (c.pending || 0);
          if (timeOr0(c.lastOk)) words += ', last delivered ' + stamp(timeOr0(c.lastOk));
          if (c.lastError) words += ', last failure ' + c.lastError + ' at ' + (timeOr0(c.lastErrorAt) ? stamp(timeOr0(c.lastErrorAt)) : '');
        }
        field(ch, words);
      });
      heading(t('support.file.runs'));
      var runs = batteryDoc.ok && Array.isArray(batteryDoc.data.discharges) ? batteryDoc.data.discharges : [];
      if (!runs.length) lines.push(none);
      runs.forEach(function (d) {
        var at = timeOr0(d.start);
        lines.push((at ? stamp(at) : String(d.start || '')) + '  ' + d.seconds + ' s, load ' + d.loadPercent + ' %, ' + d.fromPercent + ' % -> ' +
          d.toPercent + ' %, expected drop ' + d.expectedDrop + ', lowest ' + d.minCellVolts + ' V/cell' + (d.reachedLow ? ', reached low' : ''));
      });
      var rawPart = full ? core.api('raw') : Promise.resolve(null);
      return rawPart.then(function (raw) {
        if (full) {
          heading(t('support.file.raw'));
          var frames = raw && raw.ok && Array.isArray(raw.data.frames) ? raw.data.frames : [];
          if (frames.length) rawLines(frames).forEach(function (l) { lines.push(l); });
          else lines.push(none);
        }
        heading(t('support.file.events'));
        var list = events.ok && Array.isArray(events.data.events) ? events.data.events : [];
        if (!list.length) lines.push(none);
        list.forEach(function (ev) {
          var d = eventLog.describe(ev);
          var at = parseTime(ev.time);
          lines.push((isFinite(at) ? stamp(at) : String(ev.time || '')) + '  ' + d.title + (d.extra ? '  ' + d.extra : ''));
        });
        return lines.join('\r\n') + '\r\n';
      });
    });
  }

  function downloadSupport() {
    var btn = $('sup-download');
    btn.disabled = true;
    return supportReport().then(function (text) {
      eventLog.saveFile('orvane-ups-support-' + battery.todayText() + '.txt', text, 'text/plain;charset=utf-8');
    }).catch(function (e) {
      console.error('support file:', e);
    }).then(function () {
      btn.disabled = false;
    });
  }

  function wireSupport() {
    $('sup-download').addEventListener('click', downloadSupport);
    $('sup-raw-details').addEventListener('toggle', function () {
      if ($('sup-raw-details').open) loadRaw();
    });
    $('sup-raw-reload').addEventListener('click', loadRaw);
  }

  return Object.assign(my, { loadBrand: loadBrand, loadSupport: loadSupport, mailOf: mailOf,
    phoneDigits: phoneDigits, renderAbout: renderAbout, renderSupport: renderSupport, siteOf: siteOf,
    wireSupport: wireSupport });
}());
