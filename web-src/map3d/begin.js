/* Orvane UPS: the optional 3D view of the power map, a small diorama drawn
   with three.js. It holds no words: the flat map keeps the names, readings,
   trains and buttons and lays them out where this view says. A frame is drawn
   only when something shown changes, on a turn, and when the logo arrives.
   ES module, ES2017 syntax. The build joins the files of web-src/map3d (and
   the map's lines, web-src/map/polyline.js), in the order
   web-src/CMakeLists.txt lists them, into the one served web/map3d.js, which
   the page loads only for the 3D view: this file opens the closure they share
   (as in web/map.js) and end.js closes it. Inside it each file defines one
   namespace, which it alone sets: shapes.js the geometry, textures.js the
   drawings and colours, scene.js the models and their lighting, camera.js the
   camera, the words' places and turning, view.js the view that ties them; only
   `orvaneMap3d` enters the page's scope (tests/e2e/web-names.mjs checks that). */
import * as THREE from './lib/three.module.min.js';

(function () {
