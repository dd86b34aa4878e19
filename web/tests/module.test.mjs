// The module against the native program: for every job and every message,
// the same words on the same files give the same exit code, console,
// hand-back and files.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { examplesDir, runNative, webDir } from "./native.mjs";

const { load } = await import(pathToFileURL(resolve(webDir, "kestrel.mjs")).href);
const k = await load();
// Both forms of the module, the one with vectors and the byte lanes.
const forms = [await load({ simd: true }), await load({ simd: false })];

const bin = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const utf8 = (s) => new TextEncoder().encode(s);
const square = new Uint8Array(readFileSync(join(examplesDir, "square.txt")));
const square3 = new Uint8Array(readFileSync(join(examplesDir, "square3.txt")));
const src = bin("%%HP: T(1)A(R)F(,);\r\n\xab 1 @ one @ \xbb\r\n");
const head =
  "// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n" +
  "/InstallDir\r\n/AutoExec\r\n";
const libAB = bin(head + "//\r\n/Var A\r\n\\<< 1 @ one @ \\>>\r\n//\r\n/Var B\r\n1\r\n");
const capture = bin('PROG\n\x80 "abc"\n');

// [what it shows, words, files]
const cases = [
  ["mode 1 to 3", ["square.txt", "out.txt", "/T48:3"], { "square.txt": square }],
  ["mode 3 to 0", ["square3.txt", "out.txt", "/T48:0"], { "square3.txt": square3 }],
  ["mode 3 to 2 in place", ["square3.txt", "/T48:2"], { "square3.txt": square3 }],
  ["one file under two names", ["square.txt", "./square.txt", "/t48:1"], { "square.txt": square }],
  ["into a subdirectory", ["square.txt", "sub/out.txt", "/T48:3"], { "square.txt": square, "sub/keep": bin("k") }],
  ["to UTF-8", ["square3.txt", "out.u8.txt", "/UTF8"], { "square3.txt": square3 }],
  ["from UTF-8", ["in.u8.txt", "out.txt", "/T48:3", "/FROMUTF8"],
    { "in.u8.txt": utf8("%%HP: T(0)A(D)F(.);\n« → x 'x²' π Σ ∠ »\n") }],
  ["UTF-8 into an APP file", ["in.u8.txt", "lib.app", "/APP:U", "/FROMUTF8"],
    { "in.u8.txt": utf8("%%HP: T(0)A(D)F(.);\n« → x »\n") }],
  ["new APP file", ["src.txt", "lib.app", "/APP:P"], { "src.txt": src }],
  ["APP variable named after the source", ["src.txt", "lib.app", "/APP"], { "src.txt": src }],
  ["merge", ["src.txt", "lib.app", "/APP:P", "/MERGE"], { "src.txt": src, "lib.app": libAB }],
  ["link", ["src.txt", "lib.app", "/APP:P", "/LINK"], { "src.txt": src, "lib.app": libAB }],
  ["replace", ["src.txt", "lib.app", "/APP:A", "/MERGE", "/OVER"], { "src.txt": src, "lib.app": libAB }],
  ["remove", ["lib.app", "/APPDEL:A"], { "lib.app": libAB }],
  ["extract", ["lib.app", "a.txt", "/EPP1:A"], { "lib.app": libAB }],
  ["extract without comments", ["lib.app", "a.txt", "/EPP3:A", "/DREM"], { "lib.app": libAB }],
  ["extract to UTF-8", ["lib.app", "a.txt", "/EPP3:A", "/UTF8"], { "lib.app": libAB }],
  ["HP 28 import", ["cap.bin", "out.txt", "/T28:3"], { "cap.bin": capture }],
  ["HP 28 import named by its first line", ["cap.bin", "/T28:0", "/PNAME"], { "cap.bin": capture }],
  ["shell mode, success", ["square.txt", "out.txt", "/T48:3", "/SHELL"], { "square.txt": square }],
  ["shell mode, a message handed back", ["square.txt", "/T48:7", "/SHELL"], { "square.txt": square }],
  ["shell mode, a long word cut to the area", ["x".repeat(200), "/SHELL"], {}],
  ["to standard output", ["square.txt", "/dev/stdout", "/T48:3"], { "square.txt": square }],
  ["to standard output, a message on standard error", ["bad.txt", "/dev/stdout", "/T48:3"], { "bad.txt": bin("hello\r\n") }],
  ["- as the target", ["square.txt", "-", "/T48:3"], { "square.txt": square }],
  ["each file in place", ["--each", "square.txt", "missing.txt", "square3.txt", "/T48:2"],
    { "square.txt": square, "square3.txt": square3 }],
  ["4: a merge into a program refused", ["src.txt", "prog.txt", "/APP:P", "/MERGE"], { "src.txt": src, "prog.txt": square }],
  ["help", ["--help"], {}],
  ["what files are", ["--info", "square.txt", "lib.app"], { "square.txt": square, "lib.app": libAB }],
  ["version", ["--version"], {}],
  // One case per message.
  ["1: the target is a directory", ["square.txt", "sub", "/T48:3"], { "square.txt": square, "sub/keep": bin("k") }],
  ["1: a link onto its own source", ["src.txt", "/APP:P", "/LINK"], { "src.txt": src }],
  ["2: no such source", ["missing.txt", "out.txt", "/T48:3"], {}],
  ["3: invalid header", ["bad.txt", "out.txt", "/T48:3"], { "bad.txt": bin("hello\r\n") }],
  ["4: no APP file", ["text.txt", "/APPDEL:A"], { "text.txt": bin("text\r\n") }],
  ["5: the variable exists", ["src.txt", "lib.app", "/APP:B", "/MERGE"], { "src.txt": src, "lib.app": libAB }],
  ["6: no such variable", ["lib.app", "c.txt", "/EPP3:C"], { "lib.app": libAB }],
  ["7: invalid HP 28 sequence", ["cap.bin", "out.txt", "/T28:3"], { "cap.bin": bin("N\n1 \x1b\x01 2\n") }],
  ["7: no UTF-8", ["in.txt", "out.txt", "/T48:3", "/FROMUTF8"], { "in.txt": bin("%%HP: T(0);\n\"\xff\"\n") }],
  ["8: invalid mode", ["square.txt", "out.txt", "/T48:4"], { "square.txt": square }],
  ["9: unknown option", ["square.txt", "/BOGUS"], { "square.txt": square }],
  ["9: options that do not go together", ["src.txt", "lib.app", "/APP", "/T28:3"], { "src.txt": src }],
  ["11: no file word", [], {}],
  ["11: options only", ["/T48:3"], {}],
];

for (const [what, words, files] of cases) {
  test(what, () => {
    const native = runNative(words, files);
    for (const form of forms) assert.deepEqual(form.run(words, files), native, form.simd ? "simd" : "plain");
  });
}

test("the engine's vectors are found", () => {
  assert.equal(k.simd, true);
  assert.deepEqual([forms[0].simd, forms[1].simd], [true, false]);
});

test("a run leaves the caller's bytes alone and the next run starts afresh", () => {
  const files = { "square.txt": square.slice() };
  const first = k.run(["square.txt", "/T48:3"], files);
  assert.equal(first.exit, 0);
  assert.deepEqual(files["square.txt"], square);
  const second = k.run(["square.txt", "out.txt", "/T48:3"], files);
  assert.deepEqual(Object.keys(second.files).sort(), ["out.txt", "square.txt"]);
  assert.deepEqual(second.files["out.txt"], first.files["square.txt"]);
});

// Runs one after another in one instance: each second run gives what it
// gives in a fresh instance, whatever the first left half done (a string,
// a comment, a counted string or a UTF-8 sequence cut off, a failure, the
// hand-back channel written, a result on standard output).
test("one instance serves run after run, and nothing of a run reaches the next", async () => {
  const Instance = WebAssembly.Instance;
  let made = 0;
  WebAssembly.Instance = function (...args) {
    ++made;
    return new Instance(...args);
  };
  try {
    const second = ["next.txt", "out.txt", "/T48:0"];
    const next = { "next.txt": bin('%%HP: T(3)A(R)F(.);\r\n\\<< "\\\\" @ \\->\r\nC$ 3 abc \\>>\r\n') };
    const firsts = [
      ["in.txt", "o.txt", "/T48:0"],
      ["in.txt", "o.txt", "/T48:1", "/UTF8"],
    ];
    const sources = [
      bin('%%HP: T(3)A(R)F(.);\r\n\\<< "open'),
      bin("%%HP: T(3)A(R)F(.);\r\n\\<< @ open"),
      bin("%%HP: T(3)A(R)F(.);\r\n\\<< C$ 9 ab"),
      bin("%%HP: T(3)A(R)F(.);\r\n\\<< \\"),
    ];
    const runs = [];
    for (const source of sources) for (const words of firsts) runs.push([words, { "in.txt": source }]);
    runs.push([["in.txt", "o.txt", "/T48:3", "/FROMUTF8"], { "in.txt": bin('%%HP: T(0);\n"\xc3') }]);
    runs.push([["in.txt", "o.txt", "/T48:3", "/FROMUTF8"], { "in.txt": bin('%%HP: T(0);\n"a\xff"\n') }]);
    runs.push([["missing.txt", "o.txt"], {}]);
    runs.push([["in.txt", "o.txt", "/T48:3", "/SHELL"], { "in.txt": bin("hello\r\n") }]);
    runs.push([["in.txt", "/dev/stdout", "/T48:3"], { "in.txt": square }]);
    runs.push([["cap.bin", "out.txt", "/T28:3"], { "cap.bin": bin("N\n1 \x1b\x01 2\n") }]);
    const fresh = (await load()).run(second, next);
    const one = await load();
    const before = made;
    for (const [words, files] of runs) {
      one.run(words, files);
      assert.deepEqual(one.run(second, next), fresh, words.join(" "));
    }
    // Only the run to standard output, which turns descriptor 1 for the
    // rest of its process, takes its instance with it.
    assert.equal(made - before, 2);
  } finally {
    WebAssembly.Instance = Instance;
  }
});

test("convert writes the mode asked for, or gives the message", () => {
  const ok = k.convert(square, { mode: 3 });
  assert.deepEqual(ok.bytes, square3);
  assert.equal(ok.exit, 0);
  const text = k.convert(square3, { toUtf8: true });
  assert.match(new TextDecoder().decode(text.bytes), /« → x/);
  assert.deepEqual(k.convert(text.bytes, { mode: 1, fromUtf8: true }).bytes.length > 0, true);
  const bad = k.convert(bin("hello\r\n"), { mode: 3 });
  assert.equal(bad.exit, 3);
  assert.equal(bad.bytes, null);
  assert.match(bad.console, /Fehler: Ungültiger Header !/);
});

// A listed variable of ASCII characters only: its name and link as text and as bytes.
const listed = (name, link) => ({ name, nameBytes: bin(name), ...(link === undefined ? {} : { link, linkBytes: bin(link) }) });

test("variables lists an APP file's entries as the APP jobs find them", () => {
  const lib = bin(head + "//\r\n/Var A\r\n1\r\n//\r\n/Var { HOME B }\r\n/Link b.txt\r\n//\r\n/Var C\n/Var in a body\r\n");
  assert.deepEqual(k.variables(lib), [listed("A"), listed("{ HOME B }", "b.txt"), listed("C"), listed("in a body")]);
  assert.equal(k.variables(bin("text\r\n")), null);
  assert.equal(k.variables(new Uint8Array(0)), null);
  // Each listed name is one the jobs take.
  for (const { name } of k.variables(libAB)) assert.equal(k.run(["lib.app", "/APPDEL:" + name], { "lib.app": libAB }).exit, 0);
});

test("variables takes the name as the jobs read it and the link as written, the link only right after its name", () => {
  const long = "n".repeat(300);
  // [what it shows, APP file, variables]
  const rows = [
    ["a second link line", head + "//\r\n/Var A\r\n/Link a.txt\r\n/Link b.txt\r\n", [listed("A", "a.txt")]],
    ["a link line after a body line", head + "//\r\n/Var A\r\n1\r\n/Link a.txt\r\n", [listed("A")]],
    ["a link line after a separator", head + "//\r\n/Var A\r\n//\r\n/Link a.txt\r\n", [listed("A")]],
    ["line ends of LF alone and doubled CRs", head + "//\n/Var A\r\r\n/LINK a.txt\r\r\n//\n/Var B\n1\n",
      [listed("A", "a.txt"), listed("B")]],
    ["a name longer than a line piece", head + "//\r\n/Var " + long + "\r\n1\r\n", [listed(long.slice(0, 250))]],
    ["no variable", head, null],
    ["settings after the first entry", "//\r\n/Var A\r\n/Angle Radians\r\n", [listed("A")]],
    ["a final Ctrl-Z", head + "//\r\n/Var A\r\n12\x1a", [listed("A")]],
    ["blanks around a name", head + "//\r\n/Var  A \r\n1\r\n", [listed("A")]],
    ["a tab inside a brace list", head + "//\r\n/Var {A\tB}\r\n/Link a\tb.txt\r\n", [listed("{A\tB}", "a\tb.txt")]],
  ];
  for (const [what, app, vars] of rows) assert.deepEqual(k.variables(bin(app)), vars, what);
});

// Names of the calculator's characters: each is listed as the calculator
// shows it and found by its bytes, whether or not they are UTF-8.
test("variables gives each name's bytes, and a job given them finds that variable", () => {
  // [name's bytes in the file, as shown]
  const names = [
    ["\x8dX", "→X"],
    ["\xe4", "ä"],
    ["\xc3\xa4", "Ã¤"],
    ["\x81\x1f\x7f", "ā…▒"],
    ["{ HOME \x8d }", "{ HOME → }"],
    ["A", "A"],
  ];
  const lib = bin(head + names.map(([n], i) => `//\r\n/Var ${n}\r\n${i}\r\n`).join("") + "//\r\n/Var L\r\n/Link l\xe9.txt\r\n");
  const vars = k.variables(lib);
  assert.deepEqual(vars.map((v) => v.name), [...names.map(([, shown]) => shown), "L"]);
  assert.deepEqual(vars.map((v) => v.nameBytes), [...names.map(([n]) => bin(n)), bin("L")]);
  assert.deepEqual(vars.at(-1).linkBytes, bin("l\xe9.txt"));
  assert.equal(vars.at(-1).link, "l\ufffd.txt");
  const files = { "lib.app": lib };
  const word = (option, v) => Uint8Array.from([...utf8(option), ...v.nameBytes]);
  for (const v of vars.slice(0, names.length)) {
    const extract = ["lib.app", "v.txt", word("/EPP1:", v)];
    const got = k.run(extract, files);
    assert.equal(got.exit, 0, v.name);
    assert.deepEqual(got, runNative(extract, files), v.name);
    const remove = ["lib.app", word("/APPDEL:", v)];
    const left = k.run(remove, files);
    assert.deepEqual(left, runNative(remove, files), v.name);
    assert.deepEqual(k.variables(left.files["lib.app"]).map((u) => u.name), vars.filter((u) => u !== v).map((u) => u.name), v.name);
  }
  // The shown name is no word for it where it differs from the bytes.
  assert.equal(k.run(["lib.app", "/APPDEL:→X"], files).exit, 6);
});

test("nameBytes gives a typed name as the calculator's bytes, or null for a character it lacks", () => {
  const rows = [
    ["→X", "\x8dX"],
    ["ä", "\xe4"],
    ["Ã¤", "\xc3\xa4"],
    ["ā…▒", "\x81\x1f\x7f"],
    ["x\u0304y", "\x81y"],
    ["xy", "xy"],
    ["Σ∑", "\x85\x85"],
    ["€", "\xa0"],
    ["", ""],
    ["😀", null],
    ["A\u0100", null],
    ["A\0B", null],
    ["A\ud800", null],
  ];
  for (const [text, bytes] of rows) assert.deepEqual(k.nameBytes(text), bytes === null ? null : bin(bytes), text);
  // The inverse of the list's shown names.
  const lib = bin(head + ["\x8dX", "\x81\x9f", "{ HOME \xab }"].map((n) => `//\r\n/Var ${n}\r\n1\r\n`).join(""));
  for (const v of k.variables(lib)) assert.deepEqual(k.nameBytes(v.name), v.nameBytes, v.name);
});

// A message that quotes a name of the calculator's characters shows them as
// the calculator does; UTF-8 in the same text stays as it is.
test("the console shows quoted calculator bytes as the calculator's characters", () => {
  const rows = [
    [["lib.app", "c.txt", bin("/EPP3:\x8dX")], "The APP variable →X does not exist."],
    [["lib.app", bin("/APPDEL:\xe4\xc3\xa4")], "The APP variable ää does not exist."],
    [["lib.app", "/APPDEL:→ä"], "The APP variable →ä does not exist."],
    [[bin("\x8d\xe2\x82.txt"), "/T48:3"], "The file →â∇.TXT cannot be opened."],
  ];
  for (const [words, english] of rows) {
    const r = k.run(words, { "lib.app": libAB });
    assert.deepEqual(r, runNative(words, { "lib.app": libAB }), english);
    assert.equal(k.message(r).english, english);
    assert.ok(!r.console.includes("\ufffd"), english);
  }
});

test("a word of bytes reaches the program exactly, a string word as UTF-8", () => {
  // The hand-back holds the message with the word as the program got it.
  const rows = [
    ["bytes not UTF-8", [bin("\x8d\xff\xe4.txt"), "/T48:3", "/SHELL"]],
    ["bytes and strings mixed", ["lib.app", bin("/APPDEL:\x8d"), "/SHELL"]],
    ["a string of characters beyond ASCII", ["lib.app", "/APPDEL:→ä", "/SHELL"]],
    ["bytes that are UTF-8, as the string", ["lib.app", utf8("/APPDEL:→ä"), "/SHELL"]],
  ];
  for (const [what, words] of rows) {
    const got = k.run(words, { "lib.app": libAB });
    assert.notEqual(got.exit, 0, what);
    assert.deepEqual(got, runNative(words, { "lib.app": libAB }), what);
  }
  const handback = (words) => Array.from(k.run(words, { "lib.app": libAB }).handback);
  assert.deepEqual(handback(rows[3][1]), handback(rows[2][1]));
  const shown = handback(rows[1][1]);
  assert.ok(shown.includes(0x8d) && !shown.includes(0xc2), "the byte 141 as itself");
  assert.throws(() => k.run(["lib.app", bin("/APPDEL:A\0B")], {}), TypeError);
  assert.throws(() => k.run(["lib.app", [65]], {}), TypeError);
});

// Long runs of plain text go through the vector lanes; every pair of modes
// on a file with every byte value in code, strings, comments and counted
// strings gives the native program's bytes.
test("every mode pair on a mixed file of 200 KiB", () => {
  let seed = 4848;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const pieces = ['"', "@", "\r\n", "\n", "\\", "\\\\", "\\<<", "\\->", "\\178", "C$ 5 hello", "$", " SWAP ", "\r"];
  const body = [];
  let size = 0;
  while (size < 200 * 1024) {
    let piece;
    const pick = next(10);
    if (pick < 4) piece = "plain text of a program ".repeat(1 + next(6));
    else if (pick < 7) piece = pieces[next(pieces.length)];
    else piece = String.fromCharCode(next(256));
    body.push(piece);
    size += piece.length;
  }
  for (let from = 0; from < 4; ++from) {
    const file = bin(`%%HP: T(${from})A(D)F(.);\r\n` + body.join(""));
    for (let to = 0; to < 4; ++to) {
      const words = ["mixed.txt", "out.txt", `/T48:${to}`];
      const native = runNative(words, { "mixed.txt": file });
      for (const form of forms) {
        const web = form.run(words, { "mixed.txt": file });
        assert.equal(web.exit, 0);
        assert.deepEqual(web.files["out.txt"], native.files["out.txt"], `${from} -> ${to}, simd ${form.simd}`);
      }
    }
  }
});

// A name the command line takes is a file, whatever an object's own
// properties are called; the record of files has no prototype to lose one to.
test("any file name survives, __proto__ and hasOwnProperty too", () => {
  for (const name of ["__proto__", "hasOwnProperty", "constructor", "toString", "valueOf"]) {
    const words = ["square.txt", name, "/T48:3"];
    const got = k.run(words, { "square.txt": square });
    assert.equal(got.exit, 0, name);
    assert.equal(Object.getPrototypeOf(got.files), null);
    assert.deepEqual(Object.keys(got.files).sort(), [name, "square.txt"].sort(), name);
    assert.deepEqual(got.files[name], square3, name);
    assert.deepEqual(got, runNative(words, { "square.txt": square }), name);
    // Given as a source in a record without a prototype, and converted in place.
    const given = Object.create(null);
    given[name] = square;
    const inPlace = k.run([name, "/T48:3"], given);
    assert.equal(inPlace.exit, 0, name);
    assert.deepEqual(inPlace.files[name], square3, name);
  }
  const named = k.run(["cap.bin", "/T28:0", "/PNAME"], { "cap.bin": bin('__proto__\n\x80 "abc"\n') });
  assert.equal(named.exit, 0);
  assert.ok(Object.hasOwn(named.files, "__proto__"));
});

// A command line cannot hold a zero byte, in a string as in bytes.
test("a word with a zero byte is refused, not cut", () => {
  const files = { "a.txt": square };
  assert.throws(() => k.run(["a.txt\0b.txt", "/T48:3"], files), TypeError);
  assert.throws(() => k.run([utf8("a.txt\0b.txt"), "/T48:3"], files), TypeError);
});

test("the directory takes relative names and bytes only", () => {
  for (const name of ["/etc/x", "../x", "a/../../x", "", "a//b"])
    assert.throws(() => k.run(["x", "/T48:3"], { [name]: square }), TypeError, name);
  assert.throws(() => k.run(["x", "/T48:3"], { x: "text" }), TypeError);
  assert.throws(() => k.run("x /T48:3", {}), TypeError);
  const r = k.run(["square.txt", "out.txt", "/T48:3"], { "square.txt": square.buffer.slice(0) });
  assert.deepEqual(r.files["out.txt"], square3);
});

// [what it shows, bytes, the record without its text]
const none = { mode: null, angle: null, fractionMark: null, utf8: false, headerLine: null, variables: [] };
const infoRows = [
  ["a transfer file", square, { ...none, kind: "transfer", mode: 1, angle: "D", fractionMark: ".", headerLine: 1 }],
  ["fields left out, blank lines before the header", bin("\r\n\n  %%HP: T(2);\r\n1\r\n"),
    { ...none, kind: "transfer", mode: 2, angle: "D", fractionMark: ".", headerLine: 3 }],
  ["a transfer file in UTF-8", utf8("%%HP: T(0)A(G)F(,);\n« → x »\n"),
    { ...none, kind: "transfer", mode: 0, angle: "G", fractionMark: ",", utf8: true, headerLine: 1 }],
  ["UTF-8 behind a byte-order mark", bin("\xef\xbb\xbf%%HP: T(3)A(R)F(.);\n1\n"),
    { ...none, kind: "transfer", mode: 3, angle: "R", fractionMark: ".", utf8: true, headerLine: 1 }],
  ["an APP file", bin(head + "//\r\n/Var A\r\n\\<< 1 \\>>\r\n//\r\n/Var \x8dB\r\n/Link b.txt\r\n"),
    { ...none, kind: "app", angle: "R", fractionMark: ",",
      variables: [{ name: "A", nameBytes: bin("A"), size: 11 },
                  { name: "→B", nameBytes: bin("\x8dB"), size: 0, link: "b.txt", linkBytes: bin("b.txt") }] }],
  ["an APP file without settings", bin("//\r\n/Var A\r\n1\r\n"),
    { ...none, kind: "app", variables: [{ name: "A", nameBytes: bin("A"), size: 3 }] }],
  ["an HP 28 capture", new Uint8Array(readFileSync(join(examplesDir, "area.bin"))), { ...none, kind: "capture", captureName: "AREA" }],
  ["a mail with a header further down", bin("From: a@b\n\nHere:\n%%HP: T(3)A(D)F(.);\n1\n"), { ...none, kind: "unknown", headerLine: 4 }],
  ["a text", bin("Two words\nand more\n"), { ...none, kind: "unknown" }],
  ["an empty file", new Uint8Array(0), { ...none, kind: "unknown" }],
];

test("info says what a file is, in the lines of --info", () => {
  for (const [what, bytes, want] of infoRows) {
    const { text, ...record } = k.info(bytes, "f.txt");
    assert.deepEqual(record, want, what);
    const native = runNative(["--info", "f.txt"], { "f.txt": bytes });
    assert.equal(native.exit, 0, what);
    assert.equal(text, native.console, what);
  }
  assert.equal(k.info(square).text, "file: transfer file, mode 1, angle D, fraction mark .\n");
  assert.throws(() => k.info("text"), TypeError);
});

test("a file name that begins with '-' is a file, not an option", () => {
  const r = k.convert(square, { mode: 3, name: "-prog.txt" });
  assert.equal(r.exit, 0);
  assert.deepEqual(r.bytes, square3);
  assert.equal(k.info(square, "-x").text, runNative(["--info", "./-x"], { "-x": square }).console.replace("./-x", "-x"));
});

test("every message in English, its argument kept", () => {
  const rows = [
    [["square.txt", "sub", "/T48:3"], { "square.txt": square, "sub/keep": bin("k") }, "The file SUB cannot be written."],
    [["missing.txt", "/T48:3"], {}, "The file MISSING.TXT cannot be opened."],
    [["bad.txt", "/T48:3"], { "bad.txt": bin("hello\r\n") }, "The transfer header is not valid."],
    [["text.txt", "/APPDEL:A"], { "text.txt": bin("text\r\n") }, "TEXT.TXT is no valid APP file."],
    [["src.txt", "lib.app", "/APP:B", "/MERGE"], { "src.txt": src, "lib.app": libAB }, "The APP variable B exists already."],
    [["lib.app", "c.txt", "/EPP3:c"], { "lib.app": libAB }, "The APP variable C does not exist."],
    [["cap.bin", "/T28:3"], { "cap.bin": bin("N\n1 \x1b\x01 2\n") }, "The file CAP.BIN holds an invalid sequence."],
    [["square.txt", "out.txt", "/T48:4"], { "square.txt": square }, "/T48:4 is no valid translation mode."],
    [["square.txt", "/bogus"], { "square.txt": square }, "/BOGUS is no valid option."],
    [[], {}, "Usage: kestrel source [target] [options]"],
    [["square.txt", "out.txt", "/T48:3"], { "square.txt": square }, "Done."],
    [["bad.txt", "/dev/stdout", "/T48:3"], { "bad.txt": bin("hello\r\n") }, "The transfer header is not valid."],
  ];
  for (const [words, files, english] of rows) {
    const m = k.message(k.run(words, files));
    assert.equal(m.english, english, words.join(" "));
    assert.equal(m.german === "", english === "Done.", words.join(" "));
  }
});

test("convert refuses what it cannot mean, naming the key", () => {
  // [options, a word the TypeError must hold]
  const rows = [
    [{ utf8: true }, /"utf8".*"toUtf8"/],
    [{ Mode: 3 }, /"Mode".*"mode"/],
    [{ target: "x" }, /"target"/],
    [{ mode: 4 }, /"mode"/],
    [{ mode: -1 }, /"mode"/],
    [{ mode: 1.5 }, /"mode"/],
    [{ mode: "3" }, /"mode"/],
    [{ mode: NaN }, /"mode"/],
    [{ toUtf8: "yes" }, /"toUtf8"/],
    [{ name: 7 }, /"name"/],
    [{ name: "" }, /"name"/],
    [{ toUtf8: true, fromUtf8: true }, /"toUtf8" and "fromUtf8"/],
    [{ toUtf8: true, mode: 3 }, /"mode".*"toUtf8"/],
    [null, /options/],
    ["mode 3", /options/],
  ];
  for (const [options, word] of rows) assert.throws(() => k.convert(square, options), (e) => e instanceof TypeError && word.test(e.message), JSON.stringify(options));
  // What it does mean: no options is mode 0, as on the command line.
  assert.deepEqual(k.convert(square).bytes, runNative(["square.txt", "out.txt"], { "square.txt": square }).files["out.txt"]);
  assert.deepEqual(k.convert(square, { mode: undefined, toUtf8: false }).bytes, k.convert(square, {}).bytes);
  assert.equal(k.convert(square, { fromUtf8: false, mode: 0 }).exit, 0);
});

// The files an editor opens: the examples and a mixed program, each in
// every mode, with CR LF and with LF alone.
const mixed =
  '%%HP: T(1)A(R)F(,);\r\n\xab \x8d x y @ a \\ comment @\r\n  "line one\r\nline two \x80 \\ \xb2" C$ 3 a\xbbb DROP\r\n' +
  '  { \x85 \x89 } \'\xac(x)\' \xbb\r\n';
const editorFiles = [];
for (const [name, bytes] of [["square.txt", square], ["area3.txt", new Uint8Array(readFileSync(join(examplesDir, "area3.txt")))],
                             ["mixed.txt", bin(mixed)], ["string.txt", bin('%%HP: T(1)A(D)F(.);\r\n"one\r\ntwo \xb2"\r\n')]])
  for (let mode = 0; mode < 4; ++mode) {
    const crlf = runNative([name, "out.txt", `/T48:${mode}`], { [name]: bytes }).files["out.txt"];
    const lf = crlf.filter((b, i) => !(b === 13 && crlf[i + 1] === 10));
    editorFiles.push([`${name} in mode ${mode}`, crlf], [`${name} in mode ${mode}, LF alone`, lf]);
  }

test("toEditor shows a file as Unicode, and fromEditor saves it back in its own mode", () => {
  for (const [what, bytes] of editorFiles) {
    const about = k.info(bytes);
    const e = k.toEditor(bytes);
    const { lineEnd, ...header } = e.header;
    assert.deepEqual(header, { mode: about.mode, angle: about.angle, fractionMark: about.fractionMark }, what);
    assert.ok(!e.text.startsWith("%%HP"), what);
    const own = runNative(["f.txt", "out.txt", `/T48:${about.mode}`], { "f.txt": bytes }).files["out.txt"];
    const back = k.fromEditor(e.text, e.header);
    assert.equal(back.exit, 0, what);
    assert.deepEqual(back.bytes, own, what);
    // As an editor that makes every line end LF, or every one CR LF, saves it.
    const lf = e.text.replace(/\r\n/g, "\n");
    assert.deepEqual(k.fromEditor(lf, e.header).bytes, own, `${what}, saved with LF alone`);
    assert.deepEqual(k.fromEditor(lf.replace(/\n/g, "\r\n"), e.header).bytes, own, `${what}, saved with CR LF`);
  }
  const e = k.toEditor(square);
  assert.match(e.text, /^@ Squares a number and labels it\r\n« → x\r\n  « x SQ "x² =\n" SWAP \+ »\r\n»\r\n$/);
  assert.deepEqual(e.header, { mode: 1, angle: "D", fractionMark: ".", lineEnd: "\r\n" });
  assert.match(k.toEditor(bin(mixed)).text, /« → x y @ a \\ comment @/);
});

test("an edited text is what /FROMUTF8 makes of it; a character the calculator lacks is refused", () => {
  const e = k.toEditor(bin(mixed));
  const edited = e.text.replace("DROP", "π SWAP ∑");
  for (let mode = 0; mode < 4; ++mode) {
    const header = { ...e.header, mode };
    const source = utf8("%%HP: T(0)A(R)F(,);\r\n" + edited);
    const native = runNative(["in.txt", "out.txt", `/T48:${mode}`, "/FROMUTF8"], { "in.txt": source });
    assert.deepEqual(k.fromEditor(edited, header).bytes, native.files["out.txt"], `mode ${mode}`);
  }
  const refused = k.fromEditor(e.text + "😀\r\n", e.header);
  assert.equal(refused.bytes, null);
  assert.equal(refused.exit, 7);
  assert.match(k.message(refused).reason, /😀|U\+1F600/);
  // A header for the text, as the editor keeps it.
  const rows = [
    [{ ...e.header, mode: 4 }, /"mode"/],
    [{ ...e.header, angle: "r" }, /"angle"/],
    [{ mode: 3, angle: "R" }, /"fractionMark"/],
    [{ ...e.header, angel: "R" }, /"angel"/],
    [{ ...e.header, lineEnd: "\r" }, /"lineEnd"/],
  ];
  for (const [header, word] of rows) assert.throws(() => k.fromEditor(e.text, header), (x) => x instanceof TypeError && word.test(x.message));
  assert.throws(() => k.fromEditor(utf8("x"), e.header), TypeError);
  // What is no transfer file in the calculator's characters is left to the editor.
  for (const bytes of [libAB, capture, utf8("%%HP: T(0);\n«\n"), bin("text\r\n")]) assert.equal(k.toEditor(bytes), null);
});

test("the English messages come from the program, not from a copy in the module", () => {
  assert.doesNotMatch(readFileSync(join(import.meta.dirname, "..", "api.js"), "utf8"), /Fehler|Syntax: kestrel/);
  assert.equal(k.message(k.run(["x.txt", "/T48:3"], {})).english, "The file X.TXT cannot be opened.");
});
