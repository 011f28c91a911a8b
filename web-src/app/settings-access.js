/* The settings view's access panels: local network and PIN, and viewing
   from anywhere (pairing phones). */
var accessPanel = (function () {
  var $ = core.$, ddmm = core.ddmm, has = core.has, hhmm = core.hhmm, hhmmss = core.hhmmss,
    make = core.make, said = core.said, setText = core.setText, show = core.show, t = core.t,
    timeOr0 = core.timeOr0;

  /* This file's state: other files read it, only this one sets it. */
  var my = {
    farFollowing: false, // the paired phones are being fetched
    offerMade: 0 // when the pairing offer on show was made (the agent's clock)
  };

  /* ---------- Settings form: local network and PIN ---------- */

  function fillLan() {
    var s = settingsForm.storedSettings();
    $('s-lan').checked = !!s.lan;
    $('s-pin').value = '';
    $('s-pin-remove').checked = false;
    show('s-pin-remove-row', !!s.pinSet);
    said(s.pinSet ? 'settings.pin.change' : 'settings.pin.new', $('s-pin-label'));
    renderPublicNetwork();
  }

  /* Removing the PIN switches local-network access off with it (the agent
     refuses that access without a PIN): while it is asked for, the switch
     shows off and the PIN box is out of use; taking it back restores the
     switch. */
  var lanBeforeRemove = false;

  function pinRemoveChanged() {
    var remove = $('s-pin-remove').checked;
    if (remove) {
      lanBeforeRemove = $('s-lan').checked;
      $('s-lan').checked = false;
      $('s-pin').value = '';
    } else {
      $('s-lan').checked = lanBeforeRemove;
    }
  }

  function syncPin() {
    var remove = $('s-pin-remove').checked;
    var full = link.fullAccess();
    $('s-lan').disabled = !full || remove;
    $('s-pin').disabled = !full || remove;
    show('s-pin-remove-hint', remove);
  }

  function renderAddresses() {
    var s = settingsForm.storedSettings();
    var list = Array.isArray(s.addresses) ? s.addresses : [];
    var codes = Array.isArray(s.qrCodes) ? s.qrCodes : [];
    var ul = $('s-address-list');
    ul.textContent = '';
    list.forEach(function (url, i) {
      var li = make('li', { className: 'address' });
      var code = codes[i];
      if (typeof code === 'string' && code.indexOf('data:image/png;base64,') === 0) {
        li.appendChild(make('img', { className: 'qr', src: code, width: 176, height: 176, alt: t('settings.qr.alt', { url: String(url) }) }));
      }
      li.appendChild(make('span', { className: 'link-text', text: String(url) }));
      ul.appendChild(li);
    });
    show('s-addresses', !!s.lan && list.length > 0);
    renderPublicNetwork();
  }

  function renderPublicNetwork() {
    var s = settingsForm.storedSettings();
    var net = s.network || {};
    var names = Array.isArray(net.public) ? net.public : [];
    var on = !!s.lan && net.category === 'public' && names.length > 0;
    show('s-public', on);
    if (on) setText('s-public-text', t('settings.lan.public', { names: names.map(function (n) { return '\u201c' + n + '\u201d'; }).join(', ') }));
  }

  /* ---------- Settings form: viewing from anywhere ---------- */

  function fillFar() {
    var rem = settingsForm.storedSettings().remote;
    show('f-panel', !!rem);
    if (!rem) return;
    $('f-on').checked = !!rem.enabled;
    listPhones();
    syncFar();
  }

  /* Phones share their names ("Android"): each row also says when it was
     paired, to the second where two rows would otherwise read the same. */
  function pairedWhen(phones) {
    var whens = phones.map(function (ph) {
      var at = timeOr0(ph.paired);
      return at ? ddmm(at) + ' ' + hhmm(at) : '';
    });
    return whens.map(function (w, i) {
      var at = timeOr0(phones[i].paired);
      var twin = phones.some(function (o, j) { return j !== i && whens[j] === w && String(o.name || '') === String(phones[i].name || ''); });
      return at && twin ? ddmm(at) + ' ' + hhmmss(at) : w;
    });
  }

  function listPhones() {
    var rem = settingsForm.storedSettings().remote || {};
    var ul = $('f-phones');
    ul.textContent = '';
    var phones = Array.isArray(rem.phones) ? rem.phones : [];
    var whens = pairedWhen(phones);
    phones.forEach(function (ph, i) {
      var btn = said('settings.far.remove', make('button', { type: 'button', className: 'btn small ghost' }));
      btn.disabled = !link.fullAccess();
      btn.addEventListener('click', function () { removePhone(ph, whens[i]); });
      ul.appendChild(make('li', null, [make('span', { className: 'who', text: String(ph.name || '') + ' · ' + whens[i] }), btn]));
    });
    if (!phones.length) ul.appendChild(said('settings.far.none', make('li', { className: 'hint' })));
  }

  /* Whether the phones held are those the live state counts: as many, and
     the newest pairing among them. */
  function phonesFollowed(r) {
    var phones = (settingsForm.storedSettings().remote || {}).phones;
    var list = Array.isArray(phones) ? phones : [];
    if (list.length !== r.phones) return false;
    return !r.paired || list.some(function (ph) { return ph.paired === r.paired; });
  }

  /* A phone paired (or one was removed elsewhere): the list follows without
     a reload, and an offer that was used closes, since its code works once.
     Only the phones are taken from the new settings, so nothing typed in the
     form is lost. */
  function followPhones() {
    var r = link.part('remote');
    var rem = settingsForm.storedSettings().remote;
    if (!r || typeof r.phones !== 'number' || !rem || !link.fullAccess() || my.farFollowing) return;
    if (phonesFollowed(r)) return;
    my.farFollowing = true;
    core.api('settings').then(function (res) {
      my.farFollowing = false;
      var got = res.ok && res.data && res.data.remote;
      if (!got || !settingsForm.settings || !settingsForm.settings.remote) return;
      var phones = Array.isArray(got.phones) ? got.phones : [];
      settingsForm.takePhones(phones);
      listPhones();
      var offer = $('f-offer');
      var newest = null;
      phones.forEach(function (ph) { if (!newest || timeOr0(ph.paired) > timeOr0(newest.paired)) newest = ph; });
      if (offer && !offer.hidden && newest && timeOr0(newest.paired) >= my.offerMade) {
        show(offer, false);
        settingsForm.sayIn('f-message', 'ok', t('settings.far.paired', { name: String(newest.name || '') }));
      }
    }, function () { my.farFollowing = false; });
  }

  function syncFar() {
    show('f-group', link.fullAccess() && $('f-on').checked);
    renderFar();
  }

  function renderFar() {
    var panel = $('f-panel');
    if (!panel || panel.hidden) return;
    var r = link.part('remote');
    var words = '';
    if (r && r.state && has('far.state.' + r.state)) {
      words = t('far.state.' + r.state);
      if (r.lastError) words += ' ' + (has('far.error.' + r.lastError) ? t('far.error.' + r.lastError) : t('far.error.internal'));
    }
    setText('f-status', words);
    followPhones();
    var stored = settingsForm.storedSettings().remote || {};
    $('f-add').disabled = !(link.fullAccess() && r && r.state === 'connected' && stored.enabled);
  }

  var OFFER_VALID_MS = 10 * 60 * 1000;

  function farError(r) {
    var code = (r.data && r.data.error) || 'network';
    return has('far.error.' + code) ? t('far.error.' + code) : t('far.error.internal');
  }

  function addPhone() {
    return core.api('remote/offer', 'POST', {}).then(function (r) {
      if (!r.ok) { settingsForm.sayIn('f-message', 'bad', farError(r)); return false; }
      var qr = $('f-qr');
      if (typeof r.data.qr === 'string' && r.data.qr.indexOf('data:image/png;base64,') === 0) qr.src = r.data.qr;
      else qr.removeAttribute('src');
      qr.alt = t('settings.qr.alt', { url: String(r.data.link || '') });
      setText('f-link', String(r.data.link || ''));
      var until = timeOr0(r.data.expires);
      setText('f-expires', until ? t('settings.far.expires', { time: hhmm(until) }) : '');
      // On the agent's clock, as the pairing times are: a phone paired from
      // now on used this offer.
      my.offerMade = until ? until - OFFER_VALID_MS : link.now();
      show('f-offer', true);
      settingsForm.sayIn('f-message', '', '');
      return true;
    });
  }

  function removePhone(ph, when) {
    if (!window.confirm(t('settings.far.removeConfirm', { name: String(ph.name || ''), time: when || '' }))) return Promise.resolve(false);
    return core.api('remote/remove', 'POST', { id: ph.id }).then(function (r) {
      if (!r.ok) { settingsForm.sayIn('f-message', 'bad', farError(r)); return false; }
      settingsForm.takeSettings(r.data);
      settingsForm.fillSettings();
      return true;
    });
  }

  return Object.assign(my, { addPhone: addPhone, fillFar: fillFar, fillLan: fillLan,
    pinRemoveChanged: pinRemoveChanged, renderAddresses: renderAddresses, renderFar: renderFar,
    syncFar: syncFar, syncPin: syncPin });
}());
