  /* What the module gives the page. */
  window.orvaneMap3d = { create: view3d.create };
})();
