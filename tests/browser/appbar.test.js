"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Harness } = require("./harness");

const HOSTILE_IMG = "<img src=x onerror=\"window.injected=1\">";
const HOSTILE_STYLE = "</style><b id=\"injected\">bold</b>";

async function withBar(env, view, check) {
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY, env });
  try {
    const bar = await harness.engine.value({ op: "create", class: "Folionix.AppBar", args: [] });
    await harness.engine.value({ op: "call", object: bar.$obj, member: "initialize", args: [view] });
    await harness.settled();
    await check(harness, bar);
  } finally {
    await harness.close();
  }
  assert.deepEqual(harness.errors, []);
}

test("the app bar renders its buttons with the localized labels and opens", async () => {
  await withBar({}, "libraryView", async (harness, bar) => {
    const buttons = await harness.page.$$eval("#AppBar button.lmz-command", (all) =>
      all.map((b) => ({ id: b.id, label: b.querySelector(".lmz-label").textContent, display: b.style.display })));
    assert.equal(buttons.length, 16);
    const add = buttons.find((b) => b.id === "cmdAddBook");
    assert.deepEqual(add, { id: "cmdAddBook", label: "Add book", display: "" });
    assert.equal(buttons.find((b) => b.id === "cmdEditBook").display, "none");
    assert.equal(buttons.find((b) => b.id === "cmdAppSettings").label, "Settings");
    assert.equal(await harness.page.$eval("#AppBarOpener", (e) => e.className), "libraryView");

    await harness.engine.value({ op: "call", object: bar.$obj, member: "setCommandsEnabled", args: [false, ["cmdEditBook"]] });
    await harness.engine.value({ op: "call", object: bar.$obj, member: "show", args: [] });
    await harness.settled();
    const state = await harness.page.evaluate(() => ({
      top: document.getElementById("AppBar").style.top,
      eater: document.getElementById("ClickEater").style.display,
      edit: document.getElementById("cmdEditBook").style.display,
      disabled: document.getElementById("cmdEditBook").disabled,
    }));
    assert.deepEqual(state, { top: "auto", eater: "block", edit: "block", disabled: true });
    await harness.screenshot("appbar-library");
  });
});

test("labels holding markup create no element and show as text", async () => {
  const packageFolder = fs.mkdtempSync(path.join(os.tmpdir(), "folionix-package-"));
  try {
    const strings = path.join(packageFolder, "Strings", "en-US");
    fs.mkdirSync(strings, { recursive: true });
    fs.writeFileSync(path.join(strings, "Resources.txt"),
      `lib_btn_gotolibraryview=${HOSTILE_IMG}\nlib_btn_editbook=${HOSTILE_STYLE}\n`);
    await withBar({ FOLIONIX_PACKAGE_DIR: packageFolder }, "readingView", async (harness, bar) => {
      const result = await harness.page.evaluate(() => ({
        images: document.querySelectorAll("#AppBar img").length,
        bold: document.querySelectorAll("#injected").length,
        styles: document.querySelectorAll("#AppBar style").length,
        library: document.getElementById("cmdGotoLibraryViewLabel").textContent,
        edit: document.getElementById("cmdEditBookLabel").textContent,
        injected: window.injected === undefined ? null : window.injected,
      }));
      assert.deepEqual(result, { images: 0, bold: 0, styles: 0, library: HOSTILE_IMG, edit: HOSTILE_STYLE, injected: null });

      // Sent again on their own, the labels stay text.
      await harness.engine.value({ op: "call", object: bar.$obj, member: "setLabel", args: [] });
      await harness.settled();
      assert.equal(await harness.page.$$eval("#AppBar img", (all) => all.length), 0);
      assert.equal(await harness.page.$eval("#cmdGotoLibraryViewLabel", (e) => e.textContent), HOSTILE_IMG);
      await harness.screenshot("appbar-escaped-labels");
    });
  } finally {
    fs.rmSync(packageFolder, { recursive: true, force: true });
  }
});
