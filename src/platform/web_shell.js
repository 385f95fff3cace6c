// The page's side of the web build, run before the program starts: the
// command line from the address's parameters, the profile folder kept in the
// browser (IndexedDB), a script named in the address fetched into the
// program's files, and a few hooks that tests and the page read.
//
// Address parameters: script=URL scene=NAME online=ROOM room_service=URL
// show_fps=1 real_time=1 (a script on the real clock) set=NAME=VALUE (repeatable).
var Module = typeof Module !== 'undefined' ? Module : {};
(function() {
  var params = new URLSearchParams(window.location.search);
  var args = [];
  var flags = {scene: '--scene', online: '--online', room_service: '--room-service'};
  Object.keys(flags).forEach(function(k) {
    if (params.has(k)) args.push(flags[k], params.get(k));
  });
  params.getAll('set').forEach(function(v) { args.push('--set', v); });
  if (params.get('show_fps') === '1') args.push('--show-fps');
  if (params.get('real_time') === '1') args.push('--real-time');
  var script = params.get('script');
  if (script) args.push('--script', '/script.vts');
  Module.arguments = args;
  Module.vantorel = {started: performance.now(), firstFrameMs: -1, scriptResult: null, failed: null};
  Module.canvas = document.getElementById('canvas');
  Module.print = function(text) { console.log(text); };
  Module.printErr = function(text) { console.warn(text); };
  Module.firstFrame = function() {
    Module.vantorel.firstFrameMs = performance.now();
    console.log('First frame after ' + Math.round(performance.now()) + ' ms');
  };
  Module.scriptDone = function(code) { Module.vantorel.scriptResult = code; };
  Module.vantorelFailed = function(line) { Module.vantorel.failed = line; };

  // The profile folder: loaded from IndexedDB before the program starts,
  // written back on each change the program reports and when the page is
  // hidden. One write at a time; a change during a write queues one more.
  var writing = false, again = false;
  Module.vantorelPersist = function() {
    if (writing) { again = true; return; }
    writing = true;
    FS.syncfs(false, function(err) {
      writing = false;
      if (err) console.warn('Storage: could not keep the profile in the browser: ' + err);
      if (again) { again = false; Module.vantorelPersist(); }
    });
  };
  Module.vantorelStorageIdle = function() { return !writing && !again; };
  document.addEventListener('visibilitychange', function() {
    if (document.visibilityState === 'hidden') Module.vantorelPersist();
  });
  Module.preRun = Module.preRun || [];
  Module.preRun.push(function() {
    FS.mkdir('/profile');
    FS.mount(IDBFS, {}, '/profile');
    addRunDependency('profile');
    FS.syncfs(true, function(err) {
      if (err) console.warn('Storage: no profile kept in this browser (' + err + '); playing without one');
      removeRunDependency('profile');
    });
    if (script) {
      addRunDependency('script');
      fetch(script, {cache: 'no-store'}).then(function(r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return r.text();
      }).then(function(text) {
        FS.writeFile('/script.vts', text);
        removeRunDependency('script');
      }).catch(function(e) {
        console.warn('vantorel: cannot fetch the script ' + script + ': ' + e);
        Module.vantorel.failed = 'script not fetched';
        removeRunDependency('script');
      });
    }
  });
})();
