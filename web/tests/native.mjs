// Shared by the web tests: where the built files are, and the native
// program run the way the module runs, on a scratch directory.
import { spawnSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

export const webDir = process.env.KESTREL_WEB;
export const nativeProgram = process.env.KESTREL_NATIVE && resolve(process.env.KESTREL_NATIVE);
export const examplesDir = process.env.KESTREL_EXAMPLES;
if (!webDir || !nativeProgram || !examplesDir)
  throw new Error("KESTREL_WEB, KESTREL_NATIVE and KESTREL_EXAMPLES must name the builds and examples/");

function collect(dir, prefix, out) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) collect(join(dir, e.name), prefix + e.name + "/", out);
    else if (e.isFile()) out[prefix + e.name] = new Uint8Array(readFileSync(join(dir, e.name)));
  }
  return out;
}

// A command line of strings only passes its words as UTF-8; a word given
// as bytes reaches the program through the shell's printf, octal byte by
// byte (a command substitution would drop a final line feed).
function spawnWords(words) {
  if (words.every((w) => typeof w === "string")) return [nativeProgram, words];
  const parts = words.map((w, i) => {
    if (typeof w === "string") return `"\${${i + 1}}"`;
    if (w[w.length - 1] === 10) throw new Error("a byte word may not end in a line feed here");
    return `"$(printf '${Array.from(w, (b) => "\\" + b.toString(8).padStart(3, "0")).join("")}')"`;
  });
  return ["/bin/sh", ["-c", `exec "$0" ${parts.join(" ")}`, nativeProgram, ...words.map((w) => (typeof w === "string" ? w : ""))]];
}

// The native program on a copy of `files`, descriptor 3 open for writing;
// the same record as the module's run gives. A word is a string (UTF-8) or
// a Uint8Array (its bytes).
export function runNative(words, files) {
  const scratch = mkdtempSync(join(tmpdir(), "kestrel-web-"));
  try {
    const home = join(scratch, "data");
    mkdirSync(home);
    for (const [name, bytes] of Object.entries(files)) {
      mkdirSync(dirname(join(home, name)), { recursive: true });
      writeFileSync(join(home, name), bytes);
    }
    const channelPath = join(scratch, "handback");
    const channel = openSync(channelPath, "w");
    let r;
    try {
      const [program, args] = spawnWords(words);
      r = spawnSync(program, args, { cwd: home, stdio: ["ignore", "pipe", "pipe", channel] });
    } finally {
      closeSync(channel);
    }
    if (r.error) throw r.error;
    return {
      exit: r.status,
      console: shownText(r.stdout),
      stderr: shownText(r.stderr),
      handback: new Uint8Array(readFileSync(channelPath)),
      files: collect(home, "", Object.create(null)),
    };
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// The characters the native program writes for the codes 128 to 255 in its
// UTF-8 form, one a line.
let highCodes = null;
function shownHigh(b) {
  if (!highCodes) {
    const codes = Array.from({ length: 128 }, (_, i) => String.fromCharCode(128 + i)).join("\n");
    const text = Uint8Array.from("%%HP: T(0)A(D)F(.);\n" + codes + "\n", (c) => c.charCodeAt(0));
    const r = runNative(["in.txt", "out.txt", "/UTF8"], { "in.txt": text });
    highCodes = new TextDecoder().decode(r.files["out.txt"]).split("\n").slice(1, 129);
  }
  return highCodes[b - 128];
}

// What the page is to show of a console's bytes: UTF-8 where they are, each
// byte that starts no UTF-8 sequence as its calculator character.
export function shownText(bytes) {
  const strict = new TextDecoder("utf-8", { fatal: true });
  try {
    return strict.decode(bytes);
  } catch (e) {
    const one = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
    let text = "";
    for (let i = 0; i < bytes.length; ) {
      const n = [1, 2, 3, 4].find((len) => {
        try {
          return i + len <= bytes.length && [...one.decode(bytes.subarray(i, i + len))].length === 1;
        } catch (e) {
          return false;
        }
      });
      text += n ? one.decode(bytes.subarray(i, i + n)) : shownHigh(bytes[i]);
      i += n || 1;
    }
    return text;
  }
}
