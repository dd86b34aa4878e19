// Joins the emscripten loader, the compiled module and the JavaScript layer
// into the one-file module kestrel.mjs and the one-file page kestrel.html.
//
//   node pack.mjs LOADER.js MODULE.wasm OUTDIR
import { readFileSync, writeFileSync, copyFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [loaderPath, wasmPath, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: node pack.mjs LOADER.js MODULE.wasm OUTDIR");
  process.exit(2);
}

// The loader ends with its CommonJS and AMD export lines; the module
// exports through its own layer.
let loader = readFileSync(loaderPath, "utf8");
const umd = loader.indexOf("if (typeof exports === 'object' && typeof module === 'object')");
if (umd >= 0) loader = loader.slice(0, umd);
const wasm = readFileSync(wasmPath).toString("base64");
const api = readFileSync(join(here, "api.js"), "utf8");

const core = [loader.trim(), `const kestrelWasmBase64 = "${wasm}";`, api.trim()].join("\n\n") + "\n";

writeFileSync(
  join(outDir, "kestrel.mjs"),
  "// kestrel: the HP 48 / HP 28 transfer file converter as a JavaScript module (see kestrel.d.ts).\n" +
    core +
    "\nexport { load };\n",
);
copyFileSync(join(here, "kestrel.d.ts"), join(outDir, "kestrel.d.ts"));

// The page carries the same core twice over in one script element: run on
// the page itself and, as the element's text, started in a worker.
const page = readFileSync(join(here, "page.html"), "utf8");
if (core.includes("</script")) throw new Error("the core holds a closing script tag");
const parts = page.split("<!--KESTREL-CORE-->");
if (parts.length !== 2) throw new Error("page.html lacks its one core marker");
writeFileSync(join(outDir, "kestrel.html"), parts[0] + core + parts[1]);
