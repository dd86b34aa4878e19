// A TypeScript program that imports the module finds its types, under
// --strict, as Node resolves modules and as a bundler does; the types say
// what the module refuses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { webDir } from "./native.mjs";

const tsc = createRequire(join(import.meta.dirname, "..", "package.json")).resolve("typescript/bin/tsc");

const program = `
import { load, type FileInfo, type Kestrel, type EditorText } from "./kestrel.mjs";
const k: Kestrel = await load({ simd: false });
const about: FileInfo = k.info(new Uint8Array(0), "prog.txt");
const kind: "transfer" | "app" | "capture" | "unknown" = about.kind;
const mode: number | null = about.mode;
const sizes: number[] = about.variables.map((v) => v.size);
const opened: EditorText | null = k.toEditor(new Uint8Array(0));
if (opened) {
  const saved = k.fromEditor(opened.text, { ...opened.header, mode: 3 });
  const bytes: Uint8Array | null = saved.bytes;
  console.log(bytes, k.message(saved).english);
}
k.convert(new Uint8Array(0), { mode: 3, name: "prog.txt" });
// @ts-expect-error a typo for toUtf8
k.convert(new Uint8Array(0), { utf8: true });
// @ts-expect-error no mode 4
k.convert(new Uint8Array(0), { mode: 4 });
// @ts-expect-error info's result is a record, not a run
console.log(k.info(new Uint8Array(0)).console);
console.log(kind, mode, sizes);
`;

// [what it shows, the program's file name, the compiler's options]
const rows = [
  ["as Node resolves modules", "prog.mts", ["--module", "nodenext", "--moduleResolution", "nodenext"]],
  ["as a bundler resolves them", "prog.ts", ["--module", "esnext", "--moduleResolution", "bundler", "--target", "es2022"]],
];

for (const [what, file, options] of rows) {
  test(`tsc --strict finds the module's types ${what}`, () => {
    const dir = mkdtempSync(join(tmpdir(), "kestrel-types-"));
    try {
      for (const name of ["kestrel.mjs", "kestrel.d.mts"]) copyFileSync(join(webDir, name), join(dir, name));
      writeFileSync(join(dir, file), program);
      const r = spawnSync(process.execPath, [tsc, "--strict", "--noEmit", ...options, file], {
        cwd: dir,
        encoding: "utf8",
      });
      assert.equal(r.status, 0, r.stdout + r.stderr);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
