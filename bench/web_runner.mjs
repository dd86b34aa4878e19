// The module's side of bench/web: loads kestrel.mjs once (in the form with
// vectors, or with "plain" as the second argument the one without), then for every
// line "SOURCE TARGET WORDS..." on standard input runs those words on a
// directory holding SOURCE and answers with the CPU time of the run in
// microseconds (user and system, this process) and the SHA-256 of TARGET.
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { basename, resolve } from "node:path";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";

const { load } = await import(pathToFileURL(resolve(process.argv[2], "kestrel.mjs")).href);
const k = await load({ simd: process.argv[3] !== "plain" });
const sources = new Map();

for await (const line of createInterface({ input: process.stdin })) {
  const [source, target, ...words] = line.split(" ");
  if (!sources.has(source)) sources.set(source, new Uint8Array(readFileSync(source)));
  const name = basename(source);
  const before = process.cpuUsage();
  const r = k.run([name, target, ...words], { [name]: sources.get(source) });
  const used = process.cpuUsage(before);
  const out = r.files[target];
  const digest = out ? createHash("sha256").update(out).digest("hex") : "-";
  process.stdout.write(`${used.user + used.system} ${r.exit} ${digest}\n`);
}
