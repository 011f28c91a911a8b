/* The settings view's notifications panel: the bots and their pairing,
   e-mail, and test notices. */
var notifyPanel = (function () {
  var $ = core.$, clock = core.clock, fmt = core.fmt, has = core.has, hhmm = core.hhmm, make = core.make,
    notifyError = core.notifyError, said = core.said, setText = core.setText, show = core.show, t = core.t,
    timeOr0 = core.timeOr0;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    notify: null, // the notifier's status
    keep: null, // the recipients kept, by bot
    pairTimer: 0 // the watch of a bot pairing
  };

  /* ---------- Settings form: notifications ---------- */

  var BOTS = { zalo: 'n-zalo', telegram: 'n-tg' };
  var GMAIL_HOST = 'smtp.gmail.com';
  var TELEGRAM_LINK = 'https://t.me/';

  function storedNotify() { return settingsForm.storedSettings().notify || {}; }
  function storedBot(bot) { return storedNotify()[bot] || {}; }

  function fillNotify() {
    var full = link.fullAccess();
    var n = storedNotify();
    show('n-lang-box', full);
    show('n-reports', full);
    Object.keys(BOTS).forEach(function (bot) { show(BOTS[bot] + '-setup', full); });
    show('n-mail-setup', full);
    settingsForm.setChecked('n-lang', n.language === 'en' ? 'en' : 'vi');
    fillBot('zalo');
    fillBot('telegram');
    fillMail();
    var rep = n.reports || {};
    $('n-report-daily').checked = !!rep.daily;
    $('n-report-monthly').checked = !!rep.monthly;
    $('n-report-hour').value = String(typeof rep.hour === 'number' ? rep.hour : 8);
  }

  function fillBot(bot) {
    var p = BOTS[bot];
    var b = storedBot(bot);
    $(p + '-on').checked = !!b.enabled;
    $(p + '-token').value = '';
    if (!my.keep) my.keep = { zalo: [], telegram: [] };
    var people = Array.isArray(b.recipients) ? b.recipients : [];
    my.keep[bot] = people.map(function (r) { return String(r.id); });
    var ul = $(p + '-people');
    ul.textContent = '';
    people.forEach(function (r) {
      var id = String(r.id);
      var btn = said('settings.notify.remove', make('button', { type: 'button', className: 'btn small ghost' }));
      btn.disabled = !link.fullAccess();
      var li = make('li', null, [make('span', { className: 'who', text: r.name ? String(r.name) : t('settings.notify.unnamed') }), btn]);
      btn.addEventListener('click', function () {
        my.keep[bot] = my.keep[bot].filter(function (k) { return k !== id; });
        if (li.parentNode) li.parentNode.removeChild(li);
        syncNotify();
      });
      ul.appendChild(li);
    });
    labelNotify();
  }

  function mailKind() { return settingsForm.checkedValue('n-mail-kind', 'gmail'); }

  function fillMail() {
    var m = storedNotify().email || {};
    var host = typeof m.host === 'string' ? m.host : '';
    var gmail = !host || host.toLowerCase() === GMAIL_HOST;
    settingsForm.setChecked('n-mail-kind', gmail ? 'gmail' : 'other');
    $('n-mail-on').checked = !!m.enabled;
    $('n-mail-host').value = gmail ? '' : host;
    $('n-mail-port').value = String(!gmail && m.port ? m.port : 587);
    $('n-mail-user').value = m.from || m.user || '';
    $('n-mail-password').value = '';
    $('n-mail-to').value = Array.isArray(m.to) ? m.to.join(', ') : '';
  }

  function labelNotify() {
    Object.keys(BOTS).forEach(function (bot) {
      said(storedBot(bot).tokenSet ? 'settings.notify.token.change' : 'settings.notify.token.new', $(BOTS[bot] + '-token-label'));
    });
    said((storedNotify().email || {}).passwordSet ? 'settings.notify.email.password.change' : 'settings.notify.email.password.new', $('n-mail-password-label'));
    renderNotify();
  }

  function syncNotify() {
    var full = link.fullAccess();
    if (!my.keep) my.keep = { zalo: [], telegram: [] };
    Object.keys(BOTS).forEach(function (bot) {
      var p = BOTS[bot];
      var keep = my.keep[bot] || [];
      show(p + '-people-box', keep.length > 0);
      var sw = $(p + '-on');
      sw.disabled = !full || !keep.length;
      if (full && !keep.length) sw.checked = false;
      show(p + '-need', full && !keep.length);
      var b = storedBot(bot);
      $(p + '-test').disabled = !(full && b.tokenSet && Array.isArray(b.recipients) && b.recipients.length > 0);
    });
    var gmail = mailKind() === 'gmail';
    show('n-mail-server', !gmail);
    show('n-mail-gmail-hint', gmail);
  }

  function botBody(bot) {
    var keep = (my.keep && my.keep[bot]) || [];
    var out = { enabled: $(BOTS[bot] + '-on').checked && keep.length > 0, recipients: keep.slice() };
    var token = settingsForm.trimmed(BOTS[bot] + '-token');
    if (token) out.token = token;
    return out;
  }

  function mailBody() {
    var stored = storedNotify().email || {};
    var gmail = mailKind() === 'gmail';
    var on = $('n-mail-on').checked;
    var address = settingsForm.trimmed('n-mail-user');
    var typed = settingsForm.boxValue('n-mail-password');
    var password = gmail ? typed.replace(/\s+/g, '') : typed;
    var out = { enabled: on };
    if (gmail) {
      out.host = address || on ? GMAIL_HOST : (typeof stored.host === 'string' ? stored.host : '');
      out.port = 587;
    } else {
      out.host = settingsForm.trimmed('n-mail-host');
      out.port = Math.round(settingsForm.numberOf('n-mail-port')) || 587;
    }
    out.user = !gmail && !typed && !stored.passwordSet ? '' : address;
    out.from = address;
    out.to = String(settingsForm.boxValue('n-mail-to') || '').split(/[,;\s]+/).filter(function (x) { return x; });
    if (typed && password) out.password = password;
    return out;
  }

  function notifyBody() {
    var hourText = settingsForm.boxValue('n-report-hour');
    var hour = Number(hourText);
    return {
      language: settingsForm.checkedValue('n-lang', 'vi'),
      zalo: botBody('zalo'),
      telegram: botBody('telegram'),
      email: mailBody(),
      reports: {
        daily: $('n-report-daily').checked,
        monthly: $('n-report-monthly').checked,
        // An empty hour (or no whole number) is sent as -1, which the agent refuses by name.
        hour: hourText === '' || !isFinite(hour) || Math.round(hour) !== hour ? -1 : hour
      }
    };
  }

  /* A failed mail dialogue says at which step the server said no, what it
     said, and what to check; a failed connection (no step) is said by its
     cause alone. */
  var MAIL_TRIES_AGAIN = ['busy', 'timeout', 'network'];
  function failure(code, channel, step, reply) {
    if (channel !== 'email' || !step || !has('notify.mail.step.' + step)) return notifyError(code, channel);
    var parts = [];
    var what = 'notify.mail.step.' + step;
    if (has(what + '.' + code)) parts.push(t(what + '.' + code));
    else {
      parts.push(t(what));
      if (MAIL_TRIES_AGAIN.indexOf(code) >= 0) parts.push(t('notify.mail.why.' + code));
    }
    if (reply) parts.push(t('notify.mail.reply', { reply: String(reply) }));
    var check = 'notify.mail.check.' + step;
    parts.push(t(has(check + '.' + code) ? check + '.' + code : check));
    return parts.join(' ');
  }

  function channelLine(st, channel) {
    if (!st) return '';
    var parts = [];
    var errAt = timeOr0(st.lastErrorAt), okAt = timeOr0(st.lastOk);
    if (st.lastError) {
      parts.push(t('settings.notify.lastError', { time: errAt ? hhmm(errAt) : '',
        why: failure(st.lastError, channel, st.lastErrorStep, st.lastErrorReply) }));
    }
    else if (okAt) parts.push(t('settings.notify.lastOk', { time: hhmm(okAt) }));
    if (st.pending > 0) parts.push(t('settings.notify.pending', { n: fmt(st.pending, 0) }));
    return parts.join(' ');
  }

  function pairingBot(p) { return p && p.channel === 'telegram' ? 'telegram' : 'zalo'; }

  function renderNotify() {
    var n = my.notify || {};
    var p = n.pairing || {};
    var waiting = p.state === 'waiting';
    Object.keys(BOTS).forEach(function (bot) {
      var pre = BOTS[bot];
      setText(pre + '-status', channelLine(n[bot], bot));
      var mine = waiting && pairingBot(p) === bot;
      show(pre + '-pairing', mine);
      if (!mine) return;
      setText(pre + '-code', String(p.code || ''));
      setText(pre + '-left', t('settings.notify.left', { time: clock(timeOr0(p.until) - link.now()) }));
    });
    setText('n-mail-status', channelLine(n.email, 'email'));
    if (waiting && pairingBot(p) === 'telegram') {
      var name = typeof p.bot === 'string' && /^[A-Za-z0-9_]{5,32}$/.test(p.bot) ? p.bot : '';
      var code = typeof p.code === 'string' && /^\d{6}$/.test(p.code) ? p.code : '';
      setText('n-tg-send', name ? t('settings.notify.telegram.sendCode', { bot: '@' + name }) : t('settings.notify.telegram.sendCodeAny'));
      var tgLink = $('n-tg-link');
      tgLink.hidden = !(name && code);
      if (name && code) tgLink.href = TELEGRAM_LINK + name + '?start=' + code;
      else tgLink.removeAttribute('href');
    }
  }

  function loadNotify() {
    if (!link.fullAccess()) return Promise.resolve(null);
    return core.api('notify').then(function (r) {
      if (!r.ok) return null;
      my.notify = r.data;
      renderNotify();
      return r.data;
    });
  }

  /* What the bot shows is stored: its part of the form counts as saved. */
  function botStored(bot) { settingsForm.markPartSaved('notify', bot); }

  function pairBot(bot) {
    var p = BOTS[bot];
    var msg = p + '-message';
    var token = settingsForm.trimmed(p + '-token');
    var first = Promise.resolve(true);
    if (token) {
      var change = { notify: {} };
      change.notify[bot] = { token: token };
      first = core.api('settings', 'PUT', change).then(function (r) {
        if (!r.ok) { settingsForm.sayIn(msg, 'bad', settingsForm.settingsError(r)); return false; }
        settingsForm.takeSettings(r.data);
        fillBot(bot);
        syncNotify();
        botStored(bot);
        return true;
      });
    } else if (!storedBot(bot).tokenSet) {
      settingsForm.sayIn(msg, 'bad', t('settings.error.notify.' + bot + '.token'));
      return Promise.resolve(false);
    }
    return first.then(function (ok) {
      if (!ok) return false;
      var btn = $(p + '-pair');
      btn.disabled = true;
      return core.api('notify/' + bot + '/pair', 'POST', {}).then(function (r) {
        btn.disabled = !link.fullAccess();
        if (!r.ok) { settingsForm.sayIn(msg, 'bad', notifyError(r.data.error || 'network', bot)); return false; }
        settingsForm.sayIn(msg, '', '');
        if (!my.notify) my.notify = {};
        my.notify.pairing = r.data;
        renderNotify();
        watchPairing();
        return true;
      });
    });
  }

  function watchPairing() {
    if (my.pairTimer) clearInterval(my.pairTimer);
    var ticks = 0, asking = false;
    my.pairTimer = setInterval(function () {
      ticks++;
      renderNotify();
      if (ticks % 2 || asking || shell.view !== 'settings') return;
      asking = true;
      loadNotify().then(function (st) {
        asking = false;
        var p = st && st.pairing;
        if (!p || p.state === 'waiting' || !my.pairTimer) return;
        clearInterval(my.pairTimer);
        my.pairTimer = 0;
        var bot = pairingBot(p);
        var msg = BOTS[bot] + '-message';
        if (p.state === 'failed') settingsForm.sayIn(msg, 'bad', notifyError(p.error || 'network', bot));
        else if (p.state === 'done') {
          core.api('settings').then(function (r) {
            if (!r.ok) return;
            settingsForm.takeSettings(r.data);
            fillBot(bot);
            syncNotify();
            botStored(bot);
            settingsForm.sayIn(msg, 'good', t('settings.notify.' + bot + '.paired', { name: p.name ? String(p.name) : t('settings.notify.unnamed') }));
          });
        }
      });
    }, 1000);
  }

  function testNotify(channel, msg, btn) {
    btn.disabled = true;
    settingsForm.sayIn(msg, '', t('settings.notify.testing'));
    return core.api('notify/test', 'POST', { channel: channel }).then(function (r) {
      btn.disabled = false;
      syncNotify();
      if (r.ok) settingsForm.sayIn(msg, 'good', t('settings.notify.tested'));
      else settingsForm.sayIn(msg, 'bad', failure(r.data.error || 'network', channel, r.data.step, r.data.reply));
      loadNotify();
      return r.ok;
    });
  }

  /* The mail section is saved by itself before its test, as a bot's token is
     before its pairing: what is typed elsewhere neither stops the test nor
     gets saved with it, and a refusal names a mail box and stands there. */
  var mailSaving = false;
  function saveAndTestMail() {
    if (mailSaving) return Promise.resolve(false);
    mailSaving = true;
    var btn = $('n-mail-test');
    btn.disabled = true;
    settingsForm.sayIn('n-mail-message', '', '');
    return core.api('settings', 'PUT', { notify: { email: mailBody() } }).then(function (r) {
      mailSaving = false;
      btn.disabled = !link.fullAccess();
      if (!r.ok) {
        var words = settingsForm.settingsError(r);
        var field = r.data && r.data.field;
        if (field && field.indexOf('notify.email.') === 0) settingsForm.markField(field, words);
        settingsForm.sayIn('n-mail-message', 'bad', words);
        return false;
      }
      settingsForm.takeSettings(r.data);
      fillMail();
      labelNotify();
      syncNotify();
      settingsForm.markPartSaved('notify', 'email');
      return testNotify('email', 'n-mail-message', btn);
    });
  }

  return Object.assign(my, { BOTS: BOTS, failure: failure, fillNotify: fillNotify, labelNotify: labelNotify,
    loadNotify: loadNotify, notifyBody: notifyBody, pairBot: pairBot, renderNotify: renderNotify,
    saveAndTestMail: saveAndTestMail, syncNotify: syncNotify, testNotify: testNotify,
    watchPairing: watchPairing });
}());
