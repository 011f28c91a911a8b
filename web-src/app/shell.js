/* The page shell: language, theme, switching views, the first paint and
   start-up (wiring every view's controls). */
var shell = (function () {
  var $ = core.$, prefs = core.prefs, setText = core.setText, show = core.show, t = core.t;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    view: 'overview', // the open view
    jump: '', // the element the next opening of a view scrolls to
    modelFocusPending: false // the model choice takes the focus once it can
  };

  /* ---------- Language ---------- */

  function setLang(lang) { return core.loadCatalog(lang).then(takeLang); }

  /* Puts the words of the catalog just loaded on the page. */
  function takeLang(want) {
    prefs.set('lang', want);
    document.documentElement.setAttribute('lang', want);
    applyTexts(document);
    var btns = document.querySelectorAll('[data-lang]');
    for (var i = 0; i < btns.length; i++) btns[i].setAttribute('aria-pressed', String(btns[i].getAttribute('data-lang') === want));
    historyView.buildFilters();
    applyTheme();
    renderAll();
  }

  function applyTexts(root) {
    var a = root.querySelectorAll('[data-i18n]');
    for (var i = 0; i < a.length; i++) a[i].textContent = t(a[i].getAttribute('data-i18n'));
    var b = root.querySelectorAll('[data-i18n-label]');
    for (var j = 0; j < b.length; j++) b[j].setAttribute('aria-label', t(b[j].getAttribute('data-i18n-label')));
  }

  function renderAll() {
    overview.renderLive();
    if (!link.state) powerMap.drawMap(null);
    historyView.renderStrip();
    historyView.renderHistory();
    eventLog.renderEvents();
    if (settingsForm.settings) settingsForm.labelSettings();
    supportView.renderSupport();
    loginView.renderLogin();
  }

  /* ---------- Theme ---------- */

  var THEMES = ['auto', 'light', 'dark'];

  function applyTheme() {
    var th = prefs.get('theme', 'auto');
    if (THEMES.indexOf(th) < 0) th = 'auto';
    if (th === 'auto') document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', th);
    var label = t('theme.' + th);
    setText('theme-label', label);
    var btn = $('theme-btn');
    if (btn) btn.title = label;
  }

  function nextTheme() {
    var th = prefs.get('theme', 'auto');
    var i = THEMES.indexOf(th);
    prefs.set('theme', THEMES[(i + 1) % THEMES.length]);
    applyTheme();
  }

  /* ---------- Views ---------- */

  var VIEWS = ['overview', 'history', 'events', 'settings', 'support'];

  function showView(name, keepFocus) {
    var v = name;
    if (v === 'model') {
      v = 'settings';
      my.jump = 'b-panel';
      if (!keepFocus) my.modelFocusPending = true;
    } else if (!keepFocus) {
      my.modelFocusPending = false;
    }
    if (VIEWS.indexOf(v) < 0) v = 'overview';
    my.view = v;
    VIEWS.forEach(function (w) {
      show('view-' + w, w === v);
      var navLink = document.querySelector('#nav a[data-view="' + w + '"]');
      if (navLink) {
        if (w === v) navLink.setAttribute('aria-current', 'page');
        else navLink.removeAttribute('aria-current');
      }
    });
    historyView.hideTip();
    if (v === 'overview') {
      historyView.renderStrip();
      historyView.loadStrip();
      eventLog.renderDay();
    } else if (v === 'history') {
      historyView.renderHistory();
      historyView.loadHistory();
    } else if (v === 'events') {
      eventLog.loadEvents();
    } else if (v === 'settings') {
      if (!settingsForm.unsaved) settingsForm.loadSettings();
    } else if (v === 'support') {
      supportView.loadSupport();
    }
    overview.renderViewParts();
    window.scrollTo(0, 0);
    if (my.jump) {
      var target = $(my.jump);
      if (target && !insideHidden(target)) target.scrollIntoView({ block: 'start' });
    }
    my.jump = '';
    if (name === 'model' && !document.body.classList.contains('booting')) finishBoot();
  }

  function insideHidden(e) {
    for (var n = e; n && n !== document.body; n = n.parentElement) if (n.hidden) return true;
    return false;
  }

  function viewFromHash() { return (window.location.hash || '').replace(/^#/, ''); }

  /* ---------- First paint ---------- */

  var bootHold = 0;

  function finishBoot() {
    if (bootHold) { clearTimeout(bootHold); bootHold = 0; }
    document.body.classList.remove('booting');
    if (!my.modelFocusPending || !link.state || !settingsForm.settings || document.body.classList.contains('locked')) return;
    var panel = $('b-panel');
    if (!panel || !panel.getClientRects().length) return;
    var sel = $('b-model');
    var target = sel && !sel.disabled && sel.getClientRects().length && !insideHidden(sel) ? sel : panel.querySelector('legend');
    my.modelFocusPending = false;
    (target === sel ? sel : panel).scrollIntoView({ block: 'center' });
    if (target) {
      if (target.tagName === 'LEGEND') target.setAttribute('tabindex', '-1');
      focusQuietly(target, true);
    }
  }

  /* Focus moved by the page itself, which leaves a pending model focus as it is. */
  function focusQuietly(target, preventScroll) {
    focusByPage = true;
    try { target.focus({ preventScroll: preventScroll }); } catch (e) { target.focus(); }
    focusByPage = false;
  }

  /* The element the next opening of a view scrolls to. */
  function jumpTo(id) { my.jump = id; }

  /* ---------- Start-up ---------- */

  var resizeTimer = 0;

  function boot() {
    var langBtns = document.querySelectorAll('[data-lang]');
    for (var i = 0; i < langBtns.length; i++) {
      langBtns[i].addEventListener('click', function (ev) {
        setLang(ev.currentTarget.getAttribute('data-lang')).catch(function (e) { console.error('language:', e); });
      });
    }
    $('theme-btn').addEventListener('click', nextTheme);
    if (window.matchMedia) {
      var mq = window.matchMedia('(prefers-color-scheme: dark)');
      if (mq.addEventListener) mq.addEventListener('change', applyTheme);
      else if (mq.addListener) mq.addListener(applyTheme);
    }
    loginView.wireLogin();
    overview.wireOverview();
    powerMap.wireMap();
    historyView.wireCharts();
    eventLog.wireEvents();
    battery.wireBattery();
    settingsForm.wireSettings();
    supportView.wireSupport();
    // The first state ends the first paint, once the views have drawn it.
    link.subscribe(function (news) {
      if (news.what === 'state' && document.body.classList.contains('booting')) finishBoot();
    });
    window.addEventListener('hashchange', function () { showView(viewFromHash()); });
    document.addEventListener('focusin', function (ev) {
      if (ev.target !== document.body && !document.body.classList.contains('locked')) {
        if (!focusByPage) my.modelFocusPending = false;
      }
    });
    $('skip').addEventListener('click', function (ev) {
      if (document.body.classList.contains('locked')) return;
      finishBoot();
      var main = $('main');
      main.focus();
      if (document.activeElement === main) ev.preventDefault();
    });
    window.addEventListener('beforeunload', function (ev) {
      if (settingsForm.unsaved) { ev.preventDefault(); ev.returnValue = ''; return ''; }
      return undefined;
    });
    window.addEventListener('resize', function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () { historyView.renderStrip(); eventLog.renderDay(); historyView.renderHistory(); }, 150);
    });
    var brand = supportView.loadBrand();
    var lang = prefs.get('lang', 'vi') === 'en' ? 'en' : 'vi';
    brand.then(function () {
      return core.loadCatalog(lang).then(function (want) {
        takeLang(want);
        return true;
      }, function (e) {
        // Without its words the page cannot start: the service most likely
        // stopped meanwhile, and the first script waits for it.
        console.error('language:', e);
        document.dispatchEvent(new Event('orvane-unreachable'));
        return false;
      });
    }).then(function (started) {
      // Or the first script has judged the page: files of it are missing (it
      // loads the page again once they answer), or this browser cannot run it.
      if (!started || document.documentElement.hasAttribute('data-boot')) return;
      ['old-browser', 'unreachable'].forEach(function (id) {
        var note = $(id);
        if (note && note.parentNode) note.parentNode.removeChild(note);
      });
      showView(viewFromHash(), true);
      link.connect();
      document.addEventListener('visibilitychange', function () { overview.renderCountdown(); });
      setInterval(link.watchdog, 4000);
      setInterval(refreshView, 60000);
      registerWorker();
    }).catch(function (e) {
      console.error('start:', e);
    });
  }

  function refreshView() {
    if (document.hidden || document.body.classList.contains('locked')) return;
    if (my.view === 'overview') { historyView.loadStrip(); eventLog.renderDay(); }
    else if (my.view === 'history') historyView.loadHistory();
    else if (my.view === 'events') eventLog.loadEvents();
  }

  function registerWorker() {
    if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
    try {
      navigator.serviceWorker.register('sw.js').catch(function () { /* no offline shell */ });
    } catch (e) { /* no offline shell */ }
  }

  var focusByPage = false;

  /* Runs once, when the last file of the page script is in. */
  function start() {
    my.modelFocusPending = viewFromHash() === 'model' && (!document.activeElement || document.activeElement === document.body);
    document.body.classList.add('booting');
    bootHold = setTimeout(finishBoot, 1000);
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
    else boot();
  }

  return Object.assign(my, { applyTheme: applyTheme, finishBoot: finishBoot, focusQuietly: focusQuietly,
    insideHidden: insideHidden, jumpTo: jumpTo, nextTheme: nextTheme, setLang: setLang, showView: showView, start: start,
    viewFromHash: viewFromHash });
}());
