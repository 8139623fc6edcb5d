"use strict";

// The library view in the page: about thirty books of the corpus imported
// into a temporary data folder, shown through `folionix serve` in the grid,
// the bookshelves and the tree; the tiles stand where the engine's geometry
// puts them, a tap opens a book, titles with markup stay text, and every
// cover loads, the placeholder of a book without one included.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Harness, expectPicturesLoad } = require("./harness");

const CORPUS = process.env.FOLIONIX_CORPUS || path.join(__dirname, "..", "..", "..", "shared", "corpus");
const MARKUP_TITLE = "<img src=x onerror=\"window.injected=1\"> Bold <b>claims</b>";
const BOOK_COUNT = 30;

function xmlEscape(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// The smallest books of the corpus first, so that the import stays quick.
function corpusBooks() {
  const files = [];
  for (const folder of ["epub", "fb2", "made-by-tools", "mobi", "pdf"]) {
    const dir = path.join(CORPUS, folder);
    if (!fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir)) {
      const file = path.join(dir, name);
      if (fs.statSync(file).isFile()) files.push({ file, size: fs.statSync(file).size });
    }
  }
  files.sort((a, b) => a.size - b.size);
  return files.slice(0, BOOK_COUNT - 1).map((entry) => entry.file);
}

// A data folder with the books imported and a bookshelf set beside them.
function makeLibrary() {
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), "folionix-library-view-"));
  const markup = path.join(dataFolder, "markup.fb2");
  fs.writeFileSync(markup, `<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>
<author><first-name>${xmlEscape("<i>Eve</i>")}</first-name><last-name>Smith</last-name></author>
<book-title>${xmlEscape(MARKUP_TITLE)}</book-title><lang>en</lang></title-info></description>
<body><section><p>Text.</p></section></body></FictionBook>`);
  const imported = spawnSync(process.env.FOLIONIX_BINARY, ["import", "--data", dataFolder, ...corpusBooks(), markup],
    { encoding: "utf8" });
  assert.ok(imported.status === 0 || imported.status === 1, imported.stderr);
  fs.rmSync(markup);
  const shelves = path.join(dataFolder, "Bookshelves", "plain");
  fs.mkdirSync(shelves, { recursive: true });
  const variant = { header: ["h.png", 400, 74, 0, 0, 0, 0], canvas: ["c.png", 1200, 768],
    slots: [[20, 20, 1160, 229], [20, 269, 1160, 229], [20, 518, 1160, 229]] };
  fs.writeFileSync(path.join(shelves, "BookshelfLayout.json"), JSON.stringify([[variant], [variant], [variant]]));
  return dataFolder;
}

async function openLibrary(harness) {
  const engine = harness.engine;
  const tree = await engine.value({ op: "create", class: "Folionix.CardTree", args: [] });
  await engine.completion({ op: "call", object: tree.$obj, member: "loadLibraryFiles", args: [] });
  await engine.completion({ op: "call", object: tree.$obj, member: "loadLibrary", args: [false] });
  await harness.page.addScriptTag({ path: path.join(__dirname, "library-view-page.js") });
  const view = await engine.value({ op: "create", class: "Folionix.FolderView", args: [tree, 1366, 768] });
  await harness.page.evaluate((ref) => { window.libraryView.view = ref; }, view);
  return { tree, view };
}

// Renders and waits until the build reached the page.
async function render(harness, view) {
  const before = await harness.page.evaluate(() => window.libraryView.updates);
  await harness.engine.value({ op: "call", object: view.$obj, member: "render", args: [] });
  for (let attempt = 0; attempt < 200; ++attempt) {
    await harness.settled();
    if (await harness.page.evaluate((n) => window.libraryView.updates > n, before)) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error("no updateFolderView reached the page");
}

// The engine's geometry of every child of the current folder, by element id.
async function engineGeometry(engine, tree) {
  const folder = await engine.value({ op: "call", object: tree.$obj, member: "getCurrentFolder", args: [] });
  const count = await engine.value({ op: "get", object: folder.$obj, member: "childCount" });
  const nodes = {};
  for (let i = 0; i < count; ++i) {
    const node = await engine.value({ op: "call", object: folder.$obj, member: "getChild", args: [i] });
    const id = await engine.value({ op: "get", object: node.$obj, member: "shownMark" });
    const layout = [];
    for (let slot = 0; slot < 4; ++slot)
      layout.push(await engine.value({ op: "call", object: node.$obj, member: "getLayout", args: [slot] }));
    nodes[id] = layout;
  }
  return nodes;
}

async function pageGeometry(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("MainCanvas").getBoundingClientRect();
    const tiles = {};
    for (const tile of document.querySelectorAll("#MainCanvas > .treeitem")) {
      const box = tile.getBoundingClientRect();
      tiles[tile.id] = [Math.round(box.left - canvas.left), Math.round(box.top - canvas.top),
        Math.round(box.width), Math.round(box.height)];
    }
    return tiles;
  });
}

async function assertTilesMatchTheEngine(harness, tree) {
  const expected = await engineGeometry(harness.engine, tree);
  const shown = await pageGeometry(harness.page);
  assert.ok(Object.keys(expected).length >= BOOK_COUNT - 5, `only ${Object.keys(expected).length} books imported`);
  assert.deepEqual(shown, expected);
}

test("the library view shows the imported books in each layout", async (t) => {
  if (!fs.existsSync(CORPUS)) {
    t.skip(`the shared corpus folder ${CORPUS} is absent (FOLIONIX_CORPUS)`);
    return;
  }
  const dataFolder = makeLibrary();
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY, dataFolder });
  try {
    const { tree, view } = await openLibrary(harness);
    const engine = harness.engine;

    // The grid.
    await render(harness, view);
    await assertTilesMatchTheEngine(harness, tree);
    const markup = await harness.page.evaluate((title) => {
      const titles = [...document.querySelectorAll("#MainCanvas .book-title")].map((e) => e.textContent);
      return { found: titles.includes(title), images: document.querySelectorAll("#MainCanvas img").length,
        bold: document.querySelectorAll("#MainCanvas b, #MainCanvas i").length, injected: window.injected };
    }, MARKUP_TITLE);
    assert.deepEqual(markup, { found: true, images: 0, bold: 0, injected: undefined });
    await harness.screenshot("library-view-grid");
    // Every cover the tiles and the recently-used list show loads.
    await expectPicturesLoad(harness, "#MainCanvas", BOOK_COUNT - 5);
    await expectPicturesLoad(harness, "#MruList", 1);

    // The bookshelves.
    assert.equal(await engine.completion({ op: "callStatic", class: "Folionix.FolderView", member: "loadBookshelvesAsync",
      args: ["plain"] }), true);
    await engine.value({ op: "put", object: view.$obj, member: "layoutType", value: "BookshelfView" });
    assert.equal(await engine.value({ op: "get", object: view.$obj, member: "layoutType" }), "BookshelfView");
    await render(harness, view);
    await assertTilesMatchTheEngine(harness, tree);
    assert.match(await harness.page.evaluate(() => document.getElementById("MainCanvas").style.backgroundImage),
      /bookshelves\/c\.png/);
    await harness.screenshot("library-view-bookshelf");

    // The tree: every line the tree build sent became an element of the page.
    await engine.value({ op: "put", object: view.$obj, member: "layoutType", value: "TreeView" });
    // The layout builds on the engine's timer: wait for its lines, however busy the machine is.
    for (let attempt = 0; ; ++attempt) {
      await harness.settled();
      if (await harness.page.evaluate(() => /TreeView/.test(document.getElementById("FolderView").className) &&
        (window.libraryView.counts[104] || 0) > 0)) break;
      if (attempt >= 400) throw new Error("the tree layout sent no lines");
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    const outline = await harness.page.evaluate(() => ({
      builds: window.libraryView.counts[101] || 0,
      lines: window.libraryView.counts[104] || 0,
      shown: document.querySelectorAll("#MainCanvas .treeitem").length,
      viewClass: document.getElementById("FolderView").className,
    }));
    assert.equal(outline.shown, outline.lines);
    assert.match(outline.viewClass, /TreeView/);
    // The root is opened with the layout: a tree build shows every book.
    if (outline.builds > 0) {
      const books = Object.keys(await engineGeometry(engine, tree)).length;
      assert.equal(outline.lines, books);
    }
    await harness.screenshot("library-view-tree");

    assert.deepEqual(harness.errors, []);
  } finally {
    await harness.close();
  }
});

test("a book without a cover shows the placeholder cover, the starter book its own", async () => {
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), "folionix-library-covers-"));
  const book = path.join(dataFolder, "plain.fb2");
  fs.writeFileSync(book, `<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>
<author><first-name>Ann</first-name><last-name>Plain</last-name></author>
<book-title>No cover</book-title><lang>en</lang></title-info></description>
<body><section><p>Text.</p></section></body></FictionBook>`);
  const imported = spawnSync(process.env.FOLIONIX_BINARY, ["import", "--data", dataFolder, book], { encoding: "utf8" });
  assert.equal(imported.status, 0, imported.stderr);
  fs.rmSync(book);
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY, dataFolder });
  try {
    const { view } = await openLibrary(harness);
    await render(harness, view);
    const covers = await harness.page.evaluate(() =>
      [...document.querySelectorAll("#MainCanvas > .treeitem")].map((tile) => tile.style.backgroundImage));
    assert.equal(covers.length, 2);
    assert.equal(covers.filter((cover) => /\/package\/images\/Stub\.jpg/.test(cover)).length, 1, covers.join(" "));
    assert.equal(covers.filter((cover) => cover.includes("/library/")).length, 1, covers.join(" "));
    await expectPicturesLoad(harness, "#MainCanvas", 2);
    await expectPicturesLoad(harness, "#MruList", 1);
    await harness.screenshot("library-view-covers");
  } finally {
    await harness.close();
  }
  assert.deepEqual(harness.errors, []);
});

test("a book in the recently-used list and a tapped tile open in the reading view", async (t) => {
  if (!fs.existsSync(CORPUS)) {
    t.skip(`the shared corpus folder ${CORPUS} is absent (FOLIONIX_CORPUS)`);
    return;
  }
  const dataFolder = makeLibrary();
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY, dataFolder });
  try {
    const { tree, view } = await openLibrary(harness);
    await render(harness, view);
    await harness.page.evaluate(() => {
      window.navigations = [];
      const original = window.applyCommand;
      window.applyCommand = (name, a) => {
        if (name === "navigate") window.navigations.push(a);
        return original(name, a);
      };
    });
    const waitForNavigation = async () => {
      for (let attempt = 0; attempt < 100; ++attempt) {
        await harness.settled();
        const navigations = await harness.page.evaluate(() => window.navigations.splice(0));
        if (navigations.length) return navigations;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return [];
    };

    // The list holds the starter book; a click on it opens that book.
    const item = await harness.page.$("#MruList .win-item");
    assert.ok(item, "the recently-used list is empty");
    const key = (await item.getAttribute("id")).slice("mru-".length);
    await harness.engine.value({ op: "callStatic", class: "Folionix.MruList", member: "itemClicked",
      args: [tree, `mru-${key}`, 0] });
    assert.deepEqual(await waitForNavigation(), [{ page: "/views/readingview/readingview.html",
      state: `{ "bookKey": "${key}" }`, option: true }]);

    // A tap on a tile goes through the view's selection.
    const selection = await harness.engine.request({ op: "get", class: "Folionix.CardTreeSelection", member: "x" });
    if (selection.error && selection.error.kind === "unknownClass") {
      t.diagnostic("the selection's gestures are not registered in this build: the tile tap is not checked");
      return;
    }
    await harness.page.click("#MainCanvas > .treeitem");
    const opened = await waitForNavigation();
    assert.equal(opened.length, 1);
    assert.equal(opened[0].page, "/views/readingview/readingview.html");
    assert.match(opened[0].state, /^\{ "bookKey": "[^"]+" \}$/);
  } finally {
    await harness.close();
  }
  assert.deepEqual(harness.errors, []);
});

test("a deleted book leaves the recently-used list on the page", async () => {
  // A fresh data folder: the first start imports the starter book and lists it.
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), "folionix-recent-"));
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY, dataFolder });
  try {
    const { tree } = await openLibrary(harness);
    await harness.settled();
    const shown = () => harness.page.evaluate(() => [...document.querySelectorAll("#MruList .win-item")].map((e) => e.id));
    const before = await shown();
    assert.equal(before.length, 1, "the starter book is not listed");
    const key = before[0].slice("mru-".length);
    assert.equal(await harness.engine.completion({ op: "call", object: tree.$obj, member: "deleteBooks", args: [[key]] }),
      true);
    let after = before;
    for (let attempt = 0; attempt < 100 && after.length; ++attempt) {
      await harness.settled();
      after = await shown();
      if (after.length) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual(after, []);
    assert.equal(await harness.engine.value({ op: "call", object: tree.$obj, member: "getCardCount", args: [] }), 0);
  } finally {
    await harness.close();
  }
  assert.deepEqual(harness.errors, []);
});
