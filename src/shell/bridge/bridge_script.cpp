/*
 * Builds the JavaScript that forms the page's end of the bridge, with one window's token and label
 * and the upload path filled in. In the page, invoke serialises the arguments and send posts them
 * as a header line followed by the argument text; long texts are uploaded first and the header
 * names their ids. The promise held in pending keeps messages in call order while an upload is
 * under way. A reply carries a value, bytes, an error or the id of a parked answer, which
 * takeAnswer then fetches piece by piece. The event functions and the drag, link and developer
 * tool handlers go through invoke too, so they share that order.
 */
#include "bridge/bridge.h"

namespace qirvo {
namespace {

// Installed at document start in the top frame of each application window.
// It does nothing outside the application's origin. The token and the label
// are substituted as JSON string literals.
constexpr const char* kScript = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  if (location.protocol !== "qirvo:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.qirvo;
  if (!channel) return;
  // Bound now, before any page script runs, so that a page cannot swap them.
  var post = channel.postMessage.bind(channel);
  var request = window.fetch.bind(window);
  var TOKEN = @TOKEN@;
  var LABEL = @LABEL@;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  // A message is one line of header (JSON.stringify leaves no raw line
  // break in it), then the argument text, which the host passes on unread.
  // Argument texts above LARGE go ahead as POSTs to BODY_PATH + id + "/" +
  // part number, in parts of at most PART UTF-16 units (sent as UTF-8
  // bytes) with up to PARTS_AHEAD of them on their way at once (the host
  // appends them in the order of their numbers and refuses a part further
  // ahead), and the message names the id instead. So do the string values
  // above LARGE of a plain argument object (up to SEPARATE of them), as they
  // are: they are then neither escaped here nor parsed there, and the header
  // names each key's id. Messages are posted in the order of the calls:
  // while an upload is in flight, later messages wait behind it.
  var LARGE = 262144;
  var PART = 1048576;
  var PARTS_AHEAD = 8;
  var SEPARATE = 8;
  var BODY_PATH = @BODY_PATH@;
  var nextUpload = 1;
  var pending = null; // settles once every earlier message has been posted

  function refusal(response, what) {
    return response.text().then(function (why) {
      throw why || what + " failed: " + response.status;
    });
  }

  // Writes the UTF-8 of text[from, to) into `out` and answers the number
  // of bytes, or -1 when the range holds a lone surrogate (such a text has
  // no exact UTF-8). A fetch body given as a string is converted by WebKit,
  // and TextEncoder.encodeInto likewise, at about twice the cost of this
  // loop, and a separate well-formedness pass would read the text once
  // more: the conversion on the page is most of what an upload costs.
  function utf8Into(text, from, to, out) {
    var at = 0;
    for (var i = from; i < to; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) {
        out[at++] = c;
      } else if (c < 0x800) {
        out[at++] = 0xc0 | (c >> 6);
        out[at++] = 0x80 | (c & 0x3f);
      } else if (c >= 0xd800 && c <= 0xdfff) {
        var low = i + 1 < to ? text.charCodeAt(i + 1) : 0;
        if (c > 0xdbff || low < 0xdc00 || low > 0xdfff) return -1;
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        i++;
        out[at++] = 0xf0 | (c >> 18);
        out[at++] = 0x80 | ((c >> 12) & 0x3f);
        out[at++] = 0x80 | ((c >> 6) & 0x3f);
        out[at++] = 0x80 | (c & 0x3f);
      } else {
        out[at++] = 0xe0 | (c >> 12);
        out[at++] = 0x80 | ((c >> 6) & 0x3f);
        out[at++] = 0x80 | (c & 0x3f);
      }
    }
    return at;
  }

  // An upload's rejection when its text holds a lone surrogate.
  var MALFORMED = {};

  function uploadText(text) {
    var id = (nextUpload++).toString(36);
    var bounds = [0];
    while (bounds[bounds.length - 1] < text.length) {
      var end = Math.min(bounds[bounds.length - 1] + PART, text.length);
      // Never between the two halves of a surrogate pair.
      var last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      bounds.push(end);
    }
    var count = bounds.length - 1;
    return new Promise(function (resolve, reject) {
      var sent = 0;
      var answered = 0;
      var failed = false;
      // Buffers of answered parts, for the parts still to send.
      var spare = [];
      function fail(e) {
        if (failed) return;
        failed = true;
        reject(e);
      }
      function sendPart(n) {
        var buffer = spare.pop() || new Uint8Array(PART * 3);
        var size = utf8Into(text, bounds[n], bounds[n + 1], buffer);
        if (size < 0) {
          // The parts sent already go with the upload: a part number too
          // far ahead makes the host drop it.
          if (n > 0) {
            var drop = { method: "POST", headers: { "X-Qirvo-Token": TOKEN } };
            request(BODY_PATH + id + "/" + (n + PARTS_AHEAD), drop).catch(function () {});
          }
          return Promise.reject(MALFORMED);
        }
        return request(BODY_PATH + id + "/" + n, {
          method: "POST",
          headers: { "X-Qirvo-Token": TOKEN },
          body: buffer.subarray(0, size),
        }).then(function (response) {
          if (!response.ok) return refusal(response, "argument upload");
          // The host has read the part whole: its buffer is free again.
          spare.push(buffer);
          answered += 1;
          if (answered === count) resolve(id);
          else more();
        });
      }
      // The answers pace the parts: a message to the page itself between
      // parts waited behind the page's other messages for up to 10 ms each.
      function more() {
        while (!failed && sent < count && sent - answered < PARTS_AHEAD) sendPart(sent++).catch(fail);
      }
      more();
    });
  }

  // A large answer is taken in `parts` pieces, one message each, with up to
  // AHEAD requests in flight (the host answers them in the order asked): a
  // text's pieces make one string, JSON is parsed once whole, bytes (`size`
  // of them, base64 in pieces of whole 4-character groups) are decoded
  // piece by piece into one Uint8Array.
  var AHEAD = 6;
  function decodeBase64(out, at, piece) {
    if (out.setFromBase64) return at + out.subarray(at).setFromBase64(piece).written;
    var binary = atob(piece);
    for (var i = 0; i < binary.length; i++) out[at + i] = binary.charCodeAt(i);
    return at + binary.length;
  }
  function takeAnswer(id, kind, parts, size) {
    var asked = [];
    var taken = 0;
    var pieces = [];
    var out = kind === "bytes" ? new Uint8Array(size) : null;
    var at = 0;
    function ask() {
      while (asked.length < parts && asked.length - taken < AHEAD) {
        var request = post(JSON.stringify({ token: TOKEN, cmd: "", reply: id }) + "\n");
        request.catch(function () {}); // a failure surfaces where the piece is awaited
        asked.push(request);
      }
    }
    function next() {
      if (taken >= parts) return Promise.resolve(finish());
      ask();
      return asked[taken].then(function (piece) {
        asked[taken++] = null;
        if (out) at = decodeBase64(out, at, piece);
        else pieces.push(piece);
        return next();
      });
    }
    function finish() {
      if (out) return out;
      var text = pieces.join("");
      return kind === "text" ? text : JSON.parse(text);
    }
    return next();
  }

  // The long string values of a plain argument object, or null.
  var hasOwn = Object.prototype.hasOwnProperty;
  function separateTexts(args) {
    if (args === null || typeof args !== "object" || Object.getPrototypeOf(args) !== Object.prototype) return null;
    if (hasOwn.call(args, "toJSON")) return null;
    var texts = null;
    var keys = Object.keys(args);
    for (var i = 0; i < keys.length; i++) {
      var value = args[keys[i]];
      if (typeof value !== "string" || value.length <= LARGE || keys[i].length > 256) continue;
      texts = texts || Object.create(null);
      texts[keys[i]] = value;
      if (Object.keys(texts).length >= SEPARATE) break;
    }
    return texts;
  }

  // The argument text with the separate texts of `keys` added back.
  function withTexts(argsText, texts, keys) {
    var pairs = keys.map(function (key) {
      return JSON.stringify(key) + ":" + JSON.stringify(texts[key]);
    });
    return "{" + pairs.join(",") + (argsText === "{}" ? "}" : "," + argsText.slice(1));
  }

  // Uploads the separate texts one after the other, then the argument text
  // when it is large; resolves with what the header names and the argument
  // text to send. A separate text with a lone surrogate goes back into the
  // argument text (escaped there, and refused by the host as before).
  function upload(argsText, texts) {
    var named = Object.create(null);
    var kept = [];
    var keys = texts ? Object.keys(texts) : [];
    var chain = keys.reduce(function (before, key) {
      return before.then(function () {
        return uploadText(texts[key]).then(
          function (id) {
            named[key] = id;
          },
          function (e) {
            if (e !== MALFORMED) throw e;
            kept.push(key);
          }
        );
      });
    }, Promise.resolve());
    return chain.then(function () {
      var extra = { text: kept.length ? withTexts(argsText, texts, kept) : argsText };
      if (keys.length > kept.length) extra.texts = named;
      if (extra.text.length <= LARGE) return extra;
      return uploadText(extra.text).then(function (id) {
        extra.body = id;
        return extra;
      });
    });
  }

  function header(name, extra) {
    var fields = { token: TOKEN, cmd: name };
    if (extra && extra.texts) fields.texts = extra.texts;
    if (extra && extra.body) fields.body = extra.body;
    return JSON.stringify(fields) + "\n";
  }

  function send(name, argsText, texts) {
    var large = argsText.length > LARGE || texts !== null;
    if (!large && pending === null) return post(header(name) + argsText);
    var uploaded = large ? upload(argsText, texts) : null;
    if (uploaded) uploaded.catch(function () {});
    var before = pending || Promise.resolve();
    // Resolves with { reply } once this message is posted (not answered).
    var posted = before.then(function () {
      if (!uploaded) return { reply: post(header(name) + argsText) };
      return uploaded.then(function (extra) {
        return { reply: post(header(name, extra) + (extra.body ? "" : extra.text)) };
      });
    });
    var mark = posted.then(
      function () {},
      function () {}
    );
    pending = mark;
    mark.then(function () {
      if (pending === mark) pending = null;
    });
    return posted.then(function (p) {
      return p.reply;
    });
  }

  function invoke(cmd, args) {
    var name, argsText, texts;
    try {
      name = String(cmd);
      texts = separateTexts(args);
      var rest = args;
      if (texts) {
        // Objects without a prototype: a key such as "__proto__" stays a key.
        rest = Object.create(null);
        Object.keys(args).forEach(function (key) {
          if (!hasOwn.call(texts, key)) rest[key] = args[key];
        });
      }
      argsText = rest === undefined ? undefined : JSON.stringify(rest);
      if (argsText === undefined) argsText = "{}";
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return send(name, argsText, texts)
      .then(function (reply) {
        var answer = JSON.parse(reply);
        if (!answer.ok) throw answer.error;
        if (typeof answer.reply === "string") return takeAnswer(answer.reply, answer.kind, answer.parts, answer.size);
        if (answer.bytes) return Uint8Array.from(answer.bytes);
        return answer.value;
      })
      .catch(function (e) {
        throw errorText(e);
      });
  }

  // event name → (listener id → handler)
  var listeners = new Map();
  var nextListenerId = 1;

  function listen(event, handler) {
    var id = nextListenerId++;
    var forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return invoke("plugin:event|listen", { event: event, id: id }).then(
      function () {
        return id;
      },
      function (e) {
        forEvent.delete(id);
        throw e;
      }
    );
  }

  function unlisten(event, id) {
    var forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
    return invoke("plugin:event|unlisten", { event: event, id: id }).then(function () {});
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload }).then(
      function () {}
    );
  }

  // The host calls this with parsed JSON only, in emission order.
  function deliver(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    Array.from(forEvent.values()).forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        console.error("[bridge] listener of " + event + " failed:", e);
      }
    });
  }
  Object.defineProperty(window, "__QIRVO_IPC_DELIVER__", { value: deliver });

  Object.defineProperty(window, "__QIRVO_IPC__", {
    value: Object.freeze({ label: LABEL, invoke: invoke, listen: listen, unlisten: unlisten, emit: emit }),
  });

  // Drag regions: a primary press inside an element marked data-drag-region
  // moves the window; a double press toggles maximise (main window).
  var CLICKABLE_TAGS = { A: 1, BUTTON: 1, INPUT: 1, SELECT: 1, TEXTAREA: 1, LABEL: 1, SUMMARY: 1 };
  var CLICKABLE_ROLES = { button: 1, link: 1, menuitem: 1, tab: 1, checkbox: 1, radio: 1, switch: 1, option: 1 };
  function isClickable(el) {
    if (CLICKABLE_TAGS[el.tagName.toUpperCase()]) return true;
    if (el.isContentEditable) return true;
    if (el.hasAttribute("tabindex") && el.tabIndex !== -1) return true;
    var role = el.getAttribute("role");
    return !!(role && CLICKABLE_ROLES[role]);
  }
  function pressDrags(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!(el instanceof Element)) continue;
      var marker = el.getAttribute("data-drag-region");
      if (el.hasAttribute("data-no-drag")) return false;
      if (marker === null) {
        if (isClickable(el)) return false;
        continue;
      }
      if (marker === "false") return false;
      if (marker === "deep") return true;
      if (marker === "" || marker === "true") {
        if (el === event.target) return true;
        continue;
      }
      return false;
    }
    return false;
  }
  window.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !pressDrags(event)) return;
    event.preventDefault();
    if (event.detail === 2) {
      if (LABEL === "main") invoke("plugin:window|internal_toggle_maximize", {}).catch(console.error);
    } else {
      invoke("plugin:window|start_dragging", {}).catch(console.error);
    }
  });

  // Links that would open a new window go to the system's handler instead.
  var OPENABLE = { "http:": 1, "https:": 1, "mailto:": 1, "tel:": 1 };
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) {
        link = path[i];
        break;
      }
    }
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (!OPENABLE[url.protocol]) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href });
  });

  // Developer tools (they open only in debug builds).
  window.addEventListener("keydown", function (event) {
    if (event.ctrlKey && event.shiftKey && (event.key === "I" || event.key === "i")) {
      invoke("plugin:webview|internal_toggle_devtools", {}).catch(console.error);
    }
  });
})();
)JS";

// Works in place and from left to right, and leaves the text as it was when nothing matches. The
// search resumes behind each inserted value, so a value that itself contains the searched text is
// not expanded again and cannot keep the loop running. The searched text must not be empty: an
// empty string is found at every position, and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The step is the length of the new text, not of the old one, because by then the replacement
  // has been made. For example, in "var TOKEN = @TOKEN@;" the marker is found at 12; with the four
  // characters "ab", quotes included, in its place, the next search starts at 16, on the
  // semicolon. Stepping by the marker's seven characters would start at 19 and could jump over a
  // marker that follows closely.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// Makes the script for one window. The token has to be the one kept in that window's View:
// serve_reply_piece compares it with the token field of a piece request, and accept_body with the
// X-Qirvo-Token header of an upload, and both refuse the page on a mismatch. Both arguments must
// be valid UTF-8, since dump() is called here with its default strict handling and throws on
// anything else, unlike the error replies, which ask for replacement characters.
std::string bridge_script(const std::string& token, const std::string& label) {
  // Each call fills in its own copy, so the shared template keeps its markers for the next window.
  // The passes below run one after the other over the whole text, including what an earlier pass
  // put in: the token must therefore contain neither @LABEL@ nor @BODY_PATH@, and the label must
  // not contain @BODY_PATH@, or a later pass would rewrite part of the value.
  std::string script = kScript;
  // The marker stands in the script without quotes, because dump() supplies them together with the
  // escapes: a token a"b arrives as "a\"b", which JavaScript reads back as the same three
  // characters. Quotes added around the marker in the template would break the script. The page
  // also sends the token as the value of an HTTP request header, so it must consist of characters
  // that fetch accepts there; a line break, for instance, would make each upload fail before it
  // leaves the page.
  replace_all(script, "@TOKEN@", Json(token).dump());
  // The label is more than a name for the page to read from __QIRVO_IPC__. The mousedown handler
  // compares it with "main": in a window of that label, a double press on a drag region sends the
  // maximise command, while under another label the same press is swallowed and sends nothing. The
  // comparison is exact, so "Main" would count as another label.
  replace_all(script, "@LABEL@", Json(label).dump());
  // Taken from the same constant that accept_body matches and cuts off, so the two ends cannot
  // drift apart. The script puts the upload id right behind it, then a slash and the part number,
  // and neither end adds a separator before the id. The first upload of a document has the id 1
  // and starts with part 0, so "1/0" is what remains for parse_upload_path. Ids count up in base
  // 36: the tenth upload is "a" and the thirty-sixth is "10", which fits the digits and small
  // letters that valid_upload_id accepts.
  replace_all(script, "@BODY_PATH@", Json(kBodyPath).dump());
  // The string is complete in itself and refers to neither argument any more. A script already
  // running keeps its token in a variable of its closure, so giving a View another token takes a
  // newly built script in a new document; the old page would go on sending the old token and be
  // refused. The script must also run before the page's own scripts, as it binds postMessage and
  // fetch at that moment and would otherwise pick up whatever the page had put in their place.
  return script;
}

}  // namespace qirvo
