// The chosen theme pack in the first frame of each entry page: inlined by the
// build at the start of the body, after the page's own style sheets in the
// head, it puts the style sheet that the theme service keeps in local storage
// ("themepack-cache") last in the head before anything is painted. The theme
// service starts with the page's modules, long after the first frame, and
// keeps the sheet in step from then on. Plain ES5, like the boot guard.
(function () {
  try {
    var raw = window.localStorage.getItem("themepack-cache");
    var cache = raw ? JSON.parse(raw) : null;
    var css = cache && typeof cache.path === "string" && typeof cache.css === "string" ? cache.css : "";
    if (!css) return;
    var style = document.getElementById("themepack-style");
    if (!style) {
      style = document.createElement("style");
      style.id = "themepack-style";
    }
    style.textContent = css;
    document.head.appendChild(style);
  } catch (error) {
    // Unreadable storage or cache: the default look until the service starts.
  }
})();
