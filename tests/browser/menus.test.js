"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { Harness } = require("./harness");

// Menu.show's arguments: placement, alignment, width, height, the anchor's
// left, right, top and bottom, the window's width and height.
const SHOW = ["bottom", "right", 200, 300, 500, 540, 40, 80, 1280, 720];

test("a menu is wrapped, placed at its anchor and closed again", async () => {
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY });
  try {
    const menu = await harness.engine.value({ op: "create", class: "Folionix.Menu", args: ["ContextMenu"] });
    await harness.settled();
    const made = await harness.page.evaluate(() => {
      const e = document.getElementById("ContextMenu");
      return { display: e.style.display, menu: e.classList.contains("lmz-menu"), control: e.winControl };
    });
    assert.deepEqual(made, { display: "none", menu: true, control: menu });

    await harness.engine.value({ op: "call", object: menu.$obj, member: "show", args: SHOW });
    await harness.settled();
    // The page makes the panel visible; the engine places it.
    await harness.page.evaluate(() => { document.getElementById("ContextMenu").style.display = "block"; });
    const placed = await harness.page.evaluate(() => {
      const s = document.getElementById("ContextMenu").style;
      return { top: s.top, bottom: s.bottom, left: s.left, right: s.right,
        eater: document.getElementById("ClickEater").style.display };
    });
    assert.deepEqual(placed, { top: "80px", bottom: "auto", left: "340px", right: "auto", eater: "block" });
    await harness.screenshot("menu");

    await harness.engine.value({ op: "callStatic", class: "Folionix.Flyout", member: "hideAll", args: [] });
    await harness.settled();
    const closed = await harness.page.evaluate(() => ({
      display: document.getElementById("ContextMenu").style.display,
      eater: document.getElementById("ClickEater").style.display,
      last: window.commandLog[window.commandLog.length - 1],
    }));
    assert.deepEqual(closed, { display: "none", eater: "none", last: "restoreFocus" });
    assert.equal(await harness.engine.value({ op: "get", object: menu.$obj, member: "hidden" }), true);
  } finally {
    await harness.close();
  }
  assert.deepEqual(harness.errors, []);
});
