/* The settings view's schedule panel. */
var schedulePanel = (function () {
  var $ = core.$, ddmm = core.ddmm, hhmm = core.hhmm, labelled = core.labelled, make = core.make,
    parseTime = core.parseTime, said = core.said, setText = core.setText, show = core.show, t = core.t;

  /* ---------- Settings form: schedule ---------- */

  var WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0];
  var MAX_RULES = bounds['schedule.count'].max;

  function storedSchedule() { return settingsForm.storedSettings().schedule || { week: { enabled: false, days: [] }, special: [] }; }

  function fillSchedule() {
    var sch = storedSchedule();
    var week = sch.week || {};
    $('k-week-on').checked = !!week.enabled;
    var days = Array.isArray(week.days) ? week.days : [];
    var body = $('k-week-table');
    body.textContent = '';
    WEEK_ORDER.forEach(function (d) {
      var day = days[d] || {};
      var timeBox = function (part) {
        var box = make('input', { type: 'time', id: 'k-' + part + '-' + d, 'data-day': d, 'data-part': part,
          'aria-labelledby': 'k-day-' + d + ' k-col-' + part });
        box.value = typeof day[part] === 'string' ? day[part] : '';
        return box;
      };
      body.appendChild(make('tr', null, [
        said('weekday.' + d, make('th', { scope: 'row', id: 'k-day-' + d })),
        make('td', null, [timeBox('off')]),
        make('td', null, [timeBox('on')])
      ]));
    });
    var list = $('k-rules');
    list.textContent = '';
    (Array.isArray(sch.special) ? sch.special : []).forEach(function (r) { list.appendChild(ruleRow(r || {})); });
    labelSchedule();
  }

  function selectOf(member, values, prefix, value, labelKey) {
    var sel = make('select', { 'data-m': member });
    values.forEach(function (v) { sel.appendChild(said(prefix + v, make('option', { value: v }))); });
    sel.value = value;
    if (labelKey) labelled(labelKey, sel);
    return sel;
  }

  function part(kinds, children, className) {
    return make('span', { className: 'r-part' + (className ? ' ' + className : ''), 'data-kinds': kinds }, children);
  }

  /* One special entry; each control carries the member it fills. */
  function ruleRow(r) {
    var li = make('li', { className: 'rule' });
    var enabled = make('input', { type: 'checkbox', 'data-m': 'enabled' });
    enabled.checked = r.enabled !== false;
    var action = selectOf('action', ['off', 'test'], 'settings.schedule.action.', r.action || 'test', 'settings.schedule.label.action');
    var repeat = selectOf('repeat', ['once', 'daily', 'weekly', 'monthly'], 'settings.schedule.repeat.', r.repeat || 'monthly', 'settings.schedule.label.repeat');
    var date = make('input', { type: 'date', 'data-m': 'date' });
    date.value = r.date || '';
    labelled('settings.schedule.label.date', date);
    var chips = make('span', { className: 'chips', role: 'group' });
    var stored = Array.isArray(r.days) ? r.days : [];
    WEEK_ORDER.forEach(function (d) {
      var c = make('input', { type: 'checkbox', 'data-day': d, 'data-m': 'days' });
      c.checked = stored.indexOf(d) >= 0;
      chips.appendChild(make('label', { className: 'chip' }, [c, said('weekday.short.' + d, make('span'))]));
    });
    var day = make('input', { type: 'number', min: 1, max: 31, step: 1, inputmode: 'numeric', 'data-m': 'day' });
    day.value = r.day ? String(r.day) : '1';
    labelled('settings.schedule.dayOfMonth', day);
    var time = make('input', { type: 'time', 'data-m': 'time' });
    time.value = r.time || '';
    labelled('settings.schedule.at', time);
    var on = make('input', { type: 'time', 'data-m': 'on' });
    on.value = r.on || '';
    labelled('settings.schedule.backAt', on);
    var onDate = make('input', { type: 'date', 'data-m': 'onDate' });
    onDate.value = r.onDate || '';
    labelled('settings.schedule.backOn', onDate);
    var test = selectOf('test', ['quick', 'minutes', 'deep'], 'settings.schedule.test.', r.test || 'quick', 'settings.schedule.label.test');
    var minutes = make('input', { type: 'number', min: bounds['test.minutes'].min, max: bounds['test.minutes'].max, step: 1,
      inputmode: 'numeric', 'data-m': 'minutes' });
    minutes.value = String(r.minutes || settingsForm.VERIFIED_MINUTES[0]);
    labelled('settings.schedule.label.minutes', minutes);
    var remove = said('settings.schedule.remove', make('button', { type: 'button', className: 'btn small ghost r-remove' }));
    remove.addEventListener('click', function () {
      if (li.parentNode) li.parentNode.removeChild(li);
      settingsForm.sayIn('s-message', '', '');
      syncSchedule();
    });
    li.appendChild(make('div', { className: 'r-line' }, [
      make('label', { className: 'check' }, [enabled, said('settings.schedule.active', make('span'))]),
      part('all', [action]), part('all', [repeat]), remove
    ]));
    li.appendChild(make('div', { className: 'r-line' }, [
      part('once', [date]),
      part('weekly', [chips]),
      part('monthly', [said('settings.schedule.dayOfMonth', make('span', { 'aria-hidden': 'true' })), ' ', day]),
      part('all', [said('settings.schedule.at', make('span', { 'aria-hidden': 'true' })), ' ', time]),
      part('off', [said('settings.schedule.backAt', make('span', { 'aria-hidden': 'true' })), ' ', on]),
      part('off once', [said('settings.schedule.backOn', make('span', { 'aria-hidden': 'true' })), ' ', onDate]),
      part('test', [test]),
      part('test minutes', [minutes, ' ', said('settings.minutes', make('span', { className: 'unit' }))], 'num-unit')
    ]));
    li.appendChild(part('unverified', [said('settings.schedule.unverified', make('span'))], 'hint warn-text'));
    syncRule(li);
    return li;
  }

  function member(li, name) { return li.querySelector('[data-m="' + name + '"]'); }

  function syncRule(li) {
    var action = member(li, 'action').value, repeat = member(li, 'repeat').value, test = member(li, 'test').value;
    var holds = {
      all: true, once: repeat === 'once', weekly: repeat === 'weekly', monthly: repeat === 'monthly',
      off: action === 'off', test: action === 'test', minutes: test === 'minutes',
      unverified: action === 'test' && !settingsForm.verifiedTest(test, member(li, 'minutes').value)
    };
    var parts = li.querySelectorAll('.r-part');
    for (var i = 0; i < parts.length; i++) {
      var kinds = parts[i].getAttribute('data-kinds').split(' ');
      parts[i].hidden = !kinds.every(function (k) { return holds[k]; });
    }
  }

  function ruleBody(li) {
    var v = function (m) { return member(li, m).value; };
    var r = { enabled: member(li, 'enabled').checked, action: v('action'), repeat: v('repeat'), time: v('time') };
    if (r.repeat === 'once') r.date = v('date');
    if (r.repeat === 'weekly') {
      r.days = [];
      var chips = li.querySelectorAll('[data-m="days"]');
      for (var i = 0; i < chips.length; i++) if (chips[i].checked) r.days.push(Number(chips[i].getAttribute('data-day')));
    }
    if (r.repeat === 'monthly') r.day = v('day') === '' ? 0 : Math.round(Number(v('day')) || 0);
    if (r.action === 'off') {
      r.on = v('on');
      if (r.repeat === 'once' && r.on) r.onDate = v('onDate');
    }
    if (r.action === 'test') {
      r.test = v('test');
      if (r.test === 'minutes') r.minutes = v('minutes') === '' ? 0 : Math.round(Number(v('minutes')) || 0);
    }
    return r;
  }

  /* The week table's boxes, Sunday first. */
  function weekDays() {
    var days = [];
    for (var d = 0; d < 7; d++) days.push({ off: '', on: '' });
    var boxes = document.querySelectorAll('#k-week-table input[type="time"]');
    for (var i = 0; i < boxes.length; i++) {
      days[Number(boxes[i].getAttribute('data-day'))][boxes[i].getAttribute('data-part')] = boxes[i].value || '';
    }
    return days;
  }

  function scheduleBody() {
    var rules = document.querySelectorAll('#k-rules > li');
    var special = [];
    for (var j = 0; j < rules.length; j++) special.push(ruleBody(rules[j]));
    return { week: { enabled: $('k-week-on').checked, days: weekDays() }, special: special };
  }

  function clockMinutes(text) {
    var m = /^([01][0-9]|2[0-3]):([0-5][0-9])$/.exec(text || '');
    return m ? Number(m[1]) * 60 + Number(m[2]) : -1;
  }

  /* Where the switch-on after each weekly switch-off falls, as the agent
     finds it: the first on time after the UPS output goes off (the countdown
     and the cut's delay after the switch-off), a row's on time being its own
     weekday's. One entry per row with an off time, Sunday first: the row,
     and the switch-on's row, the days after the switch-off's day and whether
     it lies further than the UPS can be told, or none. */
  function switchOns(days) {
    var lead = settingsForm.numberOf('s-grace') + settingsForm.numberOf('s-cut-delay') * 60;
    var out = [];
    for (var d = 0; d < 7; d++) {
      var off = clockMinutes(days[d].off);
      if (off < 0) continue;
      var cut = off * 60 + lead, found = null;
      for (var i = 0; i <= 8 && !found; i++) {
        var row = (d + i) % 7, on = clockMinutes(days[row].on);
        var at = (i * 1440 + on) * 60;
        if (on >= 0 && at > cut) {
          found = { row: row, later: i, far: Math.floor((at - cut + 30) / 60) > bounds['shutdown.restoreMinutes'].max };
        }
      }
      out.push({ row: d, on: found });
    }
    return out;
  }

  function dayName(d) { return t('weekday.' + d); }

  /* The field of the first weekly switch-off whose switch-on the UPS cannot
     be told, as the agent refuses it, or ''. */
  function weekProblem() {
    var list = switchOns(weekDays());
    for (var i = 0; i < list.length; i++) if (list[i].on && list[i].on.far) return 'schedule.week.' + list[i].row + '.restore';
    return '';
  }

  function farRow(field) {
    var m = /^schedule\.week\.([0-6])\.restore$/.exec(field || '');
    return m ? Number(m[1]) : -1;
  }

  /* The words and the box of a refused weekly switch-on; '' for any other field. */
  function refusalWords(field) {
    var d = farRow(field);
    return d < 0 ? '' : t('settings.error.schedule.restore', { day: dayName(d), max: bounds['shutdown.restoreMinutes'].max });
  }
  function boxOf(field) {
    var d = farRow(field);
    return d < 0 ? '' : 'k-on-' + d;
  }

  /* What the table will do that its rows may not say at a glance: a
     switch-on the UPS cannot be told, one two or more days after its
     switch-off, an on time that no switch-off uses. */
  function weekNotes() {
    var days = weekDays(), list = switchOns(days), used = {}, notes = [];
    list.forEach(function (s) {
      if (!s.on) return;
      used[s.on.row] = true;
      if (s.on.far) notes.push(refusalWords('schedule.week.' + s.row + '.restore'));
      else if (s.on.later >= 2) {
        notes.push(t('settings.schedule.warn.later', { day: dayName(s.row), off: days[s.row].off, on: days[s.on.row].on,
          onDay: dayName(s.on.row), n: s.on.later }));
      }
    });
    for (var d = 0; d < 7; d++) {
      if (clockMinutes(days[d].on) >= 0 && !used[d]) notes.push(t('settings.schedule.warn.noOff', { day: dayName(d), on: days[d].on }));
    }
    return notes;
  }

  function syncWeekNotes() {
    var notes = $('k-week-on').checked ? weekNotes() : [];
    var ul = $('k-week-notes');
    ul.textContent = '';
    notes.forEach(function (n) { ul.appendChild(make('li', { text: n })); });
    show('k-week-notes', notes.length > 0);
  }

  function syncSchedule() {
    settingsForm.greyed('k-week', !$('k-week-on').checked);
    syncWeekNotes();
    var rules = document.querySelectorAll('#k-rules > li');
    for (var i = 0; i < rules.length; i++) syncRule(rules[i]);
    $('k-add').disabled = !link.fullAccess() || rules.length >= MAX_RULES;
  }

  function addRule() {
    $('k-rules').appendChild(ruleRow({ enabled: true, action: 'test', repeat: 'monthly', day: 1, time: '12:00', test: 'quick' }));
    var rows = document.querySelectorAll('#k-rules > li');
    var lastRow = rows[rows.length - 1];
    var inputs = lastRow.querySelectorAll('input, select, button');
    for (var i = 0; i < inputs.length; i++) inputs[i].disabled = !link.fullAccess();
    settingsForm.sayIn('s-message', '', '');
    syncSchedule();
  }

  function labelSchedule() {
    var up = link.part('upcoming');
    var words;
    if (up && up.at) {
      var at = parseTime(up.at);
      var on = up.on ? parseTime(up.on) : NaN;
      if (up.action === 'test') words = t('settings.schedule.next.test', { time: hhmm(at), date: ddmm(at) });
      else if (isFinite(on)) words = t('settings.schedule.next.offOn', { time: hhmm(at), date: ddmm(at), onTime: hhmm(on), onDate: ddmm(on) });
      else words = t('settings.schedule.next.off', { time: hhmm(at), date: ddmm(at) });
    } else {
      var sch = storedSchedule();
      var empty = !(sch.week && sch.week.enabled) && !(Array.isArray(sch.special) && sch.special.length);
      words = empty && link.fullAccess() ? t('settings.schedule.next.empty') : t('settings.schedule.next.none');
    }
    setText('k-next', words);
  }

  return { addRule: addRule, boxOf: boxOf, fillSchedule: fillSchedule, labelSchedule: labelSchedule,
    refusalWords: refusalWords, scheduleBody: scheduleBody, syncSchedule: syncSchedule, weekProblem: weekProblem };
}());
