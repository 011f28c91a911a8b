  /* What the map gives the page, and the 3D view the flat layouts. */
  window.orvaneMap = {
    mount: flatMap.mount,
    draw: flatMap.draw,
    select: flatMap.select,
    use3d: flatMap.use3d,
    layout: function (W, H, phone) { return flatMap.layout(W, H, phone, 0.44); },
    path: flatMap.path,
    along: polyline.along
  };
})();
