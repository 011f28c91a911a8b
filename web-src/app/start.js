/* Last of the page script: starts the page once every file above is in. */

/* ---------- Script start ---------- */

(function start() {
  app.modelFocusPending = viewFromHash() === 'model' && (!document.activeElement || document.activeElement === document.body);
  document.body.classList.add('booting');
  bootHold = setTimeout(finishBoot, 1000);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})();
