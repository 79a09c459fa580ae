// Writes url-corpus.json: URLs (ordinary and hostile) with the serialisation
// Node's WHATWG `URL` gives them, or null where it fails or yields a scheme
// other than http(s). The native web_url test compares its parser with it.
// Run: node tests/native/data/gen-url-corpus.mjs
import { writeFileSync } from "node:fs";

const hosts = [
  "example.com", "EXAMPLE.com", "例子.测试", "bücher.example", "xn--bcher-kva.example", "a..b", "example.com.",
  "0x7f.1", "2130706433", "127.1", "0177.0.0.1", "0x7f000001", "1.2.3.4.", "1.2.3", "256.1.1.1", "1.2.3.256",
  "999999999999", "0x100000000", "[::1]", "[0:0:0:0:0:0:0:1]", "[2001:db8::1:0:0:1]", "[::ffff:192.168.0.1]",
  "[1:2:3:4:5:6:7:8]", "[1::]", "[::1:2:3]", "[1:0:0:2::3]", "[::127.0.0.1]", "[1:2:3:4:5:6:1.2.3.4]",
  "[:::1]", "[1:2:3:4:5:6:7:8:9]", "[1::2::3]", "[::1.2.3]", "[::01.2.3.4]", "[gg::1]", "[::1", "exa mple.com",
  "exa%20mple.com", "%65xample.com", "ex%41mple.com", "exa<mple.com", "a|b", "a^b", "-lead.example",
  "trail-.example", "ab--cd.example", "xn--a.example", "xn--.example", "ℂ.example", "ＥＸＡＭＰＬＥ.com",
  "faß.de", "ﬀ.example", "a\u200db.example", "مثال.example", "a_b.example", "a*b.example", "a%2Eb",
  "%F0%9F%98%80.example", "😀.example", "1.0x", "foo.09", "foo.0x", "0x", "09.2.3.4", "1.2.3.08",
];
const paths = [
  "/", "/a b.mp3", "/歌曲/周杰伦 - 晴天.mp3", "/a/./b/../c", "/a/%2e/b/%2E%2e/c", "/..", "/a/..", "/a/.",
  "/a\\b\\c", "/a?b=c d&e=中文", "/a?q='\"<>`{}|^", "/a#frag ment`<>", "/a?x#y?z", "/%zz/%4g/%41",
  "/a\tb\nc\rd", "/{}|^`", "/~!$&'()*+,;=:@", "/\u0000\u001f\u007f", "/é/ü?é#é", "/a//b///c",
  "/../../x", "/a/b/..%2f/c", "?only=query", "#only-fragment", "/path?", "/path#", "/ 'sp' ",
];
const whole = [
  "http://host/a b.mp3", "http:example.com", "http:/example.com/", "http:\\\\example.com\\a", "https:/\\/\\example.com",
  "HTTP://EXAMPLE.COM/A", "hTtPs://Example.Com:443/", "http://example.com:80/", "https://example.com:80/",
  "http://example.com:0080/x", "http://example.com:65535/", "http://example.com:65536/", "http://example.com:-1/",
  "http://example.com:8a/", "http://example.com:/", "http://example.com: 80/", "http://user:pass@example.com/",
  "http://us er:pa ss@example.com/", "http://u:p:q@example.com/", "http://a@b@example.com/", "http://@example.com/",
  "http://:@example.com/", "http://user@/", "http://:pass@example.com/", "http://用户:密码@example.com/",
  "http://u%40:p@example.com/", "http://u;x=y@example.com/", "  http://example.com/  ", "\u0000\u001fhttp://example.com/\u0001 ",
  "ht\ttp://exa\nmple.com/pa\rth", "http://", "http:///", "http://?", "http://#", "http:///example.com/",
  "http:////example.com///", "https://[::1]:8080/a", "http://[::1]x/", "http://example.com?a", "http://example.com#a",
  "ftp://example.com/", "file:///etc/passwd", "javascript:alert(1)", "data:text/plain,hi", "ws://example.com/",
  "mailto:a@b.c", "//example.com/x", "/relative", "example.com/x", "", " ", "http", "http:", "https:",
  "http://example.com/%", "http://example.com/%%41", "http://example.com/?%", "http://1.2.3.4:99999999999/",
  "http://0.0.0.0/", "http://4294967295/", "http://4294967296/", "http://0xffffffff/", "http://1.0xffffff/",
  "http://1.2.0xffff/", "http://1.2.3.0xff/", "http://0x.0x.0x.0x/", "http://00000000000000000000001/",
  "http://example.com\\@evil.com/", "http://evil.com#@example.com/", "http://example.com?@evil.com/",
  "http://a:b@c:d@e/", "https://ex ample.com/", "http://ex%00ample.com/", "http://ex%ample.com/",
  "http://example.com/\u00ff\u0100\u{1F600}", "http://example.com/\uFFFD", "http://example.com/a?\u{10FFFF}",
  "http://[::]/", "http://[0::0]/", "http://[1:0:0:0:1:0:0:0]/", "http://[0:0:1:0:0:0:0:0]/",
  "http://[::ffff:1.2.3.4.5]/", "http://[::1.2.3.4x]/", "http://[1.2.3.4]/", "http://[::%31]/",
  "http://example.com/a%2Fb", "http://example.com/./", "http://example.com/../", "http://example.com/.%2E/",
  "http://example.com/foo/%2e%2", "http://example.com/foo/..bar", "http://example.com/foo/.bar/..",
  "https://music.example/歌?name=晴天&singer=周杰伦#t=30", "http://a.b/c?d=e+f&g=%20h",
];
const relatives = [
  ["a b.mp3", "http://example.com/dir/file"], ["../up", "http://example.com/a/b/c"], ["/abs", "http://example.com/a/b"],
  ["//other.example/x", "https://example.com/a"], ["?q=1", "http://example.com/a/b?old#f"], ["#frag", "http://example.com/a?q"],
  ["", "http://example.com/a?q#f"], ["\\\\other.example\\y", "http://example.com/"], ["http:rel", "http://example.com/a/b"],
  ["https:rel", "http://example.com/a/b"], ["http://abs.example/", "https://example.com/"], ["..", "http://example.com/a/b/"],
  [".", "http://example.com/a/b"], ["./c?x", "http://example.com/a/b"], ["  /sp  ", "http://example.com/"],
  ["\t/t\nn", "http://example.com/"], ["中文.mp3", "https://example.com/歌/"], ["//[::1]:8/", "http://example.com/"],
  ["ftp://x/", "http://example.com/"], ["/a/../../..", "http://u:p@example.com:81/x"], ["x", "http://example.com"],
  ["http:", "http://example.com/a?b"], ["http:?c", "http://example.com/a?b"], ["http:#c", "http://example.com/a?b"],
  ["///triple", "http://example.com/"], ["/\\x", "http://example.com/"],
];

// Where Node's own parser departs from the URL standard, the standard's
// answer is the expectation (and the case says so). Node 20 leaves a ".."
// after a segment starting with "." unresolved.
const standardAnswers = new Map([["http://example.com/foo/.bar/..", "http://example.com/foo/"]]);

const cases = [];
for (const host of hosts) {
  cases.push({ input: `http://${host}/` });
  cases.push({ input: `https://${host}:8443/p?q#f` });
}
for (const path of paths) {
  cases.push({ input: `http://example.com${path}` });
  cases.push({ input: `https://音乐.example:443${path}` });
}
for (const input of whole) cases.push({ input });
for (const [input, base] of relatives) cases.push({ input, base });

for (const c of cases) {
  let href = null;
  try {
    const url = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
    if (url.protocol === "http:" || url.protocol === "https:") href = url.href;
  } catch {
    // a failure: the parser must refuse it too
  }
  c.href = href;
  if (c.base === undefined && standardAnswers.has(c.input) && standardAnswers.get(c.input) !== href) {
    c.href = standardAnswers.get(c.input);
    c.nodeGives = href;
  }
}
const path = new URL("./url-corpus.json", import.meta.url);
writeFileSync(path, JSON.stringify(cases, null, 1) + "\n");
console.log(`${cases.length} cases written`);
