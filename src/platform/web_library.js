// What the web build's program imports from the page, where emscripten's own
// does not fit the game.
mergeInto(LibraryManager.library, {
  // A file sync. The profile's files live in memory and reach IndexedDB when
  // the page writes the folder back after a frame that changed it
  // (storage_web.cpp), one IndexedDB transaction holding only whole commits.
  // emscripten's own fd_sync writes the folder back at every sync instead,
  // pausing the program until IndexedDB is done (several times in one of
  // the store's commits), which needs every function that may be on the
  // stack to be able to pause.
  fd_sync: function(fd) {
    return 0;
  },
});
