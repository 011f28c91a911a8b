/* The live link to the agent: the event stream (or polling in its place),
   the agent's clock, and the watchdog that marks old readings and a quiet
   agent. It draws nothing: the overview, the shell and the sign-in
   subscribe to what it hears, and the other views read what it heard last. */
var link = (function () {
  var parseTime = core.parseTime, remote = core.remote;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    state: null, // the last state document
    offset: 0, // the agent's clock minus this device's
    lastSeen: 0, // when the agent last said anything (this device's clock)
    age: 0, // how old the last reading was then
    stale: false, // the readings are out of date
    quiet: false, // the agent has stopped answering (outside an update's hold)
    refused: false, // the last request for the state found nobody answering
    stream: null // the event stream, or what polls in its place
  };

  /* ---------- Live link to the agent ---------- */

  var QUIET_MS = 8000;
  var OLD_READING_MS = 8000;
  var POLL_MS = 2000;

  /* The agent's clock: this device's clock plus the offset the agent's last
     word gave. */
  function now() { return Date.now() + my.offset; }

  function fullAccess() { return !!(my.state && my.state.agent && my.state.agent.access === 'full'); }

  /* One part of the last state document ('ups', 'remote', 'warranty', ...),
     undefined before the first. */
  function part(name) { return my.state ? my.state[name] : undefined; }

  /* The UPS's status flags in the last state ({} when it told none). */
  function flags() {
    var ups = part('ups');
    return (ups && ups.status && ups.status.flags) || {};
  }

  /* ---------- What the views hear ---------- */

  var listeners = [];
  var expected = null;

  /* fn(news) is called, in the order of subscribing, with
       { what: 'state', state }: a state document has arrived (it is in state);
       { what: 'watch', state, silent, held, changed }: the watchdog has
         looked; silent, the agent has said nothing for a while, or nobody
         answered the last request; held, a view
         expects that silence; changed, the readings have gone stale or fresh
         again, or the agent quiet or back (stale and quiet say which). */
  function subscribe(fn) { listeners.push(fn); }

  function tell(news) { listeners.forEach(function (fn) { fn(news); }); }

  /* A view that expects the agent to go silent (an update it started) gives
     a function that says whether it still does; while it does, the silence
     neither makes the agent quiet nor the readings stale. */
  function expectSilenceWhile(fn) { expected = fn; }

  function silenceHeld() { return !!(expected && expected()); }

  /* ---------- Hearing the agent ---------- */

  function connect() {
    if (my.stream) { try { my.stream.close(); } catch (e) { /* already closed */ } my.stream = null; }
    return remote().then(function (phone) {
      if (phone) {
        my.stream = phone.stream(receive, alive);
        return;
      }
      if (typeof window.EventSource !== 'function') {
        var timer = setInterval(pollState, POLL_MS);
        pollState();
        my.stream = { readyState: 1, close: function () { clearInterval(timer); } };
        return;
      }
      var es = new EventSource('api/stream');
      es.onmessage = function (ev) {
        var doc;
        try { doc = JSON.parse(ev.data); } catch (e) { return; }
        if (doc && typeof doc === 'object') receive(doc);
      };
      es.addEventListener('ping', function (ev) {
        var p;
        try { p = JSON.parse(ev.data); } catch (e) { return; }
        if (p && typeof p === 'object') alive(p.now, p.read);
      });
      es.onerror = function () { pollState(); };
      my.stream = es;
    });
  }

  /* A request that finds nobody answering (the stream's own retry, when it
     broke off) makes the agent quiet at once, rather than after the silence
     the watchdog waits for: the service has stopped, most likely. */
  function pollState() {
    return core.api('state').then(function (r) {
      if (r.ok && r.data && r.data.agent) receive(r.data);
      else if (r.status === 0 && !my.refused) {
        my.refused = true;
        watchdog();
      }
      return r;
    });
  }

  function readingAge(nowText, readText) {
    var a = parseTime(nowText), b = parseTime(readText);
    if (!isFinite(a) || !isFinite(b)) return 0;
    return a - b > 0 ? a - b : 0;
  }

  function oldReading() {
    var s = my.state;
    return !!(s && s.link === 'ok' && s.ups && my.age > OLD_READING_MS);
  }

  /* The readings are stale while the agent is quiet or its reading is old,
     except while a view expects the agent's silence; a state that has just
     arrived ends the quiet. */
  function markStale() {
    my.stale = my.quiet || (oldReading() && !silenceHeld());
    return my.stale;
  }

  function receive(doc) {
    my.state = doc;
    var n = parseTime(doc.now);
    if (isFinite(n)) my.offset = n - Date.now();
    my.lastSeen = Date.now();
    my.age = doc.ups ? readingAge(doc.now, doc.ups.time) : 0;
    my.quiet = false;
    my.refused = false;
    tell({ what: 'state', state: doc });
  }

  function alive(nowText, readText) {
    my.lastSeen = Date.now();
    my.refused = false;
    var n = parseTime(nowText);
    if (isFinite(n)) my.offset = n - Date.now();
    my.age = readText ? readingAge(nowText, readText) : 0;
    if (my.quiet || my.stale !== oldReading()) watchdog();
  }

  /* Whether the agent has gone quiet or its reading old (or either is over):
     the views hear it at every look, and a quiet agent is asked again; a
     stream that has closed is opened again. Nothing while signed out. */
  function watchdog() {
    if (document.body.classList.contains('locked')) return;
    var silent = my.refused || Date.now() - my.lastSeen > QUIET_MS;
    var held = silenceHeld();
    var gone = silent && !held;
    var stale = gone || (oldReading() && !held);
    var changed = stale !== my.stale || gone !== my.quiet;
    my.stale = stale;
    my.quiet = gone;
    tell({ what: 'watch', state: my.state, silent: silent, held: held, changed: changed });
    // A stream that has closed for good is opened again at once; the state
    // asked for meanwhile tells whether anybody answers.
    var closed = !!(my.stream && my.stream.readyState === 2);
    if (!gone && !closed) return;
    pollState();
    if (closed) connect();
  }

  return Object.assign(my, { alive: alive, connect: connect, expectSilenceWhile: expectSilenceWhile, flags: flags,
    fullAccess: fullAccess, markStale: markStale, now: now, part: part, pollState: pollState, receive: receive,
    subscribe: subscribe, watchdog: watchdog });
}());
