/* The UPS model and battery: the model list and card, the battery's age
   and runs, and the runtime figures of the overview. */
var battery = (function () {
  var $ = core.$, ddmm = core.ddmm, duration = core.duration, fmt = core.fmt, has = core.has,
    hhmm = core.hhmm, make = core.make, plural = core.plural, said = core.said, setText = core.setText,
    show = core.show, stamp = core.stamp, t = core.t, timeOr0 = core.timeOr0;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    doc: null, // the battery document (its discharges)
    models: null, // the UPS models
    modelsAsked: false, // asked for them
    modelsPromise: null // the asking under way
  };

  /* ---------- UPS model and battery ---------- */

  function loadModels() {
    my.modelsAsked = true;
    my.modelsPromise = core.api('models').then(function (r) {
      my.modelsPromise = null;
      if (r.ok && Array.isArray(r.data.models)) {
        my.models = r.data.models;
        overview.renderLive();
        if (settingsForm.settings) syncModel();
        return true;
      }
      my.modelsAsked = false;
      return false;
    });
    return my.modelsPromise;
  }

  function modelOf(code) {
    if (!code || !my.models) return null;
    for (var i = 0; i < my.models.length; i++) if (my.models[i].code === code) return my.models[i];
    return null;
  }
  function kindOf(m) { return t('model.type.' + m.type); }
  function fmtAh(ah) { var n = Number(ah) || 0; return fmt(n, Math.round(n) === n ? 0 : 1); }
  function power(m) { return fmt(m.va, 0) + ' VA / ' + fmt(m.watts, 0) + ' W'; }
  function modelLine(m) { return [m.code, kindOf(m), power(m)].join(' · '); }
  function fixes(m) {
    return { watts: !!(m && m.watts > 0), ampHours: !!(m && m.ampHours > 0) };
  }

  function todayText() { return stamp(link.now()).slice(0, 10); }

  /* The UPS's own rating in the last state, or null. */
  function rating() {
    var ups = link.part('ups');
    return (ups && ups.rating) || null;
  }

  function reported() {
    var r = rating();
    if (!r || !(r.voltage > 0) || !(r.current > 0)) return null;
    if (!(r.batteryVoltage > 0)) return null;
    return { va: Math.round(r.voltage * r.current), v: Math.round(r.batteryVoltage) };
  }

  function suggestedList() {
    var s = link.part('suggested');
    return Array.isArray(s) ? s : [];
  }

  var modelsKey = '';

  function fillModels(fresh) {
    var sel = $('b-model');
    if (!sel) return;
    var list = my.models || [];
    var fit = suggestedList().filter(function (c) { return !!modelOf(c); });
    // A stored code the list does not know (or no list at all) stays a choice of its
    // own, so that saving another field sends it back unchanged.
    var stored = storedModel();
    var extra = stored && !modelOf(stored) ? stored : '';
    var key = core.lang + '|' + list.length + '|' + suggestedList().join(',') + '|' + extra;
    if (key === modelsKey && !fresh) return;
    var keep = fresh ? stored : sel.value;
    if (key !== modelsKey) {
      modelsKey = key;
      sel.textContent = '';
      sel.appendChild(said('settings.battery.model.none', make('option', { value: '' })));
      if (extra) sel.appendChild(make('option', { value: extra, text: extra }));
      var option = function (m) {
        var tail = m.blocks > 0 ? fmt(m.blocks, 0) + ' × ' + fmtAh(m.blockAh) + ' Ah' : t('settings.battery.model.later');
        return make('option', { value: m.code, text: modelLine(m) + ' · ' + tail });
      };
      if (fit.length) {
        var g1 = make('optgroup', { label: t('settings.battery.model.fitGroup') });
        fit.forEach(function (c) { g1.appendChild(option(modelOf(c))); });
        sel.appendChild(g1);
        var others = list.filter(function (m) { return fit.indexOf(m.code) < 0; });
        if (others.length) {
          var g2 = make('optgroup', { label: t('settings.battery.model.otherGroup') });
          others.forEach(function (m) { g2.appendChild(option(m)); });
          sel.appendChild(g2);
        }
      } else list.forEach(function (m) { sel.appendChild(option(m)); });
    }
    sel.value = modelOf(keep) || (keep && keep === extra) ? keep : '';
  }

  function storedModel() { return (settingsForm.settings && settingsForm.settings.battery && settingsForm.settings.battery.model) || ''; }

  function fillBattery() {
    var b = (settingsForm.settings && settingsForm.settings.battery) || {};
    fillModels(true);
    var boxText = function (v) { return v ? settingsForm.decimalText(v) : ''; };
    $('b-ah').value = boxText(b.ampHours);
    $('b-watts').value = boxText(b.watts);
    $('b-pf').value = boxText(b.loadPowerFactor);
    $('b-pf').placeholder = settingsForm.decimalText(0.9);
    $('b-installed').value = b.installed || '';
    $('b-installed').max = todayText();
    show('b-installed-hint', false);
    labelBattery();
  }

  function guessInstalled() {
    var box = $('b-installed');
    if ($('b-model').value && !box.value) {
      box.value = todayText();
      show('b-installed-hint', true);
    }
  }

  function syncModel() {
    fillModels(false);
    var sel = $('b-model');
    if (!sel) return;
    var m = modelOf(sel.value);
    var rep = reported();
    var fit = suggestedList();
    var hint;
    if (!rep) hint = t('settings.battery.model.pick');
    else if (fit.length) hint = t('settings.battery.model.fits', { va: fmt(rep.va, 0), v: fmt(rep.v, 0), list: fit.join(', ') });
    else hint = t('settings.battery.model.nofit', { va: fmt(rep.va, 0), v: fmt(rep.v, 0) });
    setText('b-model-hint', hint);
    var card = $('b-model-card');
    if (!m) {
      card.hidden = true;
      card._key = '';
    } else {
      var key = [core.lang, m.code, rep ? rep.va : '', rep ? rep.v : '', fit.indexOf(m.code) >= 0].join('|');
      if (card._key !== key) {
        card._key = key;
        card.replaceChildren.apply(card, modelCard(m, rep, fit));
      }
      card.hidden = false;
    }
    var fx = fixes(m);
    show('b-ah-field', !fx.ampHours);
    show('b-watts-field', !fx.watts);
    var from = $('b-from-model');
    if (m) {
      from.textContent = fx.ampHours
        ? t('settings.battery.fromModel', { model: m.code, w: fmt(m.watts, 0), n: fmt(m.blocks, 0), ah: fmtAh(m.blockAh) })
        : t('settings.battery.fromModel.later', { model: m.code, w: fmt(m.watts, 0) });
    }
    from.hidden = !m;
    var r = rating();
    if (m) setText('b-bank', t('settings.battery.bank.later', { model: m.code, v: fmt(m.batteryVolts, 0), n: fmt(m.batteryVolts / 12, 0) }));
    else if (r && r.batteryVoltage > 0) setText('b-bank', t('settings.battery.bank', { v: fmt(r.batteryVoltage, 0), n: fmt(Math.round(r.batteryVoltage / 12), 0) }));
    else setText('b-bank', t('settings.battery.bank.unknown'));
    setText('b-watts-hint', rep ? t('settings.battery.watts.auto', { va: fmt(rep.va, 0), w: fmt(Math.round(rep.va * 0.6), 0) })
      : t('settings.battery.watts.unknown'));
  }

  function batteryBody() {
    var m = modelOf($('b-model').value);
    var fx = fixes(m);
    return {
      model: $('b-model').value,
      ampHours: fx.ampHours ? 0 : settingsForm.numberOf('b-ah'),
      watts: fx.watts ? 0 : Math.round(settingsForm.numberOf('b-watts')),
      loadPowerFactor: settingsForm.numberOf('b-pf'),
      installed: $('b-installed').value
    };
  }

  function modelCard(m, rep, fit) {
    var series = Math.floor(m.batteryVolts / 12) || 1;
    var strings = m.blocks > 0 ? m.blocks / series : 0;
    var load = Math.floor(m.watts * 0.8);
    var out = [];
    out.push(make('div', { className: 'mc-head' }, [make('h3', { text: m.code }), make('span', { className: 'mc-kind', text: kindOf(m) })]));
    if (rep) {
      out.push(fit.indexOf(m.code) >= 0
        ? make('p', { className: 'mc-match ok', text: t('model.match.yes') })
        : make('p', { className: 'mc-match warn', text: t('model.match.no', { model: m.code, mva: fmt(m.va, 0), mv: fmt(m.batteryVolts, 0), va: fmt(rep.va, 0), v: fmt(rep.v, 0) }) }));
    }
    var bat;
    if (!(m.blocks > 0)) bat = t('model.battery.later', { v: fmt(m.batteryVolts, 0), n: fmt(series, 0) });
    else if (strings > 1) bat = t('model.battery.strings', { n: fmt(m.blocks, 0), ah: fmtAh(m.blockAh), s: fmt(strings, 0), v: fmt(m.batteryVolts, 0) });
    else bat = t('model.battery.blocks', { n: fmt(m.blocks, 0), ah: fmtAh(m.blockAh), v: fmt(m.batteryVolts, 0) });
    out.push(make('dl', { className: 'mc-facts' }, [
      make('dt', { text: t('model.power') }), make('dd', { text: power(m) }),
      make('dt', { text: t('model.battery') }), make('dd', { text: bat }),
      make('dt', { text: t('model.load') }), make('dd', { text: t('model.loadValue', { w: fmt(load, 0) }) })
    ]));
    out.push(make('p', { text: t('model.about.' + m.type) }));
    out.push(make('p', null, [make('strong', { text: t('model.suits') + ':' }), ' ', t('model.suits.' + m.type)]));
    out.push(make('h4', { text: t('model.advice') }));
    var advice = [t('model.advice.' + m.type), t('model.advice.load', { w: fmt(load, 0) }), t('model.advice.heavy'),
      t('model.advice.place'), t('model.advice.charge'),
      m.blocks > 0 ? t('model.advice.battery') : t('model.advice.later', { v: fmt(m.batteryVolts, 0), n: fmt(series, 0) })];
    out.push(make('ul', { className: 'mc-advice' }, advice.map(function (a) { return make('li', { text: a }); })));
    return out;
  }

  function labelBattery() {
    if (!$('b-panel')) return;
    var w = link.part('warranty'), months = link.part('batteryMonths'), runtime = link.part('runtime');
    var rep = (w && w.replaceMonths) || 0;
    var age = typeof months === 'number' ? months : null;
    var old = age !== null && rep > 0 && age >= rep;
    var est = '';
    if (runtime) {
      var b = (settingsForm.settings && settingsForm.settings.battery) || {};
      if (runtime.assumed) est = t('settings.battery.estimate.assumed');
      else if (b.ampHours > 0 || !link.part('model')) est = t('settings.battery.estimate.entered');
    }
    setText('b-estimate', est);
    show('b-estimate', !!est);
    syncModel();
    var ageEl = $('b-age');
    var words = age === null ? t('settings.battery.age.unknown') : age < 1 ? t('settings.battery.age.new')
      : t(old ? 'settings.battery.age.old' : 'settings.battery.age', { age: ageText(age) });
    setText(ageEl, words);
    ageEl.classList.toggle('warn', old);
    renderRuns();
  }

  function ageText(months) {
    var y = Math.floor(months / 12), m = months % 12;
    var parts = [];
    if (y) parts.push(plural('settings.battery.years', y));
    if (m) parts.push(plural('settings.battery.months', m));
    return parts.join(' ');
  }

  function renderRuns() {
    var box = $('b-runs-box'), ul = $('b-runs');
    if (!box) return;
    var list = (my.doc && my.doc.discharges) || [];
    ul.textContent = '';
    list.forEach(function (d) {
      var at = timeOr0(d.start);
      var seen = Math.max(0, (d.fromPercent || 0) - (d.toPercent || 0));
      var detail = t('settings.battery.run.detail', {
        from: fmt(d.fromPercent || 0, 0), to: fmt(d.toPercent || 0, 0), expected: fmt(d.expectedDrop || 0, 0), seen: fmt(seen, 0)
      });
      if (d.reachedLow) detail += ' ' + t('settings.battery.run.low');
      ul.appendChild(make('li', null, [
        make('strong', { text: t('settings.battery.run', { date: at ? ddmm(at) : '', time: at ? hhmm(at) : '', span: duration(d.seconds || 0), load: fmt(d.loadPercent || 0, 0) }) }),
        make('span', { className: 'hint', text: detail })
      ]));
    });
    box.hidden = !list.length;
  }

  function loadBattery() {
    return core.api('battery').then(function (r) {
      if (r.ok) { my.doc = r.data; renderRuns(); }
    });
  }

  /* The run-time estimate in words: shown, never acted on. */

  function runtimeShown(s) { return !!(s && s.runtime && s.ups && s.link === 'ok'); }

  function runtimeNote(s) {
    if (!runtimeShown(s)) return '';
    return overview.flagsOf(s).utilityFail ? t('vital.runtime.left') : t('vital.runtime.hold');
  }

  function runtimeFigure(s) {
    if (!runtimeShown(s)) return '–';
    var secs = Number(s.runtime.seconds) || 0;
    if (s.runtime.capped) return t('vital.more', { span: duration(secs) });
    if (secs < 60) return t('vital.short');
    return duration(Math.round(secs / 60) * 60);
  }

  function unitWord(key, n) {
    var k = n === 1 && has(key + '.one') ? key + '.one' : key + '.other';
    return t(k, { n: '' }).trim();
  }

  function runtimeParts(s) {
    if (!runtimeShown(s)) return [['–']];
    var secs = Number(s.runtime.seconds) || 0;
    var parts = [];
    if (s.runtime.capped) parts.push([t('vital.over'), true]);
    else if (secs < 60) parts.push(['<', true]);
    var mins = secs < 60 ? 1 : Math.round(secs / 60);
    var h = Math.floor(mins / 60), m = mins % 60;
    if (h) { parts.push([fmt(h, 0)]); parts.push([unitWord('dur.hour', h), true]); }
    if (m || !h) { parts.push([fmt(m, 0)]); parts.push([unitWord('dur.min', m), true]); }
    return parts;
  }

  function wireBattery() {
    var sel = $('b-model');
    sel.addEventListener('input', function () { guessInstalled(); syncModel(); });
    sel.addEventListener('change', function () { guessInstalled(); syncModel(); });
    $('b-installed').addEventListener('input', function () { show('b-installed-hint', false); });
    ['b-ah', 'b-watts', 'b-pf', 'b-installed'].forEach(function (id) {
      $(id).addEventListener('input', syncModel);
    });
  }

  return Object.assign(my, { batteryBody: batteryBody, fillBattery: fillBattery, fmtAh: fmtAh,
    labelBattery: labelBattery, loadBattery: loadBattery, loadModels: loadModels, modelLine: modelLine,
    runtimeFigure: runtimeFigure, runtimeNote: runtimeNote, runtimeParts: runtimeParts, syncModel: syncModel,
    todayText: todayText, wireBattery: wireBattery });
}());
