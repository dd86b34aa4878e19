// kestrel.html in a headless chromium, opened from disk: a person's way
// through the page, the bytes it hands over, and not one request that
// leaves the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { accessSync, constants, readFileSync } from "node:fs";
import { delimiter, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { gzipSync } from "node:zlib";
import { examplesDir, runNative, webDir } from "./native.mjs";

const { chromium } = await import("playwright-core").catch((e) => {
  throw new Error(`playwright-core is missing (run npm ci in web/): ${e.message}`);
});

const pagePath = resolve(webDir, "kestrel.html");
const pageUrl = pathToFileURL(pagePath).href;
const square = new Uint8Array(readFileSync(join(examplesDir, "square.txt")));

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {}
  }
  throw new Error(`${name} is not on PATH`);
}

let browser;
let context;
const requests = [];
before(async () => {
  browser = await chromium.launch({
    executablePath: onPath("chromium"),
    headless: true,
    args: ["--disable-background-networking", "--disable-component-update", "--disable-domain-reliability",
           "--disable-sync", "--no-first-run", "--no-default-browser-check", "--disable-dev-shm-usage"],
  });
  context = await browser.newContext({ acceptDownloads: true });
  context.on("request", (r) => requests.push(r.url()));
});
after(async () => {
  await browser?.close();
  // The page itself, and the blob and data URLs it makes, are all it asks for.
  const away = requests.filter((u) => u !== pageUrl && !u.startsWith("blob:") && !u.startsWith("data:"));
  assert.deepEqual(away, [], "requests that left the page");
});

async function open(viewport, noWorkers) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  if (noWorkers) await page.addInitScript(() => delete window.Worker);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(pageUrl);
  return { page, errors };
}

// The files the page is given: a path, or a name and its bytes.
function give(page, file, mimeType = "application/octet-stream") {
  const what = typeof file === "string" ? file : { name: file.name, mimeType, buffer: file.buffer };
  return page.getByLabel("Files", { exact: true }).setInputFiles(what);
}

// A text's characters as bytes, each its own code below 256.
const bytes = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));

async function download(page, name) {
  const [d] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: `Download ${name}` }).click()]);
  assert.equal(d.suggestedFilename(), name);
  return new Uint8Array(readFileSync(await d.path()));
}

test("square.txt converted to mode 3 downloads the native program's bytes", async () => {
  const { page, errors } = await open();
  await give(page, join(examplesDir, "square.txt"));
  await page.getByLabel("Translation mode").selectOption("3");
  await page.getByRole("button", { name: "Convert" }).click();
  const got = await download(page, "square-mode3.txt");
  assert.deepEqual(got, runNative(["square.txt", "/T48:3"], { "square.txt": square }).files["square.txt"]);
  // The calculator's characters beside the escapes written.
  const result = page.locator("#results-list");
  await assert.doesNotReject(result.getByText("« → x").first().waitFor());
  await assert.doesNotReject(result.getByText("\\<< \\-> x").first().waitFor());
  assert.deepEqual(errors, []);
});

test("where no worker can start, the page runs the program itself", async () => {
  const { page, errors } = await open(null, true);
  await give(page, join(examplesDir, "square.txt"));
  await page.getByLabel("Translation mode").selectOption("1");
  await page.getByRole("button", { name: "Convert" }).click();
  const got = await download(page, "square-mode1.txt");
  assert.deepEqual(got, runNative(["square.txt", "/T48:1"], { "square.txt": square }).files["square.txt"]);
  assert.deepEqual(errors, []);
});

test("a message shows in German and in English", async () => {
  const { page } = await open();
  await give(page, { name: "bad.txt", buffer: Buffer.from("hello\r\n") }, "text/plain");
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("Fehler: Ungültiger Header !").waitFor();
  await page.getByText("The transfer header is not valid.").waitFor();
  assert.equal(await page.getByRole("link", { name: /^Download/ }).count(), 0);
});

test("an APP file lists its variables, each with extract and remove", async () => {
  const head = "// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n/InstallDir\r\n/AutoExec\r\n";
  const lib = Buffer.from(head + "//\r\n/Var A\r\n\\<< 1 \\>>\r\n//\r\n/Var B\r\n2\r\n", "latin1");
  const { page, errors } = await open();
  await give(page, { name: "lib.app", buffer: lib });
  await page.getByRole("button", { name: "Extract A from lib.app" }).first().click();
  const native = runNative(["lib.app", "A.txt", "/EPP3:A"], { "lib.app": new Uint8Array(lib) });
  assert.deepEqual(await download(page, "A-mode3.txt"), native.files["A.txt"]);
  await page.getByRole("button", { name: "Remove B from lib.app" }).first().click();
  const removed = runNative(["lib.app", "/APPDEL:B"], { "lib.app": new Uint8Array(lib) });
  assert.deepEqual(await download(page, "lib.app"), removed.files["lib.app"]);
  assert.equal(await page.getByRole("button", { name: "Remove B from lib.app" }).count(), 0);
  assert.deepEqual(errors, []);
});

test("names of the calculator's characters are shown as such and extracted and removed by their bytes", async () => {
  const lib = Buffer.from("//\r\n/Var \x8dX\r\n1\r\n//\r\n/Var \xe4\r\n2\r\n//\r\n/Var \xc3\xa4\r\n3\r\n", "latin1");
  const { page, errors } = await open();
  await give(page, { name: "lib.app", buffer: lib });
  await page.getByRole("button", { name: "Extract →X from lib.app" }).first().click();
  const native = runNative(["lib.app", "X.txt", bytes("/EPP3:\x8dX")], { "lib.app": new Uint8Array(lib) });
  assert.equal(native.exit, 0);
  assert.deepEqual(await download(page, "X-mode3.txt"), native.files["X.txt"]);
  await page.getByRole("button", { name: "Remove ä from lib.app" }).first().click();
  const removed = runNative(["lib.app", bytes("/APPDEL:\xe4")], { "lib.app": new Uint8Array(lib) });
  assert.deepEqual(await download(page, "lib.app"), removed.files["lib.app"]);
  await page.getByRole("heading", { name: "kestrel lib.app /APPDEL:ä" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Remove ä from lib.app" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Remove Ã¤ from lib.app" }).count() > 0, true);
  assert.deepEqual(errors, []);
});

test("a typed name is sent as the calculator's bytes, or refused when it has a character the calculator lacks", async () => {
  const lib = Buffer.from("//\r\n/Var \x8dX\r\n1\r\n", "latin1");
  const { page, errors } = await open();
  await give(page, { name: "lib.app", buffer: lib });
  // A message quotes the name as the calculator's characters.
  await page.getByLabel("Job").selectOption("app-remove");
  await page.getByLabel("Variable name").fill("→Y");
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("Fehler: APP-Variable →Y existiert nicht !").waitFor();
  await page.getByText("The APP variable →Y does not exist.").waitFor();

  await page.getByLabel("Variable name").fill("→😀");
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("The calculator has no character “😀”, so no variable can be named “→😀”.").waitFor();
  assert.equal(await page.getByRole("heading", { name: /^kestrel / }).count(), 0);

  await give(page, join(examplesDir, "square.txt"));
  await page.getByLabel("Job").selectOption("app-add");
  await page.getByLabel("APP file").fill("new.app");
  await page.getByLabel("Variable name").fill("ä");
  await page.getByRole("button", { name: "Convert" }).click();
  const added = runNative(["square.txt", "new.app", bytes("/APP:\xe4")], { "square.txt": square });
  assert.deepEqual(await download(page, "new.app"), added.files["new.app"]);
  await page.getByRole("button", { name: "Extract ä from new.app" }).first().waitFor();
  assert.deepEqual(errors, []);
});

test("a file added to a new APP file, and an HP 28 capture imported", async () => {
  const { page, errors } = await open();
  await give(page, join(examplesDir, "square.txt"));
  await page.getByLabel("Job").selectOption("app-add");
  await page.getByLabel("Variable name").fill("SQ");
  await page.getByRole("button", { name: "Convert" }).click();
  const app = runNative(["square.txt", "lib.app", "/APP:SQ"], { "square.txt": square });
  assert.deepEqual(await download(page, "lib.app"), app.files["lib.app"]);
  await page.getByRole("button", { name: "Extract SQ from lib.app" }).first().waitFor();

  const capture = Buffer.from('PROG\n\x80 "abc"\n', "latin1");
  await give(page, { name: "cap.bin", buffer: capture });
  await page.getByLabel("Job").selectOption("hp28");
  await page.getByLabel("Translation mode").selectOption("0");
  await page.getByRole("button", { name: "Convert" }).click();
  const imported = runNative(["cap.bin", "cap.txt", "/T28:0"], { "cap.bin": new Uint8Array(capture) });
  assert.deepEqual(await download(page, "cap-mode0.txt"), imported.files["cap.txt"]);
  assert.deepEqual(errors, []);
});

test("the keyboard alone runs a job, and every control has a name", async () => {
  const { page } = await open();
  await give(page, join(examplesDir, "square.txt"));
  await page.getByLabel("Job").focus();
  await page.keyboard.press("ArrowDown"); // to UTF-8
  let focused = "";
  for (let i = 0; i < 12 && focused !== "convert"; ++i) {
    await page.keyboard.press("Tab");
    focused = await page.evaluate(() => document.activeElement.id);
  }
  assert.equal(focused, "convert");
  await page.keyboard.press("Enter");
  const got = await download(page, "square-utf8.txt");
  assert.deepEqual(got, runNative(["square.txt", "/UTF8"], { "square.txt": square }).files["square.txt"]);
  await page.locator("#results-list").getByText("« → x").first().waitFor();
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("input, select, button, a")]
      .filter((e) => !e.labels?.length && !e.getAttribute("aria-label") && !e.textContent.trim())
      .map((e) => e.outerHTML));
  assert.deepEqual(unnamed, []);
});

test("the page fits a phone's width", async () => {
  const { page } = await open({ width: 360, height: 740 });
  await give(page, join(examplesDir, "square.txt"));
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByRole("link", { name: "Download square-mode3.txt" }).waitFor();
  assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 360);
});

test("a file of 1 MiB converts while the page keeps answering", async () => {
  const line = '\xab \x8d x "\xb2\r\n" SWAP \xbb @ note @\r\n';
  const big = Buffer.from("%%HP: T(1)A(D)F(.);\r\n" + line.repeat(Math.ceil((1 << 20) / line.length)), "latin1");
  const { page } = await open();
  await give(page, { name: "big.txt", buffer: big }, "text/plain");
  // Frames counted while the job runs: a page that froze draws none.
  await page.evaluate(() => {
    window.frames_ = 0;
    const tick = () => {
      window.frames_++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.getByRole("button", { name: "Convert" }).click();
  const got = await download(page, "big-mode3.txt");
  assert.deepEqual(got, runNative(["big.txt", "/T48:3"], { "big.txt": new Uint8Array(big) }).files["big.txt"]);
  assert.ok((await page.evaluate(() => window.frames_)) > 0);
});

test("the page is one file under 300 KiB gzipped", () => {
  const html = readFileSync(pagePath);
  assert.ok(gzipSync(html, { level: 9 }).length < 300 * 1024);
  // The one address in it is the source's, a link that is only followed when clicked.
  const rest = html.toString().replace(/<a id="source-link" href="https:[^"]*">[^<]*<\/a>/, "");
  assert.doesNotMatch(rest, /<script[^>]+src=|<link[^>]+href=|https?:\/\/(?!www\.w3\.org)/);
});

test("two files added to an APP file: both steps shown, one download of the final file", async () => {
  const area3 = new Uint8Array(readFileSync(join(examplesDir, "area3.txt")));
  const { page, errors } = await open();
  await page.getByLabel("Files", { exact: true }).setInputFiles([join(examplesDir, "square.txt"), join(examplesDir, "area3.txt")]);
  await page.getByLabel("Job").selectOption("app-add");
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("Add to an APP file: done.").waitFor();
  const steps = page.locator("#results-list article");
  assert.equal(await steps.count(), 2);
  assert.equal(await steps.nth(0).getByRole("link", { name: /^Download/ }).count(), 0);
  await steps.nth(0).getByText("A step: lib.app as the next run found it.").waitFor();
  assert.equal(await page.getByRole("link", { name: "Download lib.app" }).count(), 1);
  const first = runNative(["square.txt", "lib.app", "/APP"], { "square.txt": square });
  const both = runNative(["area3.txt", "lib.app", "/APP", "/MERGE"], { "area3.txt": area3, "lib.app": first.files["lib.app"] });
  assert.equal(first.files["lib.app"].length, 216);
  assert.deepEqual(await download(page, "lib.app"), both.files["lib.app"]);
  await page.getByText(/markov-mode3\.txt/).first().waitFor();
  assert.deepEqual(errors, []);
});

test("a UTF-8 text given to a conversion is offered From UTF-8, a capture the import, an APP file the extraction", async () => {
  const text = Buffer.from("%%HP: T(0)A(D)F(.);\r\n« → x 'x²' π »\r\n");
  const { page, errors } = await open();
  await give(page, { name: "prog-utf8.txt", buffer: text }, "text/plain");
  await page.getByLabel("Translation mode").selectOption("3");
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("prog-utf8.txt is UTF-8 text, as an editor writes it").waitFor();
  assert.equal(await page.getByRole("link", { name: /^Download/ }).count(), 0);
  assert.equal(await page.getByText("/FROMUTF8").count(), 0);
  await page.getByRole("button", { name: "Convert prog-utf8.txt from UTF-8 to mode 3" }).click();
  const native = runNative(["prog-utf8.txt", "out.txt", "/T48:3", "/FROMUTF8"], { "prog-utf8.txt": new Uint8Array(text) });
  assert.deepEqual(await download(page, "prog-mode3.txt"), native.files["out.txt"]);
  // Nor is it written as UTF-8 once more.
  await page.getByLabel("Job").selectOption("to-utf8");
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await page.getByText("prog-utf8.txt is UTF-8 text already").waitFor();
  assert.equal(await page.getByRole("link", { name: /^Download/ }).count(), 0);
  await page.getByLabel("Job").selectOption("convert");

  await give(page, join(examplesDir, "area.bin"));
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("this looks like an HP 28 capture").waitFor();
  await page.getByRole("button", { name: "Import area.bin as an HP 28 capture" }).click();
  assert.deepEqual(await download(page, "area-mode3.txt"), new Uint8Array(readFileSync(join(examplesDir, "area3.txt"))));

  const lib = Buffer.from("//\r\n/Var \x8dX\r\n1\r\n//\r\n/Var B\r\n2\r\n", "latin1");
  await give(page, { name: "mine.app", buffer: lib });
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("mine.app is an APP file: its variables are converted one at a time").waitFor();
  assert.equal(await page.getByText("Ungültiger Header").count(), 0);
  await page.getByRole("button", { name: "Extract from mine.app" }).click();
  await page.waitForFunction(() => document.getElementById("var-choice").options.length === 2);
  assert.equal(await page.getByLabel("Job").inputValue(), "app-extract");
  assert.deepEqual(await page.getByLabel("Variable to extract").locator("option").allTextContents(), ["→X", "B"]);
  assert.equal(await page.getByRole("button", { name: "Convert" }).isDisabled(), false);
  assert.deepEqual(errors, []);
});

test("Extract takes the picked APP file and a variable chosen from its list", async () => {
  const lib = Buffer.from("//\r\n/Var \x8dX\r\n1\r\n//\r\n/Var B\r\n\\<< 2 \\>>\r\n", "latin1");
  const { page, errors } = await open();
  await give(page, join(examplesDir, "square.txt"));
  await page.getByLabel("Job").selectOption("app-extract");
  await page.getByText("square.txt is no APP file: pick the APP file to extract from.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Convert" }).isDisabled(), true);
  await give(page, { name: "mine.app", buffer: lib });
  const choice = page.getByLabel("Variable to extract");
  await page.waitForFunction(() => document.getElementById("var-choice").options.length === 2);
  assert.deepEqual(await choice.locator("option").allTextContents(), ["→X", "B"]);
  assert.equal(await page.getByRole("button", { name: "Convert" }).isDisabled(), false);
  await choice.selectOption({ label: "→X" });
  await page.getByRole("button", { name: "Convert" }).click();
  const native = runNative(["mine.app", "X.txt", bytes("/EPP3:\x8dX")], { "mine.app": new Uint8Array(lib) });
  assert.equal(native.exit, 0);
  assert.deepEqual(await download(page, "X-mode3.txt"), native.files["X.txt"]);
  await page.getByRole("heading", { name: "kestrel mine.app X-mode3.txt /EPP3:→X" }).waitFor();
  assert.deepEqual(errors, []);
});

test("the page says what it is and which mode to take", async () => {
  const { page } = await open();
  const about = page.locator("#about");
  await about.getByText("1.10").waitFor();
  await about.getByText("free software under the MIT licence").waitFor();
  assert.match(await page.getByRole("link", { name: /^https:/ }).getAttribute("href"), /^https:\/\//);
  await about.getByText("for any transfer to a calculator over a serial line").waitFor();
  await about.getByText("to edit a program on a computer").waitFor();
  await page.getByText("The licence").click();
  await about.getByText("Permission is hereby granted").waitFor();
});
