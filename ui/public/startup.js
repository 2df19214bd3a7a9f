// Runs before the application code, right after the host's boot settings: the first paint
// already has the saved theme and language, and a failure to start shows a readable screen
// instead of a blank window. Nothing in here may throw.
(function (win, doc) {
  var root = doc.documentElement;
  var saved = {};
  try {
    saved = (win.__VERDALIS_BOOT__ && win.__VERDALIS_BOOT__.settings) || {};
  } catch (e) {}

  try {
    var theme = saved['vn-theme'];
    if (theme !== 'light' && theme !== 'dark') {
      theme = win.matchMedia && win.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
    }
    root.setAttribute('data-theme', theme);
    root.style.colorScheme = theme;
  } catch (e) {}

  try {
    var lang = saved['vn-lang'];
    if (!lang) {
      var nav = win.navigator;
      var prefs = nav.languages && nav.languages.length ? nav.languages : [nav.language];
      for (var i = 0; i < prefs.length && !lang; i++) {
        var code = String(prefs[i] || '').slice(0, 2).toLowerCase();
        if (code === 'fr' || code === 'es' || code === 'ar' || code === 'en') lang = code;
      }
    }
    if (lang) {
      root.lang = lang;
      root.dir = lang === 'ar' ? 'rtl' : 'ltr';
    }
  } catch (e) {}

  try {
    var n = win.navigator;
    var ua = n.userAgent || '';
    if ((n.platform || '').indexOf('Mac') === 0 || ua.indexOf('Mac OS X') >= 0 || ua.indexOf('Macintosh') >= 0) {
      root.setAttribute('data-desktop', 'mac');
    }
  } catch (e) {}

  function escape(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;');
  }

  win.__verdalisShowError = function (message) {
    try {
      var target = doc.getElementById('root') || doc.body;
      if (!target) return;
      var pre = doc.createElement('pre');
      var s = pre.style;
      s.whiteSpace = 'pre-wrap';
      s.fontFamily = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';
      s.fontSize = '13px';
      s.color = '#f2f7f3';
      s.background = '#08130d';
      s.margin = '24px';
      pre.innerHTML = 'Verdalis failed to start:\n\n' + escape(message);
      target.replaceChildren(pre);
    } catch (e) {}
  };

  // Once the application has drawn itself, a stray error must not wipe the screen (and with it
  // whatever is being typed); the application reports its own failures from then on.
  function starting() {
    return !win.__verdalisStarted;
  }

  win.addEventListener('error', function (event) {
    if (!starting()) return;
    try {
      var err = event.error;
      var text = err && err.stack
        ? err.stack
        : event.message + ' at ' + event.filename + ':' + event.lineno + ':' + event.colno;
      win.__verdalisShowError(text);
    } catch (e) {}
  });

  win.addEventListener('unhandledrejection', function (event) {
    if (!starting()) return;
    try {
      var reason = event.reason;
      var text = (reason && reason.stack) || (reason && reason.message) || reason || 'unhandled promise rejection';
      win.__verdalisShowError(text);
    } catch (e) {}
  });
})(window, document);
