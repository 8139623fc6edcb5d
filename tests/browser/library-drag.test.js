"use strict";

// Dragging in the library view: two tiles of one author's folder, selected
// and dragged onto another author's folder through the view's pointer
// members, are moved there by the command of the menu the drop shows; the
// card tree's undo puts them back.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Harness } = require("./harness");

const VIEW_RECT = [0, 0, 1366, 768];

function fictionBook(title, first, last) {
  return `<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>
<author><first-name>${first}</first-name><last-name>${last}</last-name></author>
<book-title>${title}</book-title><lang>en</lang></title-info></description>
<body><section><p>${title}.</p></section></body></FictionBook>`;
}

// Three small books, two by Ann Reed and one by Bob Stone, imported into a new data folder.
function makeLibrary() {
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), "folionix-library-drag-"));
  const books = [["North", "Ann", "Reed"], ["South", "Ann", "Reed"], ["West", "Bob", "Stone"]].map(([title, first, last]) => {
    const file = path.join(dataFolder, title + ".fb2");
    fs.writeFileSync(file, fictionBook(title, first, last));
    return file;
  });
  const imported = spawnSync(process.env.FOLIONIX_BINARY, ["import", "--data", dataFolder, ...books], { encoding: "utf8" });
  assert.equal(imported.status, 0, imported.stderr);
  for (const file of books) fs.rmSync(file);
  return dataFolder;
}

test("two tiles dragged onto a folder move there, and undo brings them back", async () => {
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY, dataFolder: makeLibrary() });
  try {
    const engine = harness.engine;
    const call = (ref, member, ...args) => engine.value({ op: "call", object: ref.$obj, member, args });
    const get = (ref, member) => engine.value({ op: "get", object: ref.$obj, member });

    const tree = await engine.value({ op: "create", class: "Folionix.CardTree", args: [] });
    await engine.completion({ op: "call", object: tree.$obj, member: "loadLibraryFiles", args: [] });
    await engine.completion({ op: "call", object: tree.$obj, member: "loadLibrary", args: [false] });
    await harness.page.addScriptTag({ path: path.join(__dirname, "library-view-page.js") });
    await engine.value({ op: "callStatic", class: "Folionix.FolderView", member: "resetRenderInterval", args: [] });
    const view = await engine.value({ op: "create", class: "Folionix.FolderView", args: [tree, 1366, 768] });
    await harness.page.evaluate((ref) => {
      window.libraryView.view = ref;
      window.menuItems = [];
      const original = window.applyCommand;
      window.applyCommand = (name, a) => {
        if (name === "clearMenu") window.menuItems = [];
        if (name === "addMenuItem") window.menuItems.push(a);
        return original(name, a);
      };
    }, view);

    // Each build reaches the page as one "updateFolderView".
    const rendered = async () => {
      const before = await harness.page.evaluate(() => window.libraryView.updates);
      await call(view, "render");
      for (let attempt = 0; attempt < 200; ++attempt) {
        await harness.settled();
        if (await harness.page.evaluate((n) => window.libraryView.updates > n, before)) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("the build never reached the page");
    };
    // The folders of the root by their labels, with the keys of the books the engine files there.
    const folders = async () => {
      const root = await call(tree, "getCurrentFolder");
      const count = await get(root, "childCount");
      const shown = {};
      for (let i = 0; i < count; ++i) {
        const node = await call(root, "getChild", i);
        const keys = [];
        for (let j = 0; j < await get(node, "childCount"); ++j) keys.push(await get(await call(node, "getChild", j), "cardId"));
        shown[await get(node, "displayName")] = { node, keys: keys.sort() };
      }
      return shown;
    };
    // The labels of the folder tiles on the page.
    const folderTiles = () => harness.page.evaluate(() =>
      [...document.querySelectorAll("#MainCanvas .treefolder-header")].map((e) => e.textContent).sort());
    // Folders by author, every book tile with its details.
    const path_ = await get(view, "path");
    await call(path_, "onSelectProperty", "A", 0);
    await engine.value({ op: "put", object: view.$obj, member: "showDetails", value: true });
    await rendered();
    const shown = await folders();
    const ann = Object.keys(shown).find((name) => name.includes("Reed"));
    const bob = Object.keys(shown).find((name) => name.includes("Stone"));
    assert.ok(ann && bob, JSON.stringify(Object.keys(shown)));
    assert.equal(shown[ann].keys.length, 2);
    assert.equal(shown[bob].keys.length, 1);
    assert.deepEqual(await folderTiles(), Object.keys(shown).sort());

    // Both of Ann's tiles selected by taps in the selection mode.
    await call(view, "enterSelectionMode");
    const north = await call(shown[ann].node, "getChild", 0);
    const south = await call(shown[ann].node, "getChild", 1);
    for (const node of [north, south]) {
      await call(view, "onPointerDown", 1, true, "treeitem", node, 400, 200);
      await call(view, "onPointerUp", 1, "treeitem", node, 400, 200, ...VIEW_RECT, 0);
    }
    assert.equal((await call(view, "getSelectedKeys")).length, 2);

    // Pulled across the scroll direction, then dragged onto Bob's folder and released there.
    await call(view, "onPointerDown", 1, true, "treeitem", north, 400, 200);
    await call(view, "onPointerMove", 1, north, 400, 250, ...VIEW_RECT);
    await call(view, "onPointerMove", 1, shown[bob].node, 700, 400, ...VIEW_RECT);
    await call(view, "onPointerUp", 1, "treefolder", shown[bob].node, 700, 400, ...VIEW_RECT, 0);
    await harness.settled();
    const items = await harness.page.evaluate(() => window.menuItems);
    const move = items.find((item) => item.method === "onMove");
    assert.ok(move, JSON.stringify(items.map((item) => item.method)));
    const menu = await harness.page.evaluate(() =>
      [...document.querySelectorAll("#ContextMenu .menu-item")].map((e) => e.textContent));
    assert.deepEqual(menu, ["Choose how to move selected books to this folder:", move.label,
      "Add author: Stone, Bob", "Cancel"]);
    assert.equal(move.label, "Change author: Reed, Ann \u279C Stone, Bob");
    await harness.screenshot("library-drag-menu");

    // The page calls the chosen member on the menu's owner, then the one of the closing menu.
    await engine.value({ op: "call", object: move.owner.$obj, member: "onMove",
      args: [move.argument1, move.argument2, move.argument3] });
    await engine.value({ op: "call", object: move.owner.$obj, member: "afterMoveOrCopy", args: [] });
    await rendered();
    const moved = await folders();
    assert.deepEqual(Object.keys(moved).filter((name) => name.includes("Reed")), []);
    assert.deepEqual(moved[bob].keys, [...shown[ann].keys, ...shown[bob].keys].sort());
    assert.deepEqual(await folderTiles(), Object.keys(moved).sort());
    await harness.screenshot("library-drag-moved");

    await call(tree, "undoRedo", false);
    await rendered();
    const restored = await folders();
    assert.deepEqual(restored[ann].keys, shown[ann].keys);
    assert.deepEqual(restored[bob].keys, shown[bob].keys);
    assert.deepEqual(await folderTiles(), Object.keys(restored).sort());
    assert.deepEqual(harness.errors, []);
  } finally {
    await harness.close();
  }
});
