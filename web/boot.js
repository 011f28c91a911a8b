/* Orvane UPS dashboard: the first of the page's scripts, in the plain syntax
   every browser reads, needing nothing from the others.
   - Whether this browser can run the page at all is decided here, by what
     the page needs of it, and said in the old-browser note.
   - The page's own files may not come: the service stopped while the page
     loaded (the page itself may be an older copy). Then the page says that
     the dashboard could not be reached, and loads itself again once those
     files answer. The page script reports a text catalog that could not be
     fetched by the event "orvane-unreachable" on the document. */
(function () {
  'use strict';

  /* How often the missing files are asked for again. */
  var RETRY_MS = 3000;
  var CATALOGS = ['i18n/vi.json', 'i18n/en.json'];

  var missing = []; // the page's files that could not be fetched
  var decided = false; // the page has been judged, once every file had its turn
  var waiting = false; // asking for them again

  function $(id) { return document.getElementById(id); }

  /* What the page script and its style sheet need: ES2017 (its library
     stands for its syntax, which cannot be tried without eval), fetch and
     promises, number formats, and CSS custom properties. */
  function capable() {
    try {
      return typeof window.fetch === 'function' && typeof window.Promise === 'function' &&
        typeof Object.assign === 'function' && typeof Object.entries === 'function' &&
        typeof String.prototype.padStart === 'function' &&
        typeof window.Intl === 'object' && typeof Intl.NumberFormat === 'function' &&
        !!(window.CSS && typeof CSS.supports === 'function' && CSS.supports('--orvane', '0'));
    } catch (e) {
      return false;
    }
  }

  /* The style sheet places the notes; without it they stand in the flow. */
  function styled() {
    var note = $('unreachable');
    return !!note && window.getComputedStyle(note).position === 'fixed';
  }

  function lack(name) {
    if (missing.indexOf(name) < 0) missing.push(name);
  }

  /* Shows the note at once, and marks the page with it: the page script
     does not start under it. */
  function showNote(id) {
    var note = $(id);
    if (!note) return;
    note.hidden = false;
    note.className += ' now';
    document.documentElement.setAttribute('data-boot', id);
  }

  function oldBrowser() {
    var gone = $('unreachable');
    if (gone) gone.hidden = true;
    showNote('old-browser');
  }

  /* The note alone is left: the rest of the page would only show empty parts. */
  function unreachable() {
    if (waiting) return;
    waiting = true;
    var kids = document.body.children;
    // Through the style, which the icon sprite (an SVG element) takes too.
    for (var i = 0; i < kids.length; i++) if (kids[i].id !== 'unreachable') kids[i].style.display = 'none';
    var then = document.querySelectorAll('#unreachable .boot-then');
    for (var j = 0; j < then.length; j++) then[j].hidden = true;
    var wait = document.querySelectorAll('#unreachable .boot-wait');
    for (var k = 0; k < wait.length; k++) wait[k].hidden = false;
    showNote('unreachable');
    setTimeout(askAgain, RETRY_MS);
  }

  function answers(name) {
    return fetch(name, { cache: 'no-store', credentials: 'same-origin' }).then(function (r) {
      if (!r.ok) return false;
      return /\.json$/.test(name) ? r.json().then(function () { return true; }) : true;
    }).catch(function () { return false; });
  }

  function askAgain() {
    Promise.all(missing.map(answers)).then(function (got) {
      if (got.every(Boolean)) window.location.reload();
      else setTimeout(askAgain, RETRY_MS);
    });
  }

  /* A deferred script that could not be fetched fires its error when its
     turn comes, after this one has run. */
  var scripts = document.querySelectorAll('script[src]');
  for (var i = 0; i < scripts.length; i++) {
    (function (script) {
      var name = script.getAttribute('src');
      if (name === 'boot.js') return;
      script.addEventListener('error', function () {
        lack(name);
        if (decided) decide();
      });
    }(scripts[i]));
  }

  function decide() {
    decided = true;
    if (!capable()) {
      oldBrowser();
      return;
    }
    if (!styled()) lack('styles.css');
    if (missing.length) unreachable();
  }

  document.addEventListener('orvane-unreachable', function () {
    if (!capable()) return;
    CATALOGS.forEach(lack);
    unreachable();
  });

  // This script runs while the document is "interactive", before the later
  // scripts have had their turn; the page is judged once they all have.
  if (document.readyState === 'complete') decide();
  else document.addEventListener('DOMContentLoaded', decide);
}());
