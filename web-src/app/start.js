/* Last of the page script: starts the page once every file above is in. */
shell.start();
