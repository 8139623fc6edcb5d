// Drives the engine's script host and a page in Debian's chromium for the
// browser checks: starts `folionix serve` on a temporary data folder,
// forwards every page command it raises to the fixture page (in the order
// raised), and lets the page call back into the engine through the same
// process.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const url = require("node:url");

// The fields the page reads of each command's argument object.
const FIELDS = {
  addMenuItem: ["owner", "method", "label", "selected", "disabled", "argument1", "argument2", "argument3", "argument4"],
  showMenu: ["owner", "method", "anchorId", "alignment", "placement"],
  shiftSelectedElement: ["elementNumber", "horizontal", "shift"],
  fixElementPosition: ["elementId"],
  dragElement: ["elementNumber", "x", "y", "zIndex"],
  scrollFolderView: ["elementId", "horizontal", "delta"],
  setScroll: ["elementId", "horizontal", "position"],
  clearDraggingPosition: ["node"],
  removeBooksFromDevice: ["keys"],
  deleteItems: ["keys"],
  clearFolderPath: ["typeName", "folderPath", "root"],
  addFolderPathElement: ["typeName", "node", "propertyKey", "value", "cssClass", "text"],
  setWinControl: ["elementId", "control"],
  insertAdjacentHtml: ["elementId", "position", "html"],
  addClass: ["elementId", "className"],
  removeClass: ["elementId", "className"],
  replaceClass: ["elementId", "oldClasses", "newClasses"],
  setStyleProperty: ["elementId", "property", "value"],
  setValue: ["elementId", "value"],
  setAttribute: ["elementId", "attribute", "value"],
  removeAttribute: ["elementId", "attribute"],
  focus: ["elementId"],
  scrollIntoView: ["elementId", "alignment"],
  processAll: ["elementId"],
  navigate: ["page", "state", "option"],
  showOkMessage: ["message", "argument", "reserved1", "reserved2"],
  showDialog: ["message", "argument", "showCancel",
    "button1Label", "button1Class", "button1Method", "button1Argument",
    "button2Label", "button2Class", "button2Method", "button2Argument",
    "button3Label", "button3Class", "button3Method", "button3Argument"],
  showCloudDialogIfInLibraryView: ["bookCount"],
};
const COMMANDS = [
  "updateFolderView", "clearMenu", "addMenuItem", "showMenu", "shiftSelectedElement", "fixElementPosition",
  "dragElement", "scrollFolderView", "setScroll", "selectionChanged", "clearDraggingPosition",
  "removeBooksFromDevice", "deleteItems", "clearFolderPath", "addFolderPathElement", "completeFolderPath",
  "setWinControl", "insertAdjacentHtml", "addClass", "removeClass", "replaceClass", "setStyleProperty", "setValue",
  "setAttribute", "removeAttribute", "restoreFocus", "focus", "scrollIntoView", "processAll", "activateAppBar",
  "updateAppBar", "navigate", "showOkMessage", "showDialog", "showCloudDialogIfInLibraryView", "activateView",
  "deactivateView",
];

// The page commands that reached the page, for the checks.
class Engine {
  // dataFolder: a data folder made beforehand (removed on close), else a new empty one.
  constructor(binary, env, dataFolder) {
    this.dataFolder = dataFolder || fs.mkdtempSync(path.join(os.tmpdir(), "folionix-browser-"));
    this.process = spawn(binary, ["serve", "--data", this.dataFolder], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, ...env },
    });
    this.nextId = 1;
    this.replies = new Map();
    this.completions = new Map();
    this.onEvent = () => {};
    this.exited = new Promise((resolve) => this.process.on("exit", resolve));
    readline.createInterface({ input: this.process.stdout }).on("line", (line) => this.receive(JSON.parse(line)));
  }

  receive(message) {
    if (message.event !== undefined) {
      this.onEvent(message);
    } else if (message.completed !== undefined && this.completions.has(message.completed)) {
      const resolve = this.completions.get(message.completed);
      this.completions.delete(message.completed);
      resolve(message);
    } else if (message.id !== undefined && this.replies.has(message.id)) {
      const resolve = this.replies.get(message.id);
      this.replies.delete(message.id);
      resolve(message);
    }
  }

  // One request; answers its reply ({ok} or {error}).
  request(fields) {
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.replies.set(id, resolve));
    this.process.stdin.write(JSON.stringify({ id, ...fields }) + "\n");
    return reply;
  }

  // The reply's value; an error reply throws.
  async value(fields) {
    const reply = await this.request(fields);
    if (reply.error) throw new Error(`${reply.error.kind}: ${reply.error.message}`);
    return reply.ok;
  }

  // The result of a member that answers an operation, once it completed; an
  // error reply or completion throws.
  async completion(fields) {
    const id = this.nextId;
    const completed = new Promise((resolve) => this.completions.set(id, resolve));
    const reply = await this.request(fields);
    if (reply.error) throw new Error(`${reply.error.kind}: ${reply.error.message}`);
    if (!reply.ok || reply.ok.$async === undefined) {
      this.completions.delete(id);
      return reply.ok;
    }
    const message = await completed;
    if (message.error) throw new Error(`${message.error.kind}: ${message.error.message}`);
    return message.ok;
  }

  async close() {
    this.process.stdin.end();
    await this.exited;
    fs.rmSync(this.dataFolder, { recursive: true, force: true });
  }
}

// The chromium of the system: Debian's, on PATH.
function findChromium() {
  for (const folder of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(folder, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}

// A folder as a file: address ending in "/".
function folderAddress(folder) {
  return url.pathToFileURL(path.resolve(folder)).href.replace(/\/?$/, "/");
}

class Harness {
  // options.binary: the host to start; options.env: its environment;
  // options.dataFolder: the data folder to serve (a new empty one when absent);
  // options.packageFolder: the package folder the page maps "ms-appx:" and
  // "ms-appx-web:" addresses to ($FOLIONIX_PACKAGE_DIR when absent).
  static async start(options) {
    const { chromium } = require("playwright-core");
    const harness = new Harness();
    harness.userData = fs.mkdtempSync(path.join(os.tmpdir(), "folionix-chromium-"));
    harness.context = await chromium.launchPersistentContext(harness.userData, {
      executablePath: findChromium(),
      // Playwright adds --no-sandbox itself when it runs as root.
      chromiumSandbox: process.getuid && process.getuid() !== 0,
      args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
    });
    harness.page = harness.context.pages()[0] || await harness.context.newPage();
    harness.engine = new Engine(options.binary, options.env || {}, options.dataFolder);
    harness.chain = Promise.resolve();
    harness.errors = [];
    harness.page.on("pageerror", (error) => harness.errors.push(error));
    // Every request the page made that did not load, as "address: reason".
    harness.failedRequests = [];
    harness.page.on("requestfailed", (request) =>
      harness.failedRequests.push(`${request.url()}: ${request.failure() ? request.failure().errorText : "failed"}`));
    // The folders the page maps the app's addresses to (fixture.js):
    // the package folder of the build, the host's data folder as local folder.
    const folders = {
      package: folderAddress(options.packageFolder || process.env.FOLIONIX_PACKAGE_DIR ||
        path.join(__dirname, "..", "..", "build", "release", "package")),
      local: folderAddress(harness.engine.dataFolder),
    };
    await harness.page.addInitScript((f) => { window.appFolders = f; }, folders);
    await harness.page.exposeFunction("folionixRequest", (request) => harness.engine.request(request));
    await harness.page.goto("file://" + path.join(__dirname, "fixture.html"));
    harness.engine.onEvent = (event) => {
      harness.chain = harness.chain.then(() => harness.forward(event));
    };
    for (const command of COMMANDS) {
      await harness.engine.value({ op: "subscribe", class: "Folionix.Html", event: command });
    }
    return harness;
  }

  // Reads the fields of the command's argument, lets go of the argument
  // object and carries the command out on the page.
  async forward(event) {
    let fields = null;
    const argument = event.arg;
    if (argument && argument.$obj !== undefined) {
      fields = {};
      for (const name of FIELDS[event.event] || []) {
        fields[name] = await this.engine.value({ op: "get", object: argument.$obj, member: name });
      }
      await this.engine.value({ op: "release", object: argument.$obj });
    } else if (Array.isArray(argument)) {
      fields = { operations: argument };
    }
    await this.page.evaluate(([name, a]) => applyCommand(name, a), [event.event, fields]);
  }

  // Waits until every command raised so far reached the page.
  async settled() {
    let seen;
    do {
      seen = this.chain;
      await seen;
    } while (seen !== this.chain);
  }

  // Loads every picture under the root element: each <img> and each CSS
  // background image of the root and its descendants. Answers { checked,
  // broken }: the count of pictures looked at and the ones that did not load
  // or have no width, as "address (element)".
  async brokenImages(rootSelector) {
    return this.page.evaluate(async (selector) => {
      const root = document.querySelector(selector);
      if (!root) return { checked: 0, broken: [`${selector}: no such element`] };
      const pictures = [];
      for (const img of root.querySelectorAll("img")) {
        pictures.push({ address: img.getAttribute("src") || "", element: img, img });
      }
      for (const el of [root, ...root.querySelectorAll("*")]) {
        const background = getComputedStyle(el).backgroundImage;
        for (const match of background.matchAll(/url\("?([^")]*)"?\)/g)) pictures.push({ address: match[1], element: el });
      }
      const describe = (el) => el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") +
        (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : "");
      const broken = [];
      await Promise.all(pictures.map(async (picture) => {
        let width = 0;
        if (picture.img) {
          try { await picture.img.decode(); } catch (error) { /* answered by the width */ }
          width = picture.img.complete ? picture.img.naturalWidth : 0;
        } else {
          const probe = new Image();
          probe.src = picture.address;
          try { await probe.decode(); width = probe.naturalWidth; } catch (error) { width = 0; }
        }
        if (!(width > 0)) broken.push(`${picture.address} (${describe(picture.element)})`);
      }));
      return { checked: pictures.length, broken: broken.sort() };
    }, rootSelector);
  }

  async screenshot(name) {
    const folder = process.env.FOLIONIX_SCREENSHOT_DIR || os.tmpdir();
    fs.mkdirSync(folder, { recursive: true });
    await this.page.screenshot({ path: path.join(folder, name + ".png"), fullPage: true });
  }

  async close() {
    await this.settled().catch(() => {});
    await this.engine.close();
    await this.context.close();
    fs.rmSync(this.userData, { recursive: true, force: true });
  }
}

// Every picture under the root loads, at least the count given, and no
// request of the page failed.
async function expectPicturesLoad(harness, root, atLeast) {
  const pictures = await harness.brokenImages(root);
  assert.deepEqual(pictures.broken, []);
  assert.ok(pictures.checked >= atLeast, `${pictures.checked} pictures under ${root}, expected ${atLeast}`);
  assert.deepEqual(harness.failedRequests, []);
}

module.exports = { Harness, findChromium, expectPicturesLoad };
