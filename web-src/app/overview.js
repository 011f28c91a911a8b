/* The overview view: status, countdown and readings, getting started,
   tips and alerts, the update note and the overview's commands. */
var overview = (function () {
  var $ = core.$, clock = core.clock, ddmm = core.ddmm, duration = core.duration,
    fmt = core.fmt, has = core.has, hhmm = core.hhmm, hhmmss = core.hhmmss, make = core.make,
    parseTime = core.parseTime, plural = core.plural, prefs = core.prefs, sameDay = core.sameDay,
    setText = core.setText, show = core.show, t = core.t, timeOr0 = core.timeOr0, useIcon = core.useIcon;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    updating: null, // an update started here: from, version, at, gone
    ticker: 0, // the countdown's timer
    beeper: null, // a beeper change asked for and not yet shown: on, until
    updateBack: false, // the agent came back with the old version
    updateError: '', // the code of a refused or failed update start
    mark: '', // the last phase and link seen
    access: '', // the last access level seen
    questAsked: false, // the getting-started list read the settings
    questSettings: null, // what it read
    postponeFailed: false // the last postponement was refused
  };

  /* ---------- Overview: status, countdown, readings ---------- */

  var LOW_GRACE_SECONDS = 10;
  /* Below this charge, read on mains, the next outage would begin at or near
     the UPS's own low-battery warning. */
  var LOW_CHARGE_PERCENT = 30;
  /* An estimate this short (or the UPS's own low-battery mark) is a battery
     about to run out: about the time it takes to shut a computer down by
     hand. */
  var NEAR_EMPTY_SECONDS = 120;
  /* After an update started here the agent may be silent this long. */
  var UPDATE_HOLD_SECONDS = 180;
  var MAINS_ALERTS = ['input_low', 'input_high', 'frequency', 'avr'];
  var ALERT_UNIT = {
    input_low: { digits: 1, unit: 'V' },
    input_high: { digits: 1, unit: 'V' },
    frequency: { digits: 1, unit: 'Hz' },
    avr: { count: true },
    overload: { digits: 0, unit: '%' },
    temperature: { digits: 1, unit: '°C' }
  };

  function lowGrace(graceSeconds) {
    var g = Number(graceSeconds) > 0 ? Number(graceSeconds) : LOW_GRACE_SECONDS;
    return Math.min(g, LOW_GRACE_SECONDS);
  }

  function flagsOf(s) { return (s && s.ups && s.ups.status && s.ups.status.flags) || {}; }

  function triggers(pol) {
    var armed = !!pol.enabled && pol.action !== 'none';
    return {
      verb: pol.action === 'hibernate' ? 'hibernate' : 'shutdown',
      timer: armed && Number(pol.onBatterySeconds) > 0,
      low: armed && !!pol.onLowBattery
    };
  }

  function statusOf(s) {
    var p = s.protect || {};
    var pol = p.policy || {};
    var tr = triggers(pol);
    var verb = tr.verb;
    var vals = {
      time: duration(pol.onBatterySeconds || 0),
      grace: duration(pol.graceSeconds || 0),
      low: duration(lowGrace(pol.graceSeconds))
    };
    var st = { tone: 'ok', icon: 'i-ok', title: '', sub: '', label: '', deadline: timeOr0(p.deadline), note: '', canPostpone: false };
    var flags = flagsOf(s);
    var phase = p.phase || 'idle';
    if (phase === 'grace') {
      st.tone = 'bad'; st.icon = 'i-alert';
      st.title = t('status.grace.title.' + verb);
      st.sub = t('status.grace.' + p.reason, vals);
      st.label = t('count.' + verb);
      st.canPostpone = true;
    } else if (phase === 'done' && actionOf(s).dry) {
      dryDone(s, st, verb, actionOf(s).at);
    } else if (phase === 'done') {
      st.tone = 'bad'; st.icon = 'i-alert';
      st.title = t('status.done.title.' + verb);
      st.deadline = 0;
      if (pol.cutOutput) {
        var cut = cutOf(s);
        st.sub = cut && cut !== 'cut' && has('status.done.' + cut) ? t('status.done.' + cut)
          : t('status.done.cut', { delay: fmt(pol.cutDelayMinutes || 0, 0) });
      }
    } else if (s.link !== 'ok' && phase === 'idle') {
      st.tone = 'off'; st.deadline = 0;
      if (s.link === 'connecting') {
        st.icon = 'i-wait'; st.title = t('status.connecting.title'); st.sub = t('status.connecting.sub');
      } else {
        st.icon = 'i-unplug'; st.title = t('status.lost.title');
        st.sub = s.code === 'busy' ? t('status.lost.busy') : s.code === 'not_found' ? t('status.lost.notFound') : t('status.lost.sub');
      }
    } else if (s.link !== 'ok') {
      st.tone = 'warn'; st.icon = 'i-unplug'; st.title = t('status.lost.title');
      var lost = timeOr0(p.linkLostDeadline);
      if (st.deadline) st.sub = t('status.lost.outage');
      else if (lost) {
        st.deadline = lost;
        st.sub = t('status.lost.fallback.' + verb, { time: hhmmss(lost) });
        st.note = t('count.linkBack');
      } else st.sub = t('status.lost.outage.none');
      if (st.deadline) st.label = t('count.' + verb);
    } else if (s.ups && s.ups.state === 'fault') {
      st.tone = 'bad'; st.icon = 'i-alert'; st.deadline = 0;
      st.title = t('status.fault.title'); st.sub = t('status.fault.sub');
    } else if (phase !== 'idle' || flags.utilityFail) {
      st.tone = flags.batteryLow ? 'bad' : 'warn';
      st.icon = 'i-battery-run';
      st.title = flags.batteryLow ? t('status.low.title') : t('status.battery.title');
      var parts = [];
      var since = timeOr0(p.outageSince);
      if (since) parts.push(t('status.battery.since', { time: hhmmss(since) }));
      if (p.postponed) parts.push(p.postponed === 'all' || !tr.low ? t('status.postponed.all') : t('status.postponed.timer'));
      else if (st.deadline) { /* the countdown says it */ }
      else if (tr.low) parts.push(t('status.battery.lowOnly.' + verb));
      else parts.push(t('status.battery.unprotected'));
      var left = phase === 'on_battery' && st.deadline && !p.postponed ? runtimeEnd(s) : 0;
      if (left && left < st.deadline) {
        // The battery is expected to run out before the timer ends.
        var runtime = runtimeWords(s);
        if (tr.low) {
          parts.push(t('status.battery.lowFirst.' + verb, { runtime: runtime, time: hhmm(st.deadline) }));
          st.deadline = 0;
        } else {
          parts.push(t('status.battery.outlast', { runtime: runtime }));
          st.tone = 'bad';
        }
      }
      st.sub = parts.join(' ');
      if (st.deadline && !p.postponed) {
        st.label = t('count.' + verb);
        if (tr.low) st.note = t('count.sooner');
      } else st.deadline = 0;
    } else if (!tr.timer && !tr.low) {
      st.tone = 'warn'; st.icon = 'i-alert'; st.deadline = 0;
      st.title = t('status.online.off.title'); st.sub = t('status.online.off.sub');
    } else if (limitedOf(s, pol, tr)) {
      st.tone = 'warn'; st.icon = 'i-alert'; st.deadline = 0;
      st.title = t('status.limited.title');
      st.sub = limitedSub(s, tr, vals);
    } else {
      var unusual = (s.alerts || []).some(function (a) { return MAINS_ALERTS.indexOf(a.kind) >= 0; });
      st.tone = unusual ? 'warn' : 'ok';
      st.icon = unusual ? 'i-alert' : 'i-ok';
      st.title = unusual ? t('status.online.unusual.title') : t('status.online.title');
      var which = tr.timer && tr.low ? 'both' : tr.timer ? 'timer' : 'low';
      st.sub = t('status.online.' + which + '.' + verb, vals);
      st.deadline = 0;
    }
    return st;
  }

  /* On mains with protection armed: whether the battery as it stands may not
     carry the computer through the protection's own countdown: its charge is
     below the low-battery level (or the UPS still calls it low), or the
     estimate is shorter than the time on battery and the warning (for the
     low-battery trigger alone, than its warning). */
  function limitedOf(s, pol, tr) {
    var c = chargeOf(s.ups && s.ups.battery);
    if (c !== null && (c < LOW_CHARGE_PERCENT || flagsOf(s).batteryLow)) return true;
    var r = s.runtime;
    if (!r || r.capped || typeof r.seconds !== 'number') return false;
    var need = tr.timer ? (Number(pol.onBatterySeconds) || 0) + (Number(pol.graceSeconds) || 0) : lowGrace(pol.graceSeconds);
    return r.seconds < need;
  }

  /* The charge and the estimate; a full battery that still falls short says
     that no recharge will do. */
  function limitedSub(s, tr, vals) {
    var b = s.ups && s.ups.battery;
    if (!s.runtime || typeof s.runtime.seconds !== 'number') return t('status.limited.charge', { charge: chargeText(b) });
    var words = runtimeWords(s);
    if (chargeOf(b) === 100 && tr.timer) return t('status.limited.full', { runtime: words, time: vals.time, grace: vals.grace });
    return t('status.limited.sub', { charge: chargeText(b), runtime: words });
  }

  /* The estimate in words, as the run time vital gives it, within a sentence. */
  function runtimeWords(s) {
    var w = battery.runtimeFigure(s);
    return w.charAt(0).toLowerCase() + w.slice(1);
  }

  /* When the battery is expected to run out (the agent's clock), or 0 when
     there is no estimate or it is only a lower bound. */
  function runtimeEnd(s) {
    var r = s.runtime;
    if (!r || r.capped || typeof r.seconds !== 'number' || !(s.link === 'ok' && s.ups)) return 0;
    var at = timeOr0(s.ups.time) || timeOr0(s.now);
    return at ? at + r.seconds * 1000 : 0;
  }

  function nearEmpty(s) {
    if (flagsOf(s).batteryLow) return true;
    var r = s.runtime;
    return !!(r && !r.capped && typeof r.seconds === 'number' && r.seconds < NEAR_EMPTY_SECONDS);
  }

  /* The action of this outage as the event log tells it: when it came and
     whether it was a dry run. Before the log is read, the policy tells the
     dry run, and the time is not known (0). */
  function actionOf(s) {
    var p = s.protect || {};
    var from = timeOr0(p.outageSince);
    var list = eventLog.events || [];
    for (var i = 0; i < list.length; i++) {
      var ev = list[i];
      var at = parseTime(ev.time);
      if (isFinite(at) && from && at < from) break;
      if (ev.kind === 'action_shutdown' || ev.kind === 'action_hibernate') {
        return { at: isFinite(at) ? at : 0, dry: / \(dry-run\)$/.test(String(ev.detail || '')) };
      }
    }
    var pol = p.policy || {};
    return { at: 0, dry: !!(pol.dryRun || (s.agent && s.agent.dryRunForced)) };
  }

  /* After a dry run's action the outage goes on: the hero says when the
     action was played and then shows the battery as in any outage. */
  function dryDone(s, st, verb, actedAt) {
    var live = s.link === 'ok' && !!s.ups;
    var empty = live && nearEmpty(s);
    st.tone = empty ? 'bad' : 'warn';
    st.icon = live ? 'i-battery-run' : 'i-unplug';
    st.title = !live ? t('status.lost.title') : empty ? t('status.low.title') : t('status.battery.title');
    var parts = [actedAt ? t('status.dry.acted.' + verb, { time: hhmm(actedAt) }) : t('status.done.dry')];
    if (live) {
      var b = s.ups.battery;
      parts.push(battery.runtimeFigure(s) === '–' ? t('status.dry.charge', { charge: chargeText(b) })
        : t('status.dry.battery', { charge: chargeText(b), runtime: runtimeWords(s) }));
    }
    if (empty) parts.push(t('status.dry.empty'));
    st.sub = parts.join(' ');
    st.deadline = 0;
  }

  /* Whether postponing the countdown now holds the shutdown for the rest of
     the outage, as the agent does it: a low-battery countdown holds every
     trigger, any other one the timer's (and the link's), which leaves
     nothing when the low-battery trigger is off. */
  function holdsAll(s) {
    var p = s.protect || {};
    if (p.phase !== 'grace') return false;
    if (p.reason === 'battery_low') return true;
    return (p.reason === 'on_battery_timeout' || p.reason === 'link_lost') && !triggers(p.policy || {}).low;
  }

  /* While the agent is not answering the hero says so, with no countdown. */
  function heroStatus(s) {
    if (!link.quiet) return statusOf(s);
    return { tone: 'off', icon: 'i-unplug', title: t('status.agent.title'), sub: t('status.agent.sub'), label: '',
      deadline: 0, note: '', canPostpone: false };
  }

  function cutOf(s) {
    var p = s.protect || {};
    var from = timeOr0(p.outageSince) || link.now() - 600000;
    var list = eventLog.events || [];
    for (var i = 0; i < list.length; i++) {
      var ev = list[i];
      var at = parseTime(ev.time);
      if (isFinite(at) && at < from) break;
      if (ev.kind === 'ups_output_cut') return 'cut';
      if (ev.kind === 'ups_output_cut_failed') return 'cutFailed';
      if (ev.kind === 'ups_output_cut_skipped') return 'skipped.' + (ev.detail || '');
    }
    return '';
  }

  function setStatus(tone, icon, title, sub) {
    var hero = $('hero');
    hero.setAttribute('data-tone', tone);
    useIcon($('status-icon'), icon);
    var m = /^([\s\S]*?[.!?])\s+(\S[\s\S]*)$/.exec(title || '');
    if (m && m[1].length) {
      setText('status-kicker', m[1] + ' ');
      setText('status-main', m[2]);
      $('status-title').classList.add('has-kicker');
    } else {
      setText('status-kicker', '');
      setText('status-main', title || '');
      $('status-title').classList.remove('has-kicker');
    }
    setText('status-sub', sub || '');
  }

  function renderCountdown() { return drawCountdown(link.state); }

  function drawCountdown(s) {
    if (!s) { syncTicker(false); return; }
    var st = heroStatus(s);
    var on = !!st.label && st.deadline > 0;
    show('countdown', on);
    if (on) {
      setText('count-label', st.label);
      setText('count-num', clock(st.deadline - link.now()));
      setText('count-note', st.note || '');
      show('count-note', !!st.note);
    }
    var canPost = on && st.canPostpone && link.fullAccess();
    show('postpone', canPost);
    $('postpone').disabled = !!link.quiet;
    // The tip that postponing now holds the shutdown for the rest of the
    // outage is one of its own: having read the other does not hide it.
    var tip = holdsAll(s) ? 'count.all' : 'count';
    var tipText = $('tip-count-text');
    if (tipText.getAttribute('data-i18n') !== 'tip.' + tip + '.text') core.said('tip.' + tip + '.text', tipText);
    $('tip-count-ok').setAttribute('data-tip', tip);
    show('tip-count', canPost && prefs.get('tip.' + tip, '') !== 'seen');
    syncTicker(on);
    return canPost;
  }

  function syncTicker(on) {
    var want = on && !document.hidden;
    if (want && !my.ticker) {
      my.ticker = setInterval(function () {
        var s = link.state;
        if (!s) return;
        var st = heroStatus(s);
        if (st.label && st.deadline > 0) setText('count-num', clock(st.deadline - link.now()));
      }, 250);
    } else if (!want && my.ticker) {
      clearInterval(my.ticker);
      my.ticker = 0;
    }
  }

  /* Reading rules */

  function told(status, name) {
    return !(status && status.unreported && status.unreported.indexOf(name) >= 0);
  }
  function figure(status, name, digits, unit) {
    if (!status || !told(status, name)) return '–';
    var s = fmt(status[name], digits === undefined ? 1 : digits);
    return unit ? s + ' ' + unit : s;
  }
  function chargeOf(b) {
    if (!b || b.chargeUnknown || typeof b.chargePercent !== 'number' || !(b.chargePercent >= 0)) return null;
    return b.chargePercent;
  }
  function chargeText(b) {
    var c = chargeOf(b);
    return c === null ? '–' : t('bat.pct', { n: fmt(c, 0) });
  }
  function batteryState(ups) {
    var f = (ups && ups.status && ups.status.flags) || {};
    var b = (ups && ups.battery) || {};
    if (f.batteryLow) return t('bat.low');
    if (f.utilityFail) return t('bat.discharging');
    if (chargeOf(b) === null) return t('bat.unknown');
    if (b.cellVoltage >= 2.2) return t('bat.full');
    return t('bat.charging');
  }
  function outputOff(status) {
    if (!status || !told(status, 'outputVoltage') || !told(status, 'loadPercent')) return false;
    return !(status.outputVoltage > 0) && !(status.loadPercent > 0);
  }
  function outV(status) {
    if (status && told(status, 'outputVoltage') && (status.outputVoltage > 0 || outputOff(status))) return fmt(status.outputVoltage, 1);
    return '–';
  }
  function batteryVolts(ups) {
    var st = ups.status || {}, b = ups.battery || {};
    if (!told(st, 'batteryVoltage')) return '–';
    return b.bankVoltage ? fmt(b.bankVoltage, 1) : fmt(b.cellVoltage, 2);
  }
  function cellLine(ups) {
    var st = ups.status || {}, b = ups.battery || {};
    return told(st, 'batteryVoltage') && b.cells > 0 ? t('bat.cell', { v: fmt(b.cellVoltage, 2) }) : '';
  }

  function isLive(s) { return !!(s && s.link === 'ok' && s.ups); }

  function modelName(s) {
    if (s && s.model && s.model.code) return s.model.code;
    var info = (s && s.ups && s.ups.info) || {};
    var name = [info.company, info.model].filter(function (x) { return x; }).join(' ');
    return name || t('node.model');
  }

  function renderDiagram(s) {
    var live = isLive(s);
    var ups = s && s.ups;
    show('beeper-row', link.fullAccess() && powerMap.detail === 'ups');
    var sw = $('beeper');
    sw.disabled = !live || !!link.quiet;
    setText('ups-model', modelName(s));
    if (ups) {
      var st = ups.status || {};
      var f = st.flags || {};
      setText('in-v', figure(st, 'inputVoltage', 1));
      setText('in-hz', figure(st, 'frequency', 1));
      setText('out-v', outV(st));
      setText('load-pct', figure(st, 'loadPercent', 0));
      setText('bat-v', batteryVolts(ups));
      setText('bat-cell', cellLine(ups));
      setText('bat-pct', chargeText(ups.battery));
      setText('bat-state', batteryState(ups));
      setText('ups-temp', figure(st, 'temperature', 1));
      setText('ups-mode', f.standbyType ? t('tech.mode.standby') : t('tech.mode.online'));
      var held = my.beeper && Date.now() < my.beeper.until && !!f.beeperOn !== my.beeper.on;
      if (!held) my.beeper = null;
      sw.checked = held ? my.beeper.on : !!f.beeperOn;
      show('tech-unreported', !!(st.unreported && st.unreported.length));
    }
    setText('bat-runtime', battery.runtimeFigure(s));
    if (live && !link.stale) {
      var ust = ups.status || {};
      var c = chargeOf(ups.battery);
      setText('v-bat', c === null ? '–' : fmt(c, 0));
      if (c !== null) $('v-bat').appendChild(make('span', { className: 'unit', text: ' %' }));
      setText('v-bat-sub', batteryState(ups));
      writeParts($('v-run'), battery.runtimeParts(s));
      setText('v-run-sub', battery.runtimeNote(s));
      var load = figure(ust, 'loadPercent', 0);
      setText('v-load', load);
      if (load !== '–') $('v-load').appendChild(make('span', { className: 'unit', text: ' %' }));
    } else {
      setText('v-bat', '–'); setText('v-bat-sub', '');
      setText('v-run', '–'); setText('v-run-sub', '');
      setText('v-load', '–');
    }
    try {
      powerMap.drawMap(s);
      if (powerMap.detail) powerMap.renderDetail(s);
    } catch (e) {
      console.error('map:', e);
    }
  }

  function writeParts(box, parts) {
    box.textContent = '';
    parts.forEach(function (p, i) {
      if (i) box.appendChild(document.createTextNode(' '));
      box.appendChild(p[1] ? make('span', { className: 'unit', text: p[0] }) : document.createTextNode(p[0]));
    });
  }

  /* ---------- Overview: the whole live part ---------- */

  /* What the link tells: a new state is drawn whole, and replaces the words
     of a failed postponement; at the watchdog's look an update's hold may
     end, and the live part is drawn again when the readings go stale or
     fresh, or the agent quiet or back (a quiet agent is said in the hero, its
     figures blanked and its controls disabled). */
  function heard(news) {
    var s = news.state;
    if (news.what === 'state') {
      my.postponeFailed = false;
      drawLive(s);
      return;
    }
    updateSilence(s, news.silent, news.held);
    var stale = link.stale;
    show('note-stale', stale && !!s);
    var box = $('diagram');
    if (box) box.classList.toggle('stale', stale);
    if (news.changed) {
      if (s) drawLive(s);
      else {
        powerMap.drawMap(null);
        if (powerMap.detail) powerMap.renderDetail(null);
      }
    }
    if (stale && !s) setStatus('off', 'i-unplug', t('status.agent.title'), t('status.agent.sub'));
  }

  /* The live part drawn again from the last state, for a view whose own
     data has changed. */
  function renderLive() { drawLive(link.state); }

  function drawLive(s) {
    if (!s) return;
    var stale = link.markStale();
    var st = heroStatus(s);
    setStatus(st.tone, st.icon, st.title, my.postponeFailed && !link.quiet ? t('action.failed') : st.sub);
    drawCountdown(s);
    renderDiagram(s);
    powerMap.sync3d();
    var full = link.fullAccess();
    var f = flagsOf(s);
    var demo = !!(s.agent && s.agent.demo);
    var pol = (s.protect && s.protect.policy) || {};
    show('note-demo', demo);
    show('sim-cut', demo && full && !f.utilityFail);
    show('sim-restore', demo && full && !!f.utilityFail);
    $('sim-cut').disabled = !!link.quiet;
    $('sim-restore').disabled = !!link.quiet;
    show('note-dry', !!(pol.dryRun || (s.agent && s.agent.dryRunForced)) && !demo);
    var rep = (s.warranty && s.warranty.replaceMonths) || 0;
    var oldBattery = rep > 0 && typeof s.batteryMonths === 'number' && s.batteryMonths >= rep;
    show('note-battery', oldBattery);
    if (oldBattery) setText('note-battery-text', t('note.batteryOld.months', { months: fmt(rep, 0) }));
    var badFile = full && s.agent && s.agent.settingsBad ? String(s.agent.settingsBad) : '';
    show('note-settings', !!badFile);
    if (badFile) setText('note-settings-text', t('note.settingsBad', { file: badFile }));
    if (!battery.models && !battery.modelsAsked) battery.loadModels();
    if (full && !my.questAsked) {
      my.questAsked = true;
      core.api('settings').then(function (r) {
        if (r.ok) { my.questSettings = r.data; renderLive(); }
      });
    }
    renderUpdate(s);
    renderAlerts(s);
    var questShown = renderQuest(s);
    show('note-model', full && !s.model && !!(battery.models && battery.models.length) && !questShown);
    show('note-stale', stale);
    $('diagram').classList.toggle('stale', stale);
    var mark = (s.protect && s.protect.phase) + '|' + s.link;
    if (mark !== my.mark) {
      my.mark = mark;
      eventLog.loadEvents().then(function (ok) {
        if (ok && s.protect && s.protect.phase === 'done') renderLive();
      });
      historyView.loadStrip();
    }
    var access = (s.agent && s.agent.access) || '';
    if (access !== my.access) {
      my.access = access;
      if (settingsForm.settings) {
        settingsForm.lockSettings(access !== 'full');
        if (!settingsForm.unsaved) settingsForm.loadSettings();
      }
      if (shell.view === 'support') supportView.renderSupport();
    }
    renderViewParts();
  }

  function renderViewParts() {
    if (!link.state) return;
    if (settingsForm.settings) accessPanel.renderFar();
    if (shell.view === 'settings' && settingsForm.settings) {
      battery.labelBattery();
      settingsForm.syncControl();
      schedulePanel.labelSchedule();
    }
    if (shell.view === 'support') supportView.renderAbout();
  }

  /* ---------- Getting started, tips, alerts ---------- */

  function questTasks(s) {
    var set = settingsForm.settings || my.questSettings;
    var n = (set && set.notify) || {};
    return {
      ups: s.link === 'ok' && !!s.ups,
      notify: !!((n.zalo && n.zalo.enabled) || (n.telegram && n.telegram.enabled) || (n.email && n.email.enabled)),
      battery: !!s.model && typeof s.batteryMonths === 'number'
    };
  }

  function renderQuest(s) {
    var tasks = questTasks(s);
    var done = (tasks.ups ? 1 : 0) + (tasks.notify ? 1 : 0) + (tasks.battery ? 1 : 0);
    var known = !!(settingsForm.settings || my.questSettings);
    var on = link.fullAccess() && done < 3 && known && prefs.get('quest', '') !== 'hidden';
    show('quest', on);
    show('tip-map', link.fullAccess() && prefs.get('tip.map', '') !== 'seen');
    if (!on) return false;
    ['ups', 'notify', 'battery'].forEach(function (k) {
      var row = $('task-' + k);
      row.classList.toggle('done', tasks[k]);
      setText(row.querySelector('.task-state'), tasks[k] ? t('quest.done') : '');
      if (k !== 'ups') show('task-' + k + '-go', !tasks[k]);
    });
    setText('task-ups-text', tasks.ups ? t('quest.ups.done') : t('quest.ups.todo'));
    $('quest-bar').style.width = Math.round(done / 3 * 100) + '%';
    setText('quest-count', t('quest.count', { n: fmt(done, 0) }));
    return true;
  }

  function alertName(kind) {
    if (has('alert.name.' + kind)) return t('alert.name.' + kind);
    var k = String(kind || '');
    return k.charAt(0).toUpperCase() + k.slice(1);
  }

  function alertValue(kind, value) {
    var u = ALERT_UNIT[kind];
    if (!u) return fmt(value, 1);
    if (u.count) return plural('alert.count', Number(value));
    return fmt(value, u.digits) + ' ' + u.unit;
  }

  function renderAlerts(s) {
    var list = (s && s.alerts) || [];
    show('alerts', list.length > 0);
    var ul = $('alert-list');
    ul.textContent = '';
    list.forEach(function (a) {
      var since = timeOr0(a.since);
      var when = since ? (sameDay(since, link.now()) ? '' : ddmm(since) + ' ') + hhmm(since) : '';
      ul.appendChild(make('li', null, [
        make('strong', { text: alertName(a.kind) }), ' ',
        t('alerts.item', { value: alertValue(a.kind, a.value), since: when })
      ]));
    });
  }

  /* ---------- Update note ---------- */

  /* At the watchdog's look (silent: the agent has said nothing for a while;
     held: inHold said so): after an update started here the agent may go
     away; the update is over when it answers again with the same version, or
     once the hold has run out. */
  function updateSilence(s, silent, held) {
    var u = my.updating;
    if (held && silent) u.gone = true;
    if (!held && u && !silent && s) {
      u.gone = true;
      renderUpdate(s);
    }
  }

  /* Whether the agent's silence is expected now: an update started here
     within the hold. */
  function inHold() {
    var u = my.updating;
    return !!(u && Date.now() - u.at < UPDATE_HOLD_SECONDS * 1000);
  }

  function renderUpdate(s) {
    var offer = s && s.update;
    var u = my.updating;
    if (u && s && s.agent && s.agent.version && s.agent.version !== u.from) {
      my.updating = null;
      window.location.reload();
      return;
    }
    if (u && u.gone) { my.updating = null; my.updateBack = true; u = null; }
    var on = !!offer || !!u || my.updateBack;
    show('note-update', on);
    if (!on) return;
    var version = u ? u.version : offer ? offer.version : '';
    setText('update-title', version ? t('update.title', { version: version }) : '');
    var notes = (offer && offer.notes) || {};
    setText('update-notes', notes[core.lang] || notes.vi || notes.en || '');
    var full = link.fullAccess();
    show('update-install', !!offer && full && !!offer.install && !u);
    var msg = '';
    if (u) msg = t('update.starting', { version: u.version });
    else if (my.updateBack) msg = t('update.back');
    else if (!offer) msg = '';
    else if (!full) msg = t('update.elsewhere');
    else if (!offer.install) msg = t('update.manual');
    else if (my.updateError) msg = has('update.error.' + my.updateError) ? t('update.error.' + my.updateError) : t('update.error.failed');
    setText('update-message', msg);
  }

  function installUpdate() {
    var s = link.state;
    var offer = s && s.update;
    if (!offer || !offer.install || !link.fullAccess()) return;
    if (!window.confirm(t('update.confirm', { version: offer.version }))) return;
    var btn = $('update-install');
    btn.disabled = true;
    core.api('update/install', 'POST', {}).then(function (r) {
      btn.disabled = false;
      my.updateBack = false;
      my.updateError = r.ok ? '' : (r.data.error || 'failed');
      if (r.ok) {
        my.updating = { from: s.agent.version, version: r.data.version || offer.version, at: Date.now(), gone: false };
      }
      renderUpdate(link.state);
    });
  }

  /* ---------- Overview commands ---------- */

  function postpone() {
    core.api('postpone', 'POST', {}).then(function (r) {
      if (!r.ok && r.data.error !== 'no_countdown') {
        my.postponeFailed = true;
        setText('status-sub', t('action.failed'));
      }
    });
  }

  function setBeeper(on) {
    my.beeper = { on: on, until: Date.now() + 8000 };
    setTimeout(redrawDiagram, 8100);
    core.api('beeper', 'POST', { on: on }).then(function (r) {
      if (!r.ok) {
        my.beeper = null;
        redrawDiagram();
      }
    });
  }

  function redrawDiagram() {
    var s = link.state;
    if (s) renderDiagram(s);
  }

  function simMains(on) { core.api('sim', 'POST', { mains: on }); }

  function wireOverview() {
    link.expectSilenceWhile(inHold);
    link.subscribe(heard);
    $('postpone').addEventListener('click', postpone);
    $('update-install').addEventListener('click', installUpdate);
    $('beeper').addEventListener('change', function (ev) { setBeeper(ev.currentTarget.checked); });
    $('quest-hide').addEventListener('click', function () { prefs.set('quest', 'hidden'); renderLive(); });
    $('task-notify-go').addEventListener('click', function () { goSettings('n-panel'); });
    $('task-battery-go').addEventListener('click', function () { goSettings('b-panel'); });
    var tips = document.querySelectorAll('[data-tip]');
    for (var i = 0; i < tips.length; i++) {
      tips[i].addEventListener('click', function (ev) {
        prefs.set('tip.' + ev.currentTarget.getAttribute('data-tip'), 'seen');
        renderLive();
        if (!link.state) show(ev.currentTarget.parentNode, false);
      });
    }
    $('q-run').addEventListener('click', function (ev) {
      var ans = $('a-run');
      ans.hidden = !ans.hidden;
      ev.currentTarget.setAttribute('aria-expanded', String(!ans.hidden));
    });
    $('sim-cut').addEventListener('click', function () { simMains(false); });
    $('sim-restore').addEventListener('click', function () { simMains(true); });
    $('note-model-go').addEventListener('click', function () { shell.jumpTo('b-panel'); });
    $('tech').addEventListener('toggle', function () {
      if ($('tech').open) { historyView.renderStrip(); historyView.loadStrip(); }
    });
  }

  function goSettings(panel) {
    shell.jumpTo(panel);
    if (shell.viewFromHash() === 'settings') shell.showView('settings');
    else window.location.hash = '#settings';
  }

  return Object.assign(my, { alertName: alertName, alertValue: alertValue, batteryState: batteryState,
    batteryVolts: batteryVolts, cellLine: cellLine, chargeOf: chargeOf, chargeText: chargeText,
    figure: figure, flagsOf: flagsOf, LOW_GRACE_SECONDS: LOW_GRACE_SECONDS, modelName: modelName,
    outputOff: outputOff, outV: outV, renderCountdown: renderCountdown, renderDiagram: renderDiagram,
    renderLive: renderLive, renderViewParts: renderViewParts, setStatus: setStatus, statusOf: statusOf, told: told,
    wireOverview: wireOverview });
}());
