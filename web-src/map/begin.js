/* Orvane UPS power map: draws the power as a transit map. It holds no words:
   the page hands it names, readings and labels already worded.
   Plain script, ES2017 syntax only. The build joins the files of web-src/map,
   in the order web-src/CMakeLists.txt lists them, into the one served
   web/map.js: this file opens the closure they share and end.js closes it.
   Inside it each file defines one namespace, which it alone sets; only
   `orvaneMap` enters the page's scope (tests/e2e/web-names.mjs checks that). */
(function () {
  'use strict';
