// The boot guard of the three entry pages: inlined by the build into each
// page before any module, so script failures before the interface mounts
// show on an overlay instead of a blank window. Plain ES5: it must run
// before anything else has loaded.
(function () {
  function showBootError(text) {
    try {
      setTimeout(function () {
        var root = document.getElementById("root");
        if (!root || root.firstElementChild) return;
        var overlay = document.getElementById("boot-error-overlay");
        if (!overlay) {
          overlay = document.createElement("pre");
          overlay.id = "boot-error-overlay";
          overlay.setAttribute(
            "style",
            "position:fixed;inset:0;z-index:2147483647;margin:0;padding:24px;" +
              "background:#18181b;color:#f87171;font:13px/1.6 Consolas,Menlo,monospace;" +
              "white-space:pre-wrap;overflow:auto;",
          );
          (document.body || document.documentElement).appendChild(overlay);
          if (typeof MutationObserver === "function") {
            new MutationObserver(function () {
              var current = document.getElementById("root");
              if (!current || !current.firstElementChild) return;
              var shown = document.getElementById("boot-error-overlay");
              if (shown) shown.remove();
            }).observe(root, { childList: true });
          }
        }
        overlay.textContent += text + "\n\n";
      }, 1500);
    } catch (ignored) {}
  }
  window.addEventListener("error", function (event) {
    var error = event.error;
    var text = error && error.stack ? String(error.stack) : event.message ? String(event.message) : "unknown error";
    showBootError("[启动错误] " + text);
  });
  window.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    showBootError("[未处理的 Promise 拒绝] " + (reason && reason.stack ? String(reason.stack) : String(reason)));
  });
})();
