  /* For the tests alone (the page reads none of it): the protocol client and
     the phone's app as their files define them. */
  root.orvaneTunnelTest = { protocol: protocol, phone: phoneApp };
  /* What the script gives the page, and the remote app's start: on the
     agent's own dashboard this gives null and the page talks to "api/"
     directly; on the relay's copy it gives the remote app. */
  if (!root.orvaneRemote) {
    root.orvaneRemote = root.document && typeof root.fetch === 'function' ? phoneApp.findRelay() : Promise.resolve(null);
  }
})(typeof window !== 'undefined' ? window : this);
