/* The sign-in overlay: shown when the agent asks for the PIN (or refuses a
   remote viewer), hidden by the first state it sends after that. */
var loginView = (function () {
  var $ = core.$, duration = core.duration, fmt = core.fmt, setText = core.setText, show = core.show, t = core.t;

  /* What the overlay says, as a function of the page's language, so that a
     change of language says it again; null for nothing. */
  var words = null;

  function say(fn) {
    words = fn;
    setText('login-message', fn ? fn() : '');
  }

  /* The overlay's message again, in the language just chosen. */
  function renderLogin() { if (words) setText('login-message', words()); }

  /* Any request the agent refuses calls this, also one answered late while
     the overlay already shows: that keeps what the last sign-in said and
     where the typing is. */
  function showLogin(code) {
    var shown = document.body.classList.contains('locked');
    document.body.classList.add('locked');
    show('login', true);
    if (code === 'remote_disabled') say(function () { return t('login.disabled'); });
    else if (!shown) say(null);
    var pin = $('login-pin');
    if (pin && !shown && code !== 'remote_disabled') setTimeout(function () { pin.focus(); }, 0);
  }

  function hideLogin() {
    if (!document.body.classList.contains('locked')) return;
    document.body.classList.remove('locked');
    show('login', false);
    say(null);
    $('login-pin').value = '';
  }

  function signIn(ev) {
    ev.preventDefault();
    var pin = $('login-pin');
    return core.api('login', 'POST', { pin: pin.value }).then(function (r) {
      if (r.ok) {
        shell.showView(shell.view, true);
        return link.pollState().then(function () { link.connect(); });
      }
      var d = r.data || {};
      say(function () {
        if (d.error === 'wrong_pin' && !(d.retryAfter > 0)) return t('login.wrong', { n: fmt(d.triesLeft || 0, 0) });
        if (d.error === 'wrong_pin' || d.error === 'locked') return t('login.locked', { time: duration(d.retryAfter || 0) });
        if (d.error === 'remote_disabled') return t('login.disabled');
        return t('login.failed');
      });
      pin.select();
      return undefined;
    });
  }

  /* Subscribes before the views, so that they draw a page already unlocked. */
  function wireLogin() {
    $('login-pin').maxLength = bounds.pin.max;
    $('login-form').addEventListener('submit', signIn);
    link.subscribe(function (news) { if (news.what === 'state') hideLogin(); });
  }

  return { renderLogin: renderLogin, showLogin: showLogin, wireLogin: wireLogin };
}());
