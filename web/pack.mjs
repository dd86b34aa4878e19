// Joins the emscripten loader, the compiled module and the JavaScript layer
// into the one-file module kestrel.mjs and the one-file page kestrel.html.
//
//   node pack.mjs PLAIN.js SIMD.js OUTDIR SOURCE_URL
//
// PLAIN.js and SIMD.js are the loaders of the two forms of the module, each
// with its .wasm beside it. Both forms have the same imports and exports,
// so one loader serves both; that is checked here.
import { readFileSync, writeFileSync, copyFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [plainPath, simdPath, outDir, sourceUrl] = process.argv.slice(2);
if (!sourceUrl) {
  console.error("usage: node pack.mjs PLAIN.js SIMD.js OUTDIR SOURCE_URL");
  process.exit(2);
}

// The loader without its CommonJS and AMD export lines (the module exports
// through its own layer) and with the name of its .wasm taken out.
function loaderOf(path) {
  let text = readFileSync(path, "utf8");
  const umd = text.indexOf("if (typeof exports === 'object' && typeof module === 'object')");
  if (umd >= 0) text = text.slice(0, umd);
  return text.split(basename(path, ".js") + ".wasm").join("kestrel.wasm");
}
const loader = loaderOf(plainPath);
if (loaderOf(simdPath) !== loader) throw new Error("the two forms of the module need different loaders");
const wasmOf = (path) => readFileSync(path.replace(/\.js$/, ".wasm")).toString("base64");
const wasm = `const kestrelWasmBase64 = { plain: "${wasmOf(plainPath)}", simd: "${wasmOf(simdPath)}" };`;
const api = readFileSync(join(here, "api.js"), "utf8");

const core = [loader.trim(), wasm, api.trim()].join("\n\n") + "\n";

writeFileSync(
  join(outDir, "kestrel.mjs"),
  "// kestrel: the HP 48 / HP 28 transfer file converter as a JavaScript module (see kestrel.d.ts).\n" +
    core +
    "\nexport { load };\n",
);
// The types under both names TypeScript looks for beside a module: its
// resolution for Node's modules takes kestrel.d.mts for kestrel.mjs.
copyFileSync(join(here, "kestrel.d.ts"), join(outDir, "kestrel.d.ts"));
copyFileSync(join(here, "kestrel.d.ts"), join(outDir, "kestrel.d.mts"));

// The page carries the same core twice over in one script element: run on
// the page itself and, as the element's text, started in a worker.
// The page says what it is: the licence's text and where the source is.
const escapeHtml = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const page = readFileSync(join(here, "page.html"), "utf8")
  .split("<!--KESTREL-LICENSE-->").join(escapeHtml(readFileSync(join(here, "..", "LICENSE"), "utf8").trim()))
  .split("<!--KESTREL-SOURCE-URL-->").join(escapeHtml(sourceUrl));
if (core.includes("</script")) throw new Error("the core holds a closing script tag");
const parts = page.split("<!--KESTREL-CORE-->");
if (parts.length !== 2) throw new Error("page.html lacks its one core marker");
writeFileSync(join(outDir, "kestrel.html"), parts[0] + core + parts[1]);
