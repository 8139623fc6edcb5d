// The page side of the browser checks: carries out the engine's page
// commands on this document, and calls back into the engine through
// window.folionixRequest (a function the test exposes), the way the app's
// page calls its script-visible classes.
"use strict";

// An engine object or class as the page's script sees it: any member is a
// function that sends one call request and answers its result.
function engineProxy(target) {
  return new Proxy({}, {
    get(_, member) {
      if (member === "then") return undefined;
      return async (...args) => {
        const request = target.object !== undefined
          ? { op: "call", object: target.object, member, args }
          : { op: "callStatic", class: target.className, member, args };
        const answer = await window.folionixRequest(request);
        if (answer.error) throw new Error(answer.error.kind + ": " + answer.error.message);
        return answer.ok;
      };
    },
  });
}

// Folionix.X.member(...) calls the static member of the engine class X.
window.Folionix = new Proxy({}, {
  get(_, className) { return engineProxy({ className: "Folionix." + String(className) }); },
});

// Objects of the page that dialog buttons may name in place of an engine class.
window.pageObjects = {};

// The app's addresses as a page on Linux maps them: "ms-appx-web:///X" and
// "ms-appx:///X" name X in the package folder, "ms-appdata:///local/X" X in
// the local folder (the host's --data DIR). window.appFolders holds the two
// folders as file: addresses ending in "/" (the harness sets it). An address
// with a "." or ".." segment, or an escaped "/" or "\\", would leave its
// folder and names nothing, as in the engine.
const APP_ADDRESS = /\b(ms-appx-web|ms-appx|ms-appdata):\/\/\/([^"'()\s<>]*)/gi;

function appAddressToFile(scheme, path) {
  const folders = window.appFolders;
  if (!folders) return null;
  let folder = null;
  let rest = path;
  if (scheme.toLowerCase() === "ms-appdata") {
    if (!rest.toLowerCase().startsWith("local/")) return null;
    folder = folders.local;
    rest = rest.slice("local/".length);
  } else {
    folder = folders.package;
  }
  const pathPart = rest.split(/[?#]/)[0];
  if (/%(2f|5c|00)/i.test(pathPart)) return null;
  let segments;
  try {
    segments = pathPart.split("/").map(decodeURIComponent);
  } catch (error) {
    return null;
  }
  if (segments.some((segment) => segment === "." || segment === "..")) return null;
  return folder + rest;
}

// The text (HTML, a style, an attribute value) with every app address the
// page can map replaced by its file; the others stay as they are.
function mapAppAddresses(text) {
  if (typeof text !== "string") return text;
  return text.replace(APP_ADDRESS, (whole, scheme, path) => appAddressToFile(scheme, path) || whole);
}

function element(id) {
  if (id === "body") return document.body;
  return document.getElementById(id);
}

// Shows a message with its {0} filled, as text: the values come from books,
// feeds and the user.
function messageText(message, argument) {
  return String(message).replace("{0}", argument);
}

// A message or button label as the page shows it: the engine passes a
// resource key or a text, and the page shows the key's text where the app's
// resources have one, else what it was given.
let resourceLoader = null;
async function pageText(keyOrText) {
  if (!keyOrText) return keyOrText;
  if (!resourceLoader) {
    const answer = await window.folionixRequest({ op: "get", class: "Folionix.Localization", member: "resourceLoader" });
    if (answer.error) throw new Error(answer.error.kind + ": " + answer.error.message);
    resourceLoader = answer.ok;
  }
  const answer = await window.folionixRequest({ op: "call", object: resourceLoader.$obj, member: "getString", args: [String(keyOrText)] });
  return (answer.ok) || keyOrText;
}

async function showDialog(a) {
  const box = document.createElement("div");
  box.id = "Dialog";
  const text = document.createElement("p");
  text.className = "dialog-message";
  text.textContent = messageText(await pageText(a.message), a.argument);
  box.appendChild(text);
  const close = () => box.remove();
  for (const n of [1, 2, 3]) {
    const label = a["button" + n + "Label"];
    if (!label) continue;
    const button = document.createElement("button");
    button.className = "dialog-button";
    button.dataset.button = String(n);
    button.textContent = await pageText(label);
    const className = a["button" + n + "Class"];
    const method = a["button" + n + "Method"];
    const argument = a["button" + n + "Argument"];
    button.addEventListener("click", async () => {
      close();
      if (!className || !method) return;
      const target = window.pageObjects[className] || window.Folionix[className];
      await target[method](argument);
    });
    box.appendChild(button);
  }
  if (a.showCancel) {
    const cancel = document.createElement("button");
    cancel.className = "dialog-cancel";
    cancel.textContent = await pageText("btn_cancel");
    cancel.addEventListener("click", close);
    box.appendChild(cancel);
  }
  element("Messages").appendChild(box);
}

window.commandLog = [];

// Carries out one page command; a is the argument's fields (null for the
// commands without one).
function applyCommand(name, a) {
  window.commandLog.push(name);
  const el = a && a.elementId !== undefined ? element(a.elementId) : null;
  switch (name) {
    case "insertAdjacentHtml":
      if (el) el.innerHTML = mapAppAddresses(a.html);
      break;
    case "addClass":
      if (el) for (const c of a.className.split(/\s+/).filter(Boolean)) el.classList.add(c);
      break;
    case "removeClass":
      if (el) for (const c of a.className.split(/\s+/).filter(Boolean)) el.classList.remove(c);
      break;
    case "replaceClass":
      if (el) {
        for (const c of a.oldClasses.split(/\s+/).filter(Boolean)) el.classList.remove(c);
        for (const c of a.newClasses.split(/\s+/).filter(Boolean)) el.classList.add(c);
      }
      break;
    case "setStyleProperty":
      if (el) {
        if (a.value === "") el.style.removeProperty(a.property);
        else el.style.setProperty(a.property, mapAppAddresses(a.value));
      }
      break;
    case "setAttribute":
      if (el) el.setAttribute(a.attribute, mapAppAddresses(a.value));
      break;
    case "removeAttribute":
      if (el) el.removeAttribute(a.attribute);
      break;
    case "setValue":
      if (el) el.value = a.value;
      break;
    case "focus":
      if (el) el.focus();
      break;
    case "scrollIntoView":
      if (el) el.scrollIntoView({ block: a.alignment === "start" ? "start" : "nearest" });
      break;
    case "setScroll":
      if (el) { if (a.horizontal) el.scrollLeft = a.position; else el.scrollTop = a.position; }
      break;
    case "scrollFolderView":
      if (el) { if (a.horizontal) el.scrollLeft += a.delta; else el.scrollTop += a.delta; }
      break;
    case "setWinControl":
      if (el) el.winControl = a.control;
      break;
    case "showOkMessage":
      return showDialog({ message: a.message, argument: a.argument, button1Label: "OK" });
    case "showDialog":
      return showDialog(a);
    case "clearMenu":
      element("ContextMenu").replaceChildren();
      break;
    case "addMenuItem": {
      const item = document.createElement("button");
      item.className = "menu-item";
      item.textContent = a.label;
      item.disabled = a.disabled;
      element("ContextMenu").appendChild(item);
      break;
    }
    case "updateFolderView":
      // The library view's page side (library-view-page.js) when a check loads it.
      if (window.applyFolderViewOperations) return window.applyFolderViewOperations(a.operations);
      break;
    default:
      // The other commands change nothing this fixture shows.
      break;
  }
}
