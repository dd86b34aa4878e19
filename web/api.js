// The JavaScript face of the WebAssembly program. One instance of the
// compiled module serves one run after another: a run's files go into its
// home directory, which is emptied before the next, and the program gives
// up what a run opened, made or locked before it returns. A run that ended
// the process (a failure of --each, a trap) or left a descriptor open takes
// the instance with it, and the next run gets a new one, so that nothing of
// one run (an exit half-way, a temporary, a buffer) can reach the next.
//
// Joined by pack.mjs after the emscripten loader (kestrelFactory) and the
// embedded module in its two forms (kestrelWasmBase64).

// The directory the program runs in; the words name files relative to it.
const kestrelHome = "/data";
// Where descriptor 3, the shell hand-back channel, writes.
const kestrelHandback = "/.handback";

function kestrelDecodeBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// Bytes that arrive one at a time (the console's device callbacks).
function kestrelByteSink() {
  let buf = new Uint8Array(256);
  let len = 0;
  return {
    put(b) {
      if (len === buf.length) {
        const bigger = new Uint8Array(buf.length * 2);
        bigger.set(buf);
        buf = bigger;
      }
      buf[len++] = b & 255;
    },
    bytes() {
      return buf.slice(0, len);
    },
  };
}

function kestrelMakeDirs(FS, path) {
  const parts = path.split("/");
  let at = "";
  for (let i = 0; i < parts.length - 1; ++i) {
    if (parts[i] === "" || parts[i] === ".") continue;
    at += (at ? "/" : "") + parts[i];
    try {
      FS.mkdir(at);
    } catch (e) {
      // already there
    }
  }
}

// Every regular file below dir, by its name relative to the home, into a Map.
function kestrelCollect(FS, dir, prefix, out) {
  for (const name of FS.readdir(dir)) {
    if (name === "." || name === "..") continue;
    const path = dir + "/" + name;
    const st = FS.lstat(path);
    if (FS.isDir(st.mode)) kestrelCollect(FS, path, prefix + name + "/", out);
    else if (FS.isFile(st.mode)) out.set(prefix + name, kestrelFileBytes(FS, path));
  }
}

// The in-memory file system keeps a directory's entries as the properties
// of a plain object: a file named "__proto__" would turn into its prototype
// and vanish, and one named "hasOwnProperty" would break the listing. Its
// directories get entries without a prototype, listed by their own keys.
function kestrelPlainDirectories(FS, MEMFS) {
  const create = MEMFS.createNode;
  MEMFS.createNode = (...args) => {
    const node = create(...args);
    if (FS.isDir(node.mode)) node.contents = Object.create(null);
    return node;
  };
  MEMFS.ops_table.dir.node.readdir = (node) => [".", "..", ...Object.keys(node.contents)];
}

// The in-memory files grow by an eighth at a time past 1 MiB, which copies a
// large result over and over as it is written. A new file starts instead
// with room for what a job makes of the largest file given (half as much
// again covers the escapes of mode 3: `room.first`, set for each run), and
// doubles when that is not enough.
function kestrelGrowth(MEMFS, room) {
  MEMFS.expandFileStorage = (node, needed) => {
    const have = node.contents ? node.contents.length : 0;
    if (have >= needed) return;
    const old = node.contents;
    node.contents = new Uint8Array(Math.max(needed, have ? have * 2 : room.first));
    if (node.usedBytes > 0) node.contents.set(old.subarray(0, node.usedBytes), 0);
  };
}

// A file's bytes; the file is removed before the next run and never written
// again, so one that fills at least half its storage is handed over as it
// stands, without a copy.
function kestrelFileBytes(FS, path) {
  const node = FS.lookupPath(path).node;
  const bytes = node.contents;
  if (!(bytes instanceof Uint8Array)) return FS.readFile(path);
  if (node.usedBytes >= bytes.length / 2) return bytes.subarray(0, node.usedBytes);
  return bytes.slice(0, node.usedBytes);
}

// Everything below dir, and dir.
function kestrelRemoveTree(FS, dir) {
  for (const name of FS.readdir(dir)) {
    if (name === "." || name === "..") continue;
    const path = dir + "/" + name;
    if (FS.isDir(FS.lstat(path).mode)) kestrelRemoveTree(FS, path);
    else FS.unlink(path);
  }
  FS.rmdir(dir);
}

// A new instance of the program, with descriptor 3 open for writing, as a
// caller on Linux opens it for /SHELL. `ended` becomes the exit status when
// the program ends its process.
function kestrelInstance(wasm) {
  const inst = { stdout: kestrelByteSink(), stderr: kestrelByteSink(), room: { first: 256 }, ended: undefined };
  const M = {
    noInitialRun: true,
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(wasm, imports);
      receive(instance, wasm);
      return instance.exports;
    },
    stdin: () => null,
    stdout: (b) => inst.stdout.put(b),
    stderr: (b) => inst.stderr.put(b),
    print: () => {},
    printErr: () => {},
    // The program's exit ends this instance only: the loader throws its
    // exit status back to the call, which returns it.
    quit: (status, toThrow) => {
      inst.ended = status;
      throw toThrow;
    },
  };
  kestrelFactory(M);
  if (typeof M._kestrel_main !== "function") throw new Error("kestrel: the module did not start");
  const FS = M.FS;
  kestrelGrowth(FS.filesystems.MEMFS, inst.room);
  kestrelPlainDirectories(FS, FS.filesystems.MEMFS);
  if (FS.open(kestrelHandback, "w").fd !== 3) throw new Error("kestrel: descriptor 3 is taken");
  return Object.assign(inst, { M, FS, descriptors: FS.streams.slice(0, 4) });
}

// The instance for the next run, with `files` in its home directory, the
// hand-back channel empty and nothing written yet.
function kestrelTake(host, files) {
  if (host.live === null) host.live = kestrelInstance(host.wasm);
  const inst = host.live;
  const FS = inst.FS;
  FS.chdir("/");
  if (FS.analyzePath(kestrelHome).exists) kestrelRemoveTree(FS, kestrelHome);
  FS.mkdir(kestrelHome);
  FS.chdir(kestrelHome);
  let largest = 0;
  for (const bytes of Object.values(files)) largest = Math.max(largest, bytes.byteLength);
  inst.room.first = Math.max(256, largest + (largest >> 1));
  for (const [name, bytes] of Object.entries(files)) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    kestrelMakeDirs(FS, name);
    FS.writeFile(name, data);
  }
  FS.ftruncate(3, 0);
  FS.llseek(FS.getStream(3), 0, 0);
  inst.stdout = kestrelByteSink();
  inst.stderr = kestrelByteSink();
  return inst;
}

// The instance serves the next run too unless this one ended the process,
// left a descriptor open besides the standard three and the channel, or
// changed one of those (a result on standard output turns descriptor 1 to
// standard error for the rest of the process).
function kestrelGiveBack(host, inst, completed) {
  const streams = inst.FS.streams;
  const kept = inst.descriptors.every((stream, fd) => streams[fd] === stream) && !streams.some((s, fd) => s && fd > 3);
  if (!completed || inst.ended !== undefined || !kept) host.live = null;
}

// `call(inst)` on the instance with `files` in its home directory.
function kestrelWith(host, files, call) {
  const inst = kestrelTake(host, files);
  let completed = false;
  try {
    const result = call(inst);
    completed = true;
    return result;
  } finally {
    kestrelGiveBack(host, inst, completed);
  }
}

// The directory's names are relative and stay inside it.
function kestrelCheckFiles(files) {
  for (const [name, bytes] of Object.entries(files)) {
    if (name === "" || name.startsWith("/") || name.split("/").some((part) => part === ".." || part === ""))
      throw new TypeError(`kestrel: "${name}" is no name inside the directory`);
    if (!(bytes instanceof Uint8Array || bytes instanceof ArrayBuffer))
      throw new TypeError(`kestrel: the bytes of "${name}" are no Uint8Array`);
  }
}

// A word is a string, given to the program as UTF-8, or a Uint8Array, given
// as its bytes exactly (a name of the calculator's characters, say); a
// command line cannot hold a zero byte.
function kestrelCheckWords(words) {
  if (!Array.isArray(words) || words.some((w) => typeof w !== "string" && !(w instanceof Uint8Array)))
    throw new TypeError("kestrel: the words must be an array of strings or Uint8Arrays");
  if (words.some((w) => (w instanceof Uint8Array ? w.includes(0) : w.includes("\0"))))
    throw new TypeError("kestrel: a word holds no zero byte");
}

// The program's run on `words`, each string as UTF-8 and each Uint8Array
// byte for byte, laid out on its stack below the program's name as the
// loader's own start gives it: its exit status.
function kestrelCallMain(inst, words) {
  const M = inst.M;
  const encoder = new TextEncoder();
  const args = ["./this.program", ...words].map((w) => (typeof w === "string" ? encoder.encode(w) : w));
  const top = M.stackSave();
  try {
    const argv = M.stackAlloc(4 * (args.length + 1));
    args.forEach((bytes, i) => {
      const at = M.stackAlloc(bytes.length + 1);
      M.HEAPU8.set(bytes, at);
      M.HEAPU8[at + bytes.length] = 0;
      M.HEAPU32[(argv >> 2) + i] = at;
    });
    M.HEAPU32[(argv >> 2) + args.length] = 0;
    return M._kestrel_main(args.length, argv);
  } catch (e) {
    if (inst.ended === undefined) throw e;
    return inst.ended;
  } finally {
    M.stackRestore(top);
  }
}

function kestrelRunOnce(host, words, files) {
  kestrelCheckWords(words);
  kestrelCheckFiles(files);
  const r = kestrelWith(host, files, (inst) => {
    const exit = kestrelCallMain(inst, words.slice());
    const collected = new Map();
    kestrelCollect(inst.FS, kestrelHome, "", collected);
    // Any name survives, "__proto__" and "constructor" too.
    const out = Object.create(null);
    for (const [name, bytes] of collected) out[name] = bytes;
    return { exit, stdout: inst.stdout.bytes(), stderr: inst.stderr.bytes(), handback: inst.FS.readFile(kestrelHandback), files: out };
  });
  return {
    exit: r.exit,
    console: kestrelShownText(host, r.stdout),
    stderr: kestrelShownText(host, r.stderr),
    handback: r.handback,
    files: r.files,
  };
}

// What the program printed, as text. The messages are UTF-8, but one that
// quotes a variable's name quotes the calculator's bytes: a text that is
// UTF-8 throughout is read as such, any other has each byte that starts no
// UTF-8 sequence shown as its calculator character (by the program's table).
function kestrelShownText(host, bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch (e) {
    return kestrelWith(host, { text: bytes }, (inst) => {
      inst.M.ccall("kestrel_shown_text", "number", ["string"], ["text"]);
      return new TextDecoder().decode(inst.stdout.bytes());
    });
  }
}

// A name typed as text, as the calculator's bytes for a command word, or
// null when it holds a character the calculator lacks (or a zero).
function kestrelNameBytes(host, text) {
  if (typeof text !== "string") throw new TypeError("kestrel: the name must be a string");
  return kestrelWith(host, { "name.txt": new TextEncoder().encode(text) }, (inst) =>
    inst.M.ccall("kestrel_name_bytes", "number", ["string"], ["name.txt"]) !== 0 ? null : inst.stdout.bytes());
}

// The lines of `bytes` between line feeds, as bytes.
function kestrelByteLines(bytes) {
  const lines = [];
  let from = 0;
  for (let at = bytes.indexOf(10); at >= 0; at = bytes.indexOf(10, from)) {
    lines.push(bytes.slice(from, at));
    from = at + 1;
  }
  return lines;
}

// Four console lines a variable (its name's bytes, the same name as the
// calculator shows it (UTF-8), "=" and the path of a linked entry or
// nothing, the body's size in bytes) from `at` on; `sized` adds the size.
function kestrelVariableLines(lines, at, sized) {
  const text = new TextDecoder();
  const vars = [];
  for (let i = at; i + 3 < lines.length; i += 4) {
    const v = { name: text.decode(lines[i + 1]), nameBytes: lines[i] };
    if (sized) v.size = Number(text.decode(lines[i + 3]));
    const link = lines[i + 2];
    if (link[0] === 61) {
      v.linkBytes = link.slice(1);
      v.link = text.decode(v.linkBytes);
    }
    vars.push(v);
  }
  return vars;
}

// The variables of an APP file as the APP jobs read them, or null when the
// bytes are no APP file.
function kestrelVariables(host, bytes) {
  const out = kestrelWith(host, { "file.app": bytes }, (inst) =>
    inst.M.ccall("kestrel_variables", "number", ["string"], ["file.app"]) !== 0 ? null : inst.stdout.bytes());
  return out === null ? null : kestrelVariableLines(kestrelByteLines(out), 0, false);
}

// An APP file's "/Angle " value as the letter of a transfer header, where
// it is one of the three names.
const kestrelAngleOf = (value) => ({ Radians: "R", Degrees: "D", Grads: "G" })[(/^(Radians|Degrees|Grads)/.exec(value) || [])[1]] || null;

// What the file is, as the record --info's lines are written from (the
// program's kestrel_info: see web/variables.cc for its lines).
function kestrelInfo(host, bytes, name) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError("kestrel: info takes the file's bytes as a Uint8Array");
  if (name !== undefined && typeof name !== "string") throw new TypeError("kestrel: the name must be a string");
  const out = kestrelWith(host, { file: bytes }, (inst) =>
    inst.M.ccall("kestrel_info", "number", ["string", "string"], ["file", name || "file"]) !== 0 ? null : inst.stdout.bytes());
  if (out === null) throw new Error("kestrel: the file could not be read");
  const lines = kestrelByteLines(out);
  const text = new TextDecoder();
  const [kind, fields, utf8, line] = text.decode(lines[0]).split(" ");
  const count = Number(text.decode(lines[4]));
  const transfer = kind === "transfer";
  const app = kind === "app";
  const fraction = text.decode(lines[3]);
  const record = {
    kind,
    mode: transfer ? Number(fields[0]) : null,
    angle: transfer ? fields[1] : app ? kestrelAngleOf(text.decode(lines[2])) : null,
    fractionMark: transfer ? fields[2] : app && (fraction === "." || fraction === ",") ? fraction : null,
    utf8: utf8 === "1",
    headerLine: Number(line) || null,
    variables: app ? kestrelVariableLines(lines, 5 + count, true) : [],
    text: lines.slice(5, 5 + count).map((l) => kestrelShownText(host, l)).join("\n") + "\n",
  };
  if (kind === "capture") record.captureName = text.decode(lines[1]);
  return record;
}

// A file name as a command word: one that begins with "-" would be read as
// an option.
const kestrelWord = (name) => (name.startsWith("-") ? "./" + name : name);

// A name for a file whose name the caller did not give.
function kestrelTempName(files, base) {
  let name = base;
  for (let i = 1; name in files; ++i) name = base.replace(".", i + ".");
  return name;
}

// The messages as the program shows them and in English, by number, each
// as the text before and after its argument, from the program's own table.
const kestrelMessageTexts = new WeakMap();
function kestrelMessages(host) {
  const wasm = host.wasm;
  if (!kestrelMessageTexts.has(wasm)) {
    const out = kestrelWith(host, {}, (inst) => {
      inst.M.ccall("kestrel_messages", "number", [], []);
      return inst.stdout.bytes();
    });
    const lines = new TextDecoder().decode(out).split("\n");
    const table = {};
    for (let i = 0; i + 1 < lines.length; i += 2) {
      const [before, after = ""] = lines[i].split("%s");
      const [enBefore, enAfter = ""] = lines[i + 1].split("%s");
      table[i / 2 + 1] = { before, after, english: (a) => (lines[i + 1].includes("%s") ? enBefore + a + enAfter : enBefore) };
    }
    kestrelMessageTexts.set(wasm, table);
  }
  return kestrelMessageTexts.get(wasm);
}

// A run's message: the German text as the program gave it, the same in
// English, and what the program added on standard error (a reason or a
// hint, English already).
function kestrelMessage(host, r) {
  // The console holds the banner's two lines, then the message after a blank
  // line; with the result on standard output, the message is on standard error.
  const onConsole = r.console.split("\n").slice(2).join("\n").trim();
  const errLines = r.stderr.trim().split("\n").filter((l) => l);
  const german = onConsole || (r.exit !== 0 && errLines.length ? errLines.shift() : "");
  const reason = errLines.join("\n");
  if (r.exit === 0) return { german, english: "Done.", reason };
  const m = kestrelMessages(host)[r.exit];
  const whole = m && german.startsWith(m.before) && german.endsWith(m.after) && german.length >= m.before.length + m.after.length;
  const english = whole ? m.english(german.slice(m.before.length, german.length - m.after.length)) : `Ended with code ${r.exit}.`;
  return { german, english, reason };
}

// The options convert takes, and what each must be.
const kestrelConvertOptions = {
  mode: (v) => Number.isInteger(v) && v >= 0 && v <= 3,
  toUtf8: (v) => typeof v === "boolean",
  fromUtf8: (v) => typeof v === "boolean",
  name: (v) => typeof v === "string" && v !== "",
};
const kestrelOptionWants = {
  mode: "one of the integers 0 to 3",
  toUtf8: "true or false",
  fromUtf8: "true or false",
  name: "a file name",
};

// A key that is none of convert's, and the one it was probably meant as.
function kestrelMeant(key) {
  const folded = key.toLowerCase().replace(/[^a-z0-9]/g, "");
  if (folded === "utf8" || folded === "toutf8") return "toUtf8";
  return Object.keys(kestrelConvertOptions).find((k) => k.toLowerCase() === folded);
}

// Refuses what convert cannot mean, naming the key: an unknown one, a value
// of the wrong kind, and keys that ask for two different results.
function kestrelCheckConvertOptions(o) {
  if (o === null || typeof o !== "object" || Array.isArray(o)) throw new TypeError("kestrel: convert's options must be an object");
  for (const key of Object.keys(o)) {
    const ok = Object.prototype.hasOwnProperty.call(kestrelConvertOptions, key) ? kestrelConvertOptions[key] : null;
    if (!ok) {
      const meant = kestrelMeant(key);
      throw new TypeError(`kestrel: convert has no option "${key}"${meant ? ` (did you mean "${meant}"?)` : ""}`);
    }
    if (o[key] !== undefined && !ok(o[key]))
      throw new TypeError(`kestrel: convert's option "${key}" must be ${kestrelOptionWants[key]}, not ${JSON.stringify(o[key]) ?? String(o[key])}`);
  }
  if (o.toUtf8 && o.fromUtf8) throw new TypeError('kestrel: convert\'s options "toUtf8" and "fromUtf8" ask for opposite results');
  if (o.toUtf8 && o.mode !== undefined) throw new TypeError('kestrel: convert\'s option "mode" does not go with "toUtf8": UTF-8 text has no translation mode');
}

// The header an editor keeps beside the text, checked as convert checks
// its options.
const kestrelHeaderKeys = {
  mode: [(v) => Number.isInteger(v) && v >= 0 && v <= 3, "one of the integers 0 to 3"],
  angle: [(v) => v === "R" || v === "D" || v === "G", '"R", "D" or "G"'],
  fractionMark: [(v) => v === "." || v === ",", '"." or ","'],
  lineEnd: [(v) => v === undefined || v === "\r\n" || v === "\n", '"\\r\\n" or "\\n" (or left out)'],
};
function kestrelCheckHeader(h) {
  if (h === null || typeof h !== "object" || Array.isArray(h)) throw new TypeError("kestrel: the header must be an object");
  for (const key of Object.keys(h))
    if (!Object.prototype.hasOwnProperty.call(kestrelHeaderKeys, key)) throw new TypeError(`kestrel: a header has no field "${key}"`);
  for (const [key, [ok, wants]] of Object.entries(kestrelHeaderKeys))
    if (!ok(h[key])) throw new TypeError(`kestrel: the header's "${key}" must be ${wants}, not ${JSON.stringify(h[key]) ?? String(h[key])}`);
}

// The line end a text for the editor is saved with: CR LF when it holds
// one (a line break inside a string is a bare LF in this form), LF when it
// has only those, else the header line's own.
function kestrelLineEnd(text, headerEnd) {
  return text.includes("\r\n") ? "\r\n" : text.includes("\n") ? "\n" : headerEnd;
}

// A transfer file as Unicode text for an editor, the header kept apart:
// the program's UTF-8 form without its header line.
function kestrelToEditor(api, bytes) {
  const about = api.info(bytes);
  if (about.kind !== "transfer" || about.utf8) return null;
  const r = api.convert(bytes, { toUtf8: true });
  if (!r.bytes) return null;
  const all = new TextDecoder().decode(r.bytes);
  const end = all.indexOf("\n");
  const text = end < 0 ? "" : all.slice(end + 1);
  const lineEnd = kestrelLineEnd(text, end > 0 && all[end - 1] === "\r" ? "\r\n" : "\n");
  return { text, header: { mode: about.mode, angle: about.angle, fractionMark: about.fractionMark, lineEnd } };
}

// An editor that writes one kind of line end throughout (LF alone, or CR
// LF) has the file's own back: outside strings it is the file's, and inside
// a string CR LF and LF are the same line break when read.
function kestrelFromEditor(api, text, header) {
  if (typeof text !== "string") throw new TypeError("kestrel: the text must be a string");
  kestrelCheckHeader(header);
  const eol = header.lineEnd ?? kestrelLineEnd(text, "\r\n");
  const breaks = (text.match(/\n/g) || []).length;
  const pairs = (text.match(/\r\n/g) || []).length;
  const body = pairs === 0 || pairs === breaks ? text.replace(/\r?\n/g, eol) : text;
  const source = `%%HP: T(0)A(${header.angle})F(${header.fractionMark});${eol}` + body;
  return api.convert(new TextEncoder().encode(source), { mode: header.mode, fromUtf8: true });
}

function kestrelApi(wasm) {
  // The instance the next run takes, made when one is first wanted.
  const host = { wasm, live: null };
  const run = (words, files) => kestrelRunOnce(host, words, files || {});
  const convert = (bytes, options) => {
    const o = options === undefined ? {} : options;
    kestrelCheckConvertOptions(o);
    const source = o.name || "source.txt";
    const target = kestrelTempName({ [source]: 1 }, "target.txt");
    const words = [kestrelWord(source), target];
    if (o.mode !== undefined) words.push("/T48:" + o.mode);
    if (o.toUtf8) words.push("/UTF8");
    if (o.fromUtf8) words.push("/FROMUTF8");
    const r = run(words, { [source]: bytes });
    return { ...r, bytes: r.exit === 0 ? r.files[target] : null };
  };
  const variables = (bytes) => kestrelVariables(host, bytes);
  const info = (bytes, name) => kestrelInfo(host, bytes, name);
  const nameBytes = (text) => kestrelNameBytes(host, text);
  const api = { run, convert, variables, nameBytes, info, message: (r) => kestrelMessage(host, r) };
  api.toEditor = (bytes) => kestrelToEditor(api, bytes);
  api.fromEditor = (text, header) => kestrelFromEditor(api, text, header);
  return api;
}

// (module (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt)):
// valid only where the engine has WebAssembly's 128-bit vectors.
const kestrelVectorProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

// Compiles the module once, the form with vectors where the engine has
// them (or as options.simd says); its runs share one instance of it.
async function load(options) {
  const o = options || {};
  const simd = o.simd === undefined ? WebAssembly.validate(kestrelVectorProbe) : Boolean(o.simd);
  const wasm = await WebAssembly.compile(kestrelDecodeBase64(simd ? kestrelWasmBase64.simd : kestrelWasmBase64.plain));
  return { ...kestrelApi(wasm), simd };
}
