"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { Harness } = require("./harness");

const TITLE = "<img src=x onerror=\"window.injected=1\"></style> Moby-Dick";

test("a dialog's button, labelled with its key's text, calls its engine member; the title in it stays text", async () => {
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BROWSER_HOST });
  try {
    await harness.engine.value({
      op: "callStatic", class: "Folionix.BrowserProbe", member: "showDialog",
      args: ["Delete {0}?", TITLE, "lib_btn_confirmDeletion", "BrowserProbe", "pressed", "3"],
    });
    await harness.settled();
    const dialog = await harness.page.evaluate(() => ({
      message: document.querySelector("#Dialog .dialog-message").textContent,
      buttons: [...document.querySelectorAll("#Dialog button")].map((b) => b.textContent),
      images: document.querySelectorAll("img").length,
    }));
    assert.deepEqual(dialog, { message: `Delete ${TITLE}?`, buttons: ["Remove", "Cancel"], images: 0 });
    await harness.screenshot("dialog");

    await harness.page.click("#Dialog .dialog-button");
    let pressed = [];
    for (let attempt = 0; attempt < 100 && pressed.length === 0; ++attempt) {
      pressed = await harness.engine.value({ op: "callStatic", class: "Folionix.BrowserProbe", member: "pressedArguments", args: [] });
      if (pressed.length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual(pressed, ["3"]);
    assert.equal(await harness.page.$$eval("#Dialog", (all) => all.length), 0);
    assert.equal(await harness.page.evaluate(() => window.injected === undefined), true);
  } finally {
    await harness.close();
  }
  assert.deepEqual(harness.errors, []);
});
