/* The page shell: language, theme, switching views, the first paint and
   start-up (wiring every view's controls). */

/* ---------- Language ---------- */

function setLang(lang) {
  var want = lang === 'en' ? 'en' : 'vi';
  return fetch('i18n/' + want + '.json', { credentials: 'same-origin' }).then(function (r) {
    if (!r.ok) throw new Error('catalog ' + want + ': ' + r.status);
    return r.json();
  }).then(function (cat) {
    if (!cat || typeof cat !== 'object') throw new Error('catalog ' + want + ': not an object');
    app.text = cat;
    app.lang = want;
    numberFormats = {};
    prefs.set('lang', want);
    document.documentElement.setAttribute('lang', want);
    applyTexts(document);
    var btns = document.querySelectorAll('[data-lang]');
    for (var i = 0; i < btns.length; i++) btns[i].setAttribute('aria-pressed', String(btns[i].getAttribute('data-lang') === want));
    buildFilters();
    applyTheme();
    renderAll();
  });
}

function applyTexts(root) {
  var a = root.querySelectorAll('[data-i18n]');
  for (var i = 0; i < a.length; i++) a[i].textContent = t(a[i].getAttribute('data-i18n'));
  var b = root.querySelectorAll('[data-i18n-label]');
  for (var j = 0; j < b.length; j++) b[j].setAttribute('aria-label', t(b[j].getAttribute('data-i18n-label')));
}

function renderAll() {
  renderLive();
  if (!app.state) drawMap(null);
  renderStrip();
  renderHistory();
  renderEvents();
  if (app.settings) labelSettings();
  renderSupport();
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

function showView(name, keepFocus) {
  var v = name;
  if (v === 'model') {
    v = 'settings';
    app.jump = 'b-panel';
    if (!keepFocus) app.modelFocusPending = true;
  } else if (!keepFocus) {
    app.modelFocusPending = false;
  }
  if (VIEWS.indexOf(v) < 0) v = 'overview';
  app.view = v;
  VIEWS.forEach(function (w) {
    show('view-' + w, w === v);
    var link = document.querySelector('#nav a[data-view="' + w + '"]');
    if (link) {
      if (w === v) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
  });
  hideTip();
  if (v === 'overview') {
    renderStrip();
    loadStrip();
    renderDay();
  } else if (v === 'history') {
    renderHistory();
    loadHistory();
  } else if (v === 'events') {
    loadEvents();
  } else if (v === 'settings') {
    if (!app.unsaved) loadSettings();
  } else if (v === 'support') {
    loadSupport();
  }
  if (app.state) renderViewParts();
  window.scrollTo(0, 0);
  if (app.jump) {
    var target = $(app.jump);
    if (target && !insideHidden(target)) target.scrollIntoView({ block: 'start' });
  }
  app.jump = '';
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
  if (!app.modelFocusPending || !app.state || !app.settings || document.body.classList.contains('locked')) return;
  var panel = $('b-panel');
  if (!panel || !panel.getClientRects().length) return;
  var sel = $('b-model');
  var target = sel && !sel.disabled && sel.getClientRects().length && !insideHidden(sel) ? sel : panel.querySelector('legend');
  app.modelFocusPending = false;
  (target === sel ? sel : panel).scrollIntoView({ block: 'center' });
  if (target) {
    if (target.tagName === 'LEGEND') target.setAttribute('tabindex', '-1');
    focusByPage = true;
    try { target.focus({ preventScroll: true }); } catch (e) { target.focus(); }
    focusByPage = false;
  }
}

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
  wireOverview();
  wireMap();
  wireCharts();
  wireEvents();
  wireBattery();
  wireSettings();
  wireSupport();
  $('login-form').addEventListener('submit', signIn);
  window.addEventListener('hashchange', function () { showView(viewFromHash()); });
  document.addEventListener('focusin', function (ev) {
    if (ev.target !== document.body && !document.body.classList.contains('locked')) {
      if (!focusByPage) app.modelFocusPending = false;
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
    if (app.unsaved) { ev.preventDefault(); ev.returnValue = ''; return ''; }
    return undefined;
  });
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () { renderStrip(); renderDay(); renderHistory(); }, 150);
  });
  var brand = fetch('support.json', { credentials: 'same-origin' }).then(function (r) {
    return r.ok ? r.json() : {};
  }).then(function (b) { app.brand = b && typeof b === 'object' ? b : {}; }, function () { app.brand = {}; });
  var lang = prefs.get('lang', 'vi') === 'en' ? 'en' : 'vi';
  brand.then(function () { return setLang(lang); }).then(function () {
    var old = $('old-browser');
    if (old && old.parentNode) old.parentNode.removeChild(old);
    showView(viewFromHash(), true);
    connect();
    document.addEventListener('visibilitychange', function () { renderCountdown(); });
    setInterval(watchdog, 4000);
    setInterval(refreshView, 60000);
    registerWorker();
  }).catch(function (e) {
    console.error('start:', e);
  });
}

function refreshView() {
  if (document.hidden || document.body.classList.contains('locked')) return;
  if (app.view === 'overview') { loadStrip(); renderDay(); }
  else if (app.view === 'history') loadHistory();
  else if (app.view === 'events') loadEvents();
}

function registerWorker() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  try {
    navigator.serviceWorker.register('sw.js').catch(function () { /* no offline shell */ });
  } catch (e) { /* no offline shell */ }
}

var focusByPage = false;
