/* The settings view: the form's core, loading and filling it, marks,
   saving and unsaved changes, UPS control and the settings backup. */
var settingsForm = (function () {
  var $ = core.$, duration = core.duration, fmt = core.fmt, has = core.has,
    setText = core.setText, show = core.show, t = core.t;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    settings: null, // the settings document the form shows
    settingsLoading: 0, // loads under way
    savedForm: '', // the body of the form as stored
    unsaved: false, // the form differs from it
    cancelSent: false // a test cancel was sent
  };

  /* ---------- Settings form: core ---------- */

  /* The box the agent's refusal names, by field. */
  var FIELD_BOX = {
    'protect.onBatterySeconds': 's-minutes', 'protect.graceSeconds': 's-grace', 'protect.noticeRepeatSeconds': 's-notice-repeat',
    'protect.cutDelayMinutes': 's-cut-delay', 'protect.restoreMinutes': 's-cut-restore', 'retentionDays': 's-retention', 'pin': 's-pin',
    'battery.model': 'b-model', 'battery.ampHours': 'b-ah', 'battery.watts': 'b-watts', 'battery.loadPowerFactor': 'b-pf',
    'battery.installed': 'b-installed', 'support.name': 'd-name', 'support.phone': 'd-phone', 'support.zalo': 'd-zalo',
    'support.email': 'd-email', 'support.note': 'd-note', 'notify.zalo.token': 'n-zalo-token', 'notify.telegram.token': 'n-tg-token',
    'notify.email.host': 'n-mail-host', 'notify.email.port': 'n-mail-port', 'notify.email.user': 'n-mail-user',
    'notify.email.from': 'n-mail-user', 'notify.email.to': 'n-mail-to', 'notify.email.password': 'n-mail-password',
    'notify.reports.hour': 'n-report-hour', 'alerts': 'a-low', 'alerts.inputLow': 'a-low', 'alerts.inputHigh': 'a-high',
    'alerts.band': 'a-high', 'warranty': 'w-bought', 'warranty.upsBought': 'w-bought', 'warranty.upsMonths': 'w-ups-months',
    'warranty.batteryMonths': 'w-bat-months', 'warranty.replaceMonths': 'w-replace'
  };

  /* The page's own checks before saving: [field, in use now, may not be empty]. */
  var FORM_CHECKS = [
    ['protect.onBatterySeconds', function () { return $('s-timer').checked; }, true],
    ['protect.graceSeconds', null, true],
    ['retentionDays', null, true],
    ['protect.cutDelayMinutes', null, true],
    ['protect.restoreMinutes', null, true],
    ['protect.noticeRepeatSeconds', null, false],
    ['battery.ampHours', null, false],
    ['battery.watts', null, false],
    ['battery.loadPowerFactor', null, false],
    ['alerts.inputLow', null, true],
    ['alerts.inputHigh', null, true],
    ['warranty.upsMonths', null, false],
    ['warranty.batteryMonths', null, false],
    ['warranty.replaceMonths', null, false]
  ];

  /* The mains band as shipped, equal to the agent's default band. */
  var ALERT_BAND = [198, 242];
  /* The timed battery-test lengths the agent sends; equal to the agent's list. */
  var VERIFIED_MINUTES = [1];
  /* The on-battery timer as a settings change may set it (0 is the timer
     switched off), in seconds. */
  var TIMER_MIN_SECONDS = bounds['protect.onBatterySeconds'].min;
  var TIMER_MAX_SECONDS = bounds['protect.onBatterySeconds'].max;
  /* The number boxes that take their bounds from the agent's tables, with how
     many of the setting's units make one of the box's. */
  var BOUNDED_BOXES = [
    ['s-grace', 'protect.graceSeconds', 1],
    ['s-notice-repeat', 'protect.noticeRepeatSeconds', 60],
    ['s-cut-delay', 'protect.cutDelayMinutes', 1],
    ['s-cut-restore', 'protect.restoreMinutes', 1],
    ['s-retention', 'retentionDays', 1],
    ['b-ah', 'battery.ampHours', 1],
    ['b-watts', 'battery.watts', 1],
    ['b-pf', 'battery.loadPowerFactor', 1],
    ['w-ups-months', 'warranty.upsMonths', 1],
    ['w-bat-months', 'warranty.batteryMonths', 1],
    ['w-replace', 'warranty.replaceMonths', 1],
    ['a-low', 'alerts.inputLow', 1],
    ['a-high', 'alerts.inputHigh', 1],
    ['n-report-hour', 'notify.reports.hour', 1],
    ['n-mail-port', 'notify.email.port', 1]
  ];
  /* The UPS control's number boxes, bounded by the limits of the orders. */
  var ORDER_BOXES = [
    ['c-minutes', 'test.minutes'],
    ['c-restore', 'shutdown.restoreMinutes']
  ];
  /* The text boxes whose length the agent's tables limit. */
  var LENGTH_BOXES = [
    ['s-pin', 'pin'],
    ['n-mail-user', 'notify.email.user'],
    ['n-mail-password', 'notify.email.password']
  ];

  function boxValue(id) { var e = $(id); return e ? e.value : ''; }
  function trimmed(id) { return String(boxValue(id) || '').replace(/^\s+|\s+$/g, ''); }
  function checkedValue(name, fallback) {
    var e = document.querySelector('input[name="' + name + '"]:checked');
    return e ? e.value : fallback;
  }
  function setChecked(name, value) {
    var list = document.querySelectorAll('input[name="' + name + '"]');
    for (var i = 0; i < list.length; i++) list[i].checked = list[i].value === value;
  }

  function sayIn(id, kind, text) {
    var e = $(id);
    if (!e) return;
    e.textContent = text || '';
    e.className = 'msg' + (kind ? ' ' + kind : '');
  }

  /* The words of a refused field: the schedule's refused rows say their day. */
  function fieldWords(field) {
    var key = 'settings.error.' + (field || '');
    return schedulePanel.refusalWords(field) || (field && has(key) ? t(key) : t('settings.error.generic'));
  }

  function settingsError(answer) {
    var d = (answer && answer.data) || {};
    return fieldWords(d.field);
  }

  function controlError(answer) {
    var d = (answer && answer.data) || {};
    var word = d.field || d.error;
    return word && has('control.error.' + word) ? t('control.error.' + word) : t('control.error.other');
  }

  /* What is wrong with a number box against its own minimum, maximum and step:
     '' when it is fine. An empty box is fine unless it may not be empty. */
  function boxProblem(box, required) {
    if (box.validity && box.validity.badInput) return 'number';
    var v = box.value;
    if (v === '' || v === null) return required ? 'empty' : '';
    var n = decimalOf(v);
    if (!isFinite(n)) return 'number';
    if (n === 0 && box.getAttribute('data-zero') === 'empty') return '';
    if (box.id === 's-minutes') {
      // What counts is the whole number of seconds the body carries, as the agent checks it.
      var sec = $('s-timer-unit').value === 'sec';
      if (sec && Math.round(n) !== n) return 'step';
      var secs = Math.round(n * (sec ? 1 : 60));
      return secs < TIMER_MIN_SECONDS || secs > TIMER_MAX_SECONDS ? 'range' : '';
    }
    var min = box.min === '' ? -Infinity : Number(box.min);
    var max = box.max === '' ? Infinity : Number(box.max);
    if (n < min - 1e-9 || n > max + 1e-9) return 'range';
    var step = box.step;
    if (step && step !== 'any') {
      var s = Number(step), base = isFinite(min) ? min : 0;
      var k = (n - base) / s;
      if (Math.abs(k - Math.round(k)) > 1e-6) return 'step';
    }
    return '';
  }

  function checkForm() {
    for (var i = 0; i < FORM_CHECKS.length; i++) {
      var c = FORM_CHECKS[i];
      if (c[1] && !c[1]()) continue;
      var box = $(FIELD_BOX[c[0]]);
      if (!box || shell.insideHidden(box)) continue;
      if (boxProblem(box, c[2])) return c[0];
    }
    return schedulePanel.weekProblem();
  }

  function numberOf(id) {
    var v = boxValue(id);
    if (v === '' || v === null) return 0;
    var n = decimalOf(v);
    return isFinite(n) ? n : 0;
  }

  /* The boxes that take a fraction are text boxes: a number box shows and takes
     the browser's own decimal mark, and silently drops a comma it does not take
     ("7,5" Ah became 75). They show the page language's mark ("0,9" in
     Vietnamese) and take either mark as the one between the whole number and
     its fraction; anything else, digit groups included, is no number. */
  var DECIMAL_BOXES = ['s-minutes', 'b-ah', 'b-pf', 'a-low', 'a-high'];

  function decimalText(n) {
    var s = String(n);
    return core.lang === 'vi' ? s.replace('.', ',') : s;
  }

  function decimalOf(text) {
    var s = String(text).replace(/^\s+|\s+$/g, '');
    if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(s)) return NaN;
    return Number(s.replace(',', '.'));
  }

  /* After a change of language the boxes show its mark; the numbers stay. */
  function relabelDecimals() {
    DECIMAL_BOXES.forEach(function (id) {
      var box = $(id);
      var n = decimalOf(box.value);
      if (box.value !== '' && isFinite(n)) box.value = decimalText(n);
    });
    $('b-pf').placeholder = decimalText(0.9);
  }

  function storedSettings() { return my.settings || {}; }

  function protectBody() {
    var s = storedSettings();
    var unit = $('s-timer-unit').value === 'sec' ? 1 : 60;
    return {
      enabled: $('s-enabled').checked,
      onBatterySeconds: $('s-timer').checked ? Math.round(numberOf('s-minutes') * unit) : 0,
      onLowBattery: $('s-low').checked,
      graceSeconds: Math.round(numberOf('s-grace')),
      action: checkedValue('s-action', 'shutdown'),
      dryRun: s.dryRunForced ? !!(s.protect && s.protect.dryRun) : $('s-dry').checked,
      outageNotice: $('s-notice').checked,
      noticeRepeatSeconds: Math.round(numberOf('s-notice-repeat') * 60),
      cutOutput: $('s-cut').checked,
      cutDelayMinutes: numberOf('s-cut-delay'),
      restoreMinutes: numberOf('s-cut-restore')
    };
  }

  function settingsBody() {
    var body = {
      protect: protectBody(),
      retentionDays: Math.round(numberOf('s-retention')),
      lan: $('s-lan').checked,
      schedule: schedulePanel.scheduleBody(),
      notify: notifyPanel.notifyBody(),
      support: {
        name: boxValue('d-name'), phone: boxValue('d-phone'), zalo: boxValue('d-zalo'),
        email: boxValue('d-email'), note: boxValue('d-note')
      },
      battery: battery.batteryBody(),
      alerts: { inputLow: numberOf('a-low'), inputHigh: numberOf('a-high') },
      warranty: {
        upsBought: boxValue('w-bought'), upsMonths: numberOf('w-ups-months'),
        batteryMonths: numberOf('w-bat-months'), replaceMonths: numberOf('w-replace')
      }
    };
    var pin = boxValue('s-pin');
    // An empty PIN is the agent's word for removing it.
    if ($('s-pin-remove').checked) body.pin = '';
    else if (pin) body.pin = pin;
    if (storedSettings().remote) body.remote = { enabled: $('f-on').checked };
    return body;
  }

  /* ---------- Settings form: loading and filling ---------- */

  /* The model list, asked once; resolves when it has answered, well or not. */
  function modelsReady() {
    if (battery.models) return Promise.resolve(true);
    if (battery.modelsPromise) return battery.modelsPromise;
    return battery.loadModels();
  }

  /* Loads ask in turn and can answer out of turn: only the latest answer fills the
     form, never one older than a fill from a save meanwhile, and never over what
     was typed while it was on its way. */
  var settingsAsked = 0, settingsFills = 0;

  function loadSettings() {
    my.settingsLoading++;
    var asked = ++settingsAsked, fills = settingsFills, clean = !my.unsaved;
    return Promise.all([core.api('settings'), modelsReady()]).then(function (res) {
      my.settingsLoading--;
      var r = res[0];
      if (!r.ok) return false;
      if (asked !== settingsAsked || fills !== settingsFills) return true;
      if (clean && my.unsaved) {
        takeAddresses(r.data);
        return true;
      }
      my.settings = r.data;
      fillSettings();
      if (!document.body.classList.contains('booting')) shell.finishBoot();
      ['n-zalo-message', 'n-tg-message', 'n-mail-message'].forEach(function (id) { sayIn(id, '', ''); });
      battery.loadBattery();
      notifyPanel.loadNotify().then(function (st) {
        if (st && st.pairing && st.pairing.state === 'waiting') notifyPanel.watchPairing();
      });
      overview.renderLive();
      return true;
    });
  }

  function fillSettings() {
    settingsFills++;
    var s = storedSettings();
    var p = s.protect || {};
    $('s-enabled').checked = !!p.enabled;
    var secs = Number(p.onBatterySeconds) || 0;
    $('s-timer').checked = secs > 0;
    if (secs > 0 && secs % 60) {
      $('s-timer-unit').value = 'sec';
      $('s-minutes').value = String(secs);
    } else {
      $('s-timer-unit').value = 'min';
      $('s-minutes').value = decimalText(secs > 0 ? secs / 60 : 5);
    }
    $('s-low').checked = !!p.onLowBattery;
    $('s-grace').value = p.graceSeconds === undefined || p.graceSeconds === null ? '' : String(p.graceSeconds);
    setChecked('s-action', p.action === 'hibernate' || p.action === 'none' ? p.action : 'shutdown');
    $('s-cut').checked = !!p.cutOutput;
    $('s-cut-delay').value = p.cutDelayMinutes === undefined ? '' : String(p.cutDelayMinutes);
    $('s-cut-restore').value = p.restoreMinutes === undefined ? '' : String(p.restoreMinutes);
    $('s-dry').checked = !!(p.dryRun || s.dryRunForced);
    show('s-dry-forced', !!s.dryRunForced);
    $('s-notice').checked = !!p.outageNotice;
    $('s-notice-repeat').value = String(Math.round((Number(p.noticeRepeatSeconds) || 0) / 60));
    labelHook();
    battery.fillBattery();
    schedulePanel.fillSchedule();
    notifyPanel.fillNotify();
    fillDealer();
    accessPanel.fillFar();
    accessPanel.fillLan();
    $('s-retention').value = s.retentionDays === undefined ? '' : String(s.retentionDays);
    var band = s.alerts || { inputLow: ALERT_BAND[0], inputHigh: ALERT_BAND[1] };
    $('a-low').value = decimalText(band.inputLow);
    $('a-high').value = decimalText(band.inputHigh);
    labelAlerts();
    var w = s.warranty || {};
    $('w-bought').value = w.upsBought || '';
    $('w-bought').max = battery.todayText();
    ['upsMonths', 'batteryMonths', 'replaceMonths'].forEach(function (k, i) {
      $(['w-ups-months', 'w-bat-months', 'w-replace'][i]).value = w[k] ? String(w[k]) : '';
    });
    accessPanel.renderAddresses();
    lockSettings(!link.fullAccess());
    syncSettings();
    syncControl();
    clearMark();
    markSaved();
  }

  function fillDealer() {
    var d = storedSettings().support || {};
    ['name', 'phone', 'zalo', 'email', 'note'].forEach(function (k) {
      $('d-' + k).value = typeof d[k] === 'string' ? d[k] : '';
    });
  }

  function labelHook() {
    var e = $('s-hook');
    var h = storedSettings().hook;
    e.classList.remove('warn-text');
    if (!h) { e.hidden = true; return; }
    e.hidden = false;
    if (h.ignored) { e.textContent = t('settings.hook.ignored'); e.classList.add('warn-text'); }
    else if (h.set) e.textContent = t('settings.hook.set', { n: fmt(h.timeoutSeconds || 0, 0) });
    else e.textContent = t('settings.hook.none');
  }

  function labelAlerts() {
    setText('a-hint', t('settings.alerts.hint', { low: fmt(ALERT_BAND[0], 0), high: fmt(ALERT_BAND[1], 0) }));
  }

  function labelGrace() {
    var on = $('s-enabled').checked && $('s-low').checked;
    show('s-grace-low', on);
    if (!on) return;
    var g = Number(boxValue('s-grace'));
    var low = g > 0 && g < overview.LOW_GRACE_SECONDS ? g : overview.LOW_GRACE_SECONDS;
    setText('s-grace-low', t('settings.grace.low', { low: duration(low) }));
  }

  /* The settings form's words after a change of language. */
  function labelSettings() {
    relabelDecimals();
    labelHook();
    labelGrace();
    labelAlerts();
    battery.labelBattery();
    schedulePanel.labelSchedule();
    notifyPanel.labelNotify();
    accessPanel.renderAddresses();
    syncControl();
  }

  /* Without full access the form is read-only and shows less. */
  function lockSettings(locked) {
    show('settings-locked', locked);
    show('x-panel', !locked);
    show('a-panel', !locked);
    show('w-box', !locked);
    var list = $('settings-form').querySelectorAll('input, button, select');
    for (var i = 0; i < list.length; i++) list[i].disabled = locked;
    if (storedSettings().dryRunForced) $('s-dry').disabled = true;
    if (my.settings) {
      syncSettings();
      syncControl();
    }
  }

  function greyed(id, on) { var e = $(id); if (e) e.classList.toggle('greyed', !!on); }

  /* What the choices mean before saving: on every input and after filling. */
  function syncSettings() {
    var box = $('s-minutes');
    if ($('s-timer-unit').value === 'sec') {
      box.min = String(TIMER_MIN_SECONDS); box.max = String(TIMER_MAX_SECONDS); box.step = '1'; box.setAttribute('inputmode', 'numeric');
    } else {
      box.min = String(Math.ceil(TIMER_MIN_SECONDS / 60 * 100) / 100); box.max = String(TIMER_MAX_SECONDS / 60); box.step = 'any'; box.setAttribute('inputmode', 'decimal');
    }
    var on = $('s-enabled').checked;
    greyed('s-protect-group', !on);
    greyed('s-timer-row', !$('s-timer').checked);
    show('s-no-trigger', on && !$('s-timer').checked && !$('s-low').checked);
    greyed('s-cut-group', !$('s-cut').checked || checkedValue('s-action', 'shutdown') === 'none');
    greyed('s-repeat-group', !$('s-notice').checked);
    labelGrace();
    battery.syncModel();
    schedulePanel.syncSchedule();
    notifyPanel.syncNotify();
    accessPanel.syncFar();
    accessPanel.syncPin();
  }

  /* ---------- Settings form: marks, saving, unsaved changes ---------- */

  function clearMark() {
    var marked = document.querySelectorAll('#settings-form .invalid');
    for (var i = 0; i < marked.length; i++) {
      marked[i].classList.remove('invalid');
      marked[i].removeAttribute('aria-invalid');
      marked[i].removeAttribute('aria-describedby');
    }
    show('s-field-error', false);
  }

  function markField(field, words) {
    clearMark();
    var box = field ? $(FIELD_BOX[field] || schedulePanel.boxOf(field) || '') : null;
    if (!box || shell.insideHidden(box)) return false;
    var line = $('s-field-error');
    line.textContent = words;
    line.hidden = false;
    var label = document.querySelector('label[for="' + box.id + '"]');
    var after = label && !label.classList.contains('sr') ? label : box.parentNode.classList.contains('num-unit') ? box.parentNode : box;
    // A box of a table that is drawn anew stands its words below the table.
    var table = box.closest('table');
    if (table) after = table.parentNode.classList.contains('week-scroll') ? table.parentNode : table;
    after.parentNode.insertBefore(line, after.nextSibling);
    box.classList.add('invalid');
    box.setAttribute('aria-invalid', 'true');
    box.setAttribute('aria-describedby', 's-field-error');
    shell.focusQuietly(box, true);
    bringIntoSight([box, line]);
    return true;
  }

  /* Scrolls the window so that the elements stand between the sticky header
     and whatever covers the bottom of the screen: the save bar while it
     sticks (the form holds unsaved changes), the phone's navigation bar. */
  function bringIntoSight(elements) {
    var top = Infinity, bottom = -Infinity;
    elements.forEach(function (e) {
      if (!e || e.hidden) return;
      var r = e.getBoundingClientRect();
      top = Math.min(top, r.top);
      bottom = Math.max(bottom, r.bottom);
    });
    if (!isFinite(top)) return;
    var head = document.querySelector('.top');
    var from = head ? Math.max(0, head.getBoundingClientRect().bottom) : 0;
    var to = window.innerHeight;
    var bar = $('s-savebar');
    if (bar && bar.classList.contains('unsaved')) to = Math.min(to, bar.getBoundingClientRect().top);
    var nav = $('nav');
    if (nav && window.getComputedStyle(nav).position === 'fixed') to = Math.min(to, nav.getBoundingClientRect().top);
    var gap = 12;
    var move = 0;
    if (top - gap < from || bottom - top + 2 * gap > to - from) move = top - gap - from;
    else if (bottom + gap > to) move = bottom + gap - to;
    if (move) window.scrollBy(0, move);
  }

  /* Only one part of the saved snapshot moves (a bot's, say, once it is stored
     outside the save): what that part shows is saved, while a change typed
     elsewhere still counts as unsaved. */
  function markPartSaved(section, part) {
    try {
      var saved = JSON.parse(my.savedForm);
      saved[section][part] = settingsBody()[section][part];
      my.savedForm = JSON.stringify(saved);
    } catch (e) { /* no snapshot yet */ }
    syncUnsaved();
  }

  /* Settings that other views fetched; the form is filled only when asked. */
  function takeSettings(doc) { my.settings = doc; }

  /* The paired phones of fresh settings, taken without touching the form. */
  function takePhones(list) {
    if (my.settings && my.settings.remote) my.settings.remote.phones = list;
  }

  function markSaved() {
    my.savedForm = JSON.stringify(settingsBody());
    syncUnsaved();
  }

  function syncUnsaved() {
    var unsaved = !!my.settings && link.fullAccess() && my.savedForm !== '' && JSON.stringify(settingsBody()) !== my.savedForm;
    my.unsaved = unsaved;
    $('s-savebar').classList.toggle('unsaved', unsaved);
    show('s-unsaved', unsaved);
  }

  var saving = false;

  function saveSettings() {
    clearMark();
    var field = checkForm();
    // The save bar's message first: it may make the bar taller, and the box
    // in error is brought into sight above it.
    if (field) {
      var words = fieldWords(field);
      sayIn('s-message', 'bad', words);
      markField(field, words);
      return Promise.resolve(false);
    }
    if (saving) return Promise.resolve(false);
    saving = true;
    var btn = $('s-save');
    btn.disabled = true;
    var before = my.settings;
    return core.api('settings', 'PUT', settingsBody()).then(function (r) {
      saving = false;
      btn.disabled = !link.fullAccess();
      if (!r.ok) {
        var w = settingsError(r);
        sayIn('s-message', 'bad', w);
        markField(r.data && r.data.field, w);
        return false;
      }
      var lanOn = !!r.data.lan && !(before && before.lan);
      my.settings = r.data;
      fillSettings();
      sayIn('s-message', 'good', t('settings.saved'));
      if (lanOn) setTimeout(refreshAddresses, 3000);
      notifyPanel.loadNotify();
      battery.loadBattery();
      return true;
    });
  }

  /* The multicast name and the addresses are claimed a moment after local-network
     access is switched on; what is being typed meanwhile is kept. */
  function refreshAddresses() {
    if (shell.view !== 'settings') return undefined;
    if (!my.unsaved) return loadSettings();
    return core.api('settings').then(function (r) {
      if (r.ok) takeAddresses(r.data);
    });
  }

  /* The parts of fresh settings that nobody types: shown without touching the form. */
  function takeAddresses(data) {
    if (!my.settings) return;
    ['addresses', 'qrCodes', 'network'].forEach(function (k) {
      if (data[k] === undefined) delete my.settings[k];
      else my.settings[k] = data[k];
    });
    accessPanel.renderAddresses();
  }

  function onFormInput(ev) {
    var id = ev.target && ev.target.id;
    if (id === 'c-minutes' || id === 'c-restore' || id === 'x-file') { syncControl(); return; }
    sayIn('s-message', '', '');
    clearMark();
    syncSettings();
    syncUnsaved();
  }

  /* ---------- UPS control ---------- */

  function verifiedTest(kind, minutes) {
    return kind === 'quick' || (kind === 'minutes' && VERIFIED_MINUTES.indexOf(Number(minutes)) >= 0);
  }

  /* Whether the agent's policy in force is a dry run, in which it sends the
     UPS no orders. */
  function dryRunOn() {
    var protect = link.part('protect') || {}, agent = link.part('agent') || {};
    var pol = protect.policy || {};
    return !!(pol.dryRun || agent.dryRunForced);
  }

  function syncControl() {
    var full = link.fullAccess();
    var testing = !!link.flags().testInProgress;
    // An agent that does not answer takes no order; a dry run sends the UPS none.
    var gone = !!link.quiet;
    var dry = dryRunOn();
    $('c-quick').disabled = testing || !full || gone || dry;
    $('c-timed').disabled = testing || !full || gone || dry || !verifiedTest('minutes', boxValue('c-minutes'));
    $('c-deep').disabled = true;
    show('c-cancel', testing);
    $('c-cancel').disabled = !full || gone || dry;
    show('c-dry', full && dry);
    $('c-minutes').disabled = !full;
    $('c-restore').disabled = !full;
    $('c-off').disabled = !full || gone;
    setText('c-verified', t('settings.control.verified', { minutes: VERIFIED_MINUTES.join(', ') }));
    var line = $('c-message');
    var busy = [t('settings.control.cancelling'), t('settings.control.testing')];
    if (testing) {
      sayIn('c-message', '', my.cancelSent ? busy[0] : busy[1]);
    } else {
      my.cancelSent = false;
      if (busy.indexOf(line.textContent) >= 0) sayIn('c-message', '', '');
    }
  }

  function startTest(kind) {
    var body = { kind: kind };
    if (kind === 'minutes') body.minutes = Number(boxValue('c-minutes'));
    return core.api('test', 'POST', body).then(function (r) {
      my.cancelSent = r.ok && kind === 'cancel';
      if (r.ok) {
        sayIn('c-message', 'good', t(kind === 'cancel' ? 'settings.control.cancelled' : 'settings.control.started'));
        // The UPS may already report the test (or still report it while it stops).
        syncControl();
      } else sayIn('c-message', 'bad', controlError(r));
      return r.ok;
    });
  }

  function planShutdown() {
    var v = boxValue('c-restore');
    var n = Number(v), limit = bounds['shutdown.restoreMinutes'];
    if (v === '' || !isFinite(n) || Math.round(n) !== n || n < limit.min || n > limit.max) {
      sayIn('c-message', 'bad', t('control.error.restoreMinutes'));
      return Promise.resolve(false);
    }
    if (!window.confirm(t('settings.control.offConfirm'))) return Promise.resolve(false);
    return core.api('shutdown', 'POST', { restoreMinutes: n }).then(function (r) {
      if (r.ok) sayIn('c-message', 'good', t('settings.control.offStarted'));
      else sayIn('c-message', 'bad', controlError(r));
      return r.ok;
    });
  }

  /* ---------- Backup of the settings ---------- */

  function importFile(file) {
    return new Promise(function (resolve) {
      var reader = new FileReader();
      reader.onload = function () { resolve(String(reader.result || '')); };
      reader.onerror = function () { resolve(null); };
      reader.readAsText(file);
    }).then(function (text) {
      var doc = null;
      try { doc = text === null ? null : JSON.parse(text.replace(/^\ufeff/, '')); } catch (e) { doc = null; }
      if (!doc || typeof doc !== 'object') {
        sayIn('x-message', 'bad', t('settings.error.file'));
        return false;
      }
      if (!window.confirm(t('settings.backup.importConfirm'))) return false;
      return core.api('settings/import', 'POST', doc).then(function (r) { return applied(r, 'settings.backup.imported'); });
    });
  }

  function resetSettings() {
    if (!window.confirm(t('settings.backup.resetConfirm'))) return Promise.resolve(false);
    return core.api('settings/reset', 'POST', {}).then(function (r) { return applied(r, 'settings.backup.resetDone'); });
  }

  function applied(r, done) {
    if (!r.ok) { sayIn('x-message', 'bad', settingsError(r)); return false; }
    my.settings = r.data;
    fillSettings();
    sayIn('x-message', 'good', t(done));
    notifyPanel.loadNotify();
    battery.loadBattery();
    return true;
  }

  /* A setting that takes 0 as switched off takes it besides its bounds, not
     the numbers between: its box passes 0 on its own. */
  function boundBoxes() {
    BOUNDED_BOXES.forEach(function (b) {
      var bound = bounds[b[1]], box = $(b[0]);
      box.min = String(bound.min / b[2]);
      box.max = String(bound.max / b[2]);
      if (bound.off) box.setAttribute('data-zero', 'empty');
    });
    ORDER_BOXES.forEach(function (b) {
      var box = $(b[0]);
      box.min = String(bounds[b[1]].min);
      box.max = String(bounds[b[1]].max);
    });
    LENGTH_BOXES.forEach(function (b) { $(b[0]).maxLength = bounds[b[1]].max; });
  }

  function wireSettings() {
    boundBoxes();
    var form = $('settings-form');
    form.addEventListener('submit', function (ev) { ev.preventDefault(); saveSettings(); });
    form.addEventListener('input', onFormInput);
    form.addEventListener('change', onFormInput);
    form.addEventListener('click', function () { syncUnsaved(); });
    $('c-quick').addEventListener('click', function () { startTest('quick'); });
    $('c-timed').addEventListener('click', function () { startTest('minutes'); });
    $('c-cancel').addEventListener('click', function () { startTest('cancel'); });
    $('c-off').addEventListener('click', planShutdown);
    $('x-import').addEventListener('click', function () { $('x-file').click(); });
    $('x-file').addEventListener('change', function (ev) {
      var f = ev.target.files && ev.target.files[0];
      ev.target.value = '';
      if (f) importFile(f);
    });
    $('x-reset').addEventListener('click', resetSettings);
    $('k-add').addEventListener('click', schedulePanel.addRule);
    Object.keys(notifyPanel.BOTS).forEach(function (bot) {
      $(notifyPanel.BOTS[bot] + '-pair').addEventListener('click', function () { notifyPanel.pairBot(bot); });
      $(notifyPanel.BOTS[bot] + '-test').addEventListener('click', function (ev) { notifyPanel.testNotify(bot, notifyPanel.BOTS[bot] + '-message', ev.currentTarget); });
    });
    $('n-mail-test').addEventListener('click', notifyPanel.saveAndTestMail);
    $('f-add').addEventListener('click', accessPanel.addPhone);
    $('s-pin-remove').addEventListener('change', accessPanel.pinRemoveChanged);
  }

  return Object.assign(my, { boxValue: boxValue, checkedValue: checkedValue, checkForm: checkForm,
    BOUNDED_BOXES: BOUNDED_BOXES, controlError: controlError, LENGTH_BOXES: LENGTH_BOXES, ORDER_BOXES: ORDER_BOXES, decimalText: decimalText, FIELD_BOX: FIELD_BOX, fillSettings: fillSettings,
    greyed: greyed, labelSettings: labelSettings, loadSettings: loadSettings, lockSettings: lockSettings,
    markField: markField, markPartSaved: markPartSaved, numberOf: numberOf, saveSettings: saveSettings, sayIn: sayIn,
    setChecked: setChecked, settingsBody: settingsBody, settingsError: settingsError,
    storedSettings: storedSettings, syncControl: syncControl, takePhones: takePhones,
    takeSettings: takeSettings, trimmed: trimmed, VERIFIED_MINUTES: VERIFIED_MINUTES,
    verifiedTest: verifiedTest, wireSettings: wireSettings });
}());
