/* Phone client placeholder: on the agent's own dashboard the page talks to
   "api/" directly, so the remote client answers nothing. The relay's copy of
   the page replaces this file with the phone side of remote viewing. */
'use strict';
window.orvaneRemote = Promise.resolve(null);
