// The library view's side of the page for the browser checks: applies the
// operations of "updateFolderView" the way the app's page does, asking the
// engine's FolderView for the markup of each node, and turns a click on a
// tile into the view's pointer calls. Loaded into the fixture page by the
// checks that show the library (page.addScriptTag).
"use strict";

(() => {
  async function request(fields) {
    const answer = await window.folionixRequest(fields);
    if (answer.error) throw new Error(answer.error.kind + ": " + answer.error.message);
    return answer.ok;
  }
  const get = (ref, member) => request({ op: "get", object: ref.$obj, member });
  const call = (ref, member, ...args) => request({ op: "call", object: ref.$obj, member, args });

  const style = document.createElement("style");
  style.textContent = `
    #FolderView { position: relative; width: 1366px; height: 768px; overflow: auto; background: #334; }
    #MainCanvas { position: relative; height: 768px; min-width: 100%; background-repeat: repeat-x; background-size: auto 100%; }
    #MainCanvas .treeitem { position: absolute; box-sizing: border-box; background-size: cover; background-color: #ccc; }
    #MainCanvas .treefolder { position: absolute; border: 1px solid #aaa; }
    #MainCanvas .treefolder-canvas { position: relative; }
    #MainCanvas .book-information { position: absolute; inset: 0; overflow: hidden; font: 12px sans-serif; padding: 4px; }
    #MainCanvas .book-title { font-weight: bold; }
    .TreeView #MainCanvas .treeitem, .TreeView #MainCanvas .treefolder { position: relative; }`;
  document.head.appendChild(style);

  // What the checks read: the elements made per operation code and the
  // nodes behind the elements.
  window.libraryView = { view: null, nodes: new Map(), counts: {}, updates: 0 };

  const elementOf = (id) => document.getElementById(String(id));

  async function ensureBookElement(container, node, hidden, tree) {
    const view = window.libraryView.view;
    let number = await get(node, "shownMark");
    let element = number ? elementOf(number) : null;
    if (!element) {
      const html = mapAppAddresses(await call(view, "getBookItemHtml", node));
      number = await get(node, "shownMark");
      container.insertAdjacentHTML("beforeend", html);
      element = elementOf(number);
    } else if (!tree) {
      element.className = await call(view, "getSyncStateClass", node);
      element.style.cssText = mapAppAddresses(await call(view, "getBookTileStyle", node));
    }
    if (element) {
      element.style.display = hidden ? "none" : "";
      window.libraryView.nodes.set(String(number), node);
    }
  }

  window.applyFolderViewOperations = async (operations) => {
    const view = window.libraryView.view;
    if (!view) return;
    window.libraryView.updates += 1;
    const main = elementOf("MainCanvas");
    const containers = [main];
    const current = () => containers[containers.length - 1];
    for (const operation of operations) {
      const code = await get(operation, "operationCode");
      window.libraryView.counts[code] = (window.libraryView.counts[code] || 0) + 1;
      switch (code) {
        case 2: {
          const element = elementOf(await get(operation, "elementId"));
          if (element) element.remove();
          break;
        }
        case 6:
          main.style.width = (await get(operation, "size")) + "px";
          break;
        case 7: {
          const node = await get(operation, "node");
          const number = await get(node, "shownMark");
          // A folder drawn before keeps its element and the tiles in it: the
          // books that are up to date get no operation of their own.
          let folder = number ? elementOf(number) : null;
          if (!folder) {
            main.insertAdjacentHTML("beforeend", mapAppAddresses(await call(view, "getFolderHtml", node)));
            folder = elementOf(await get(node, "shownMark"));
          }
          containers.push(folder.querySelector(".treefolder-canvas") || folder);
          break;
        }
        case 8: {
          const node = await get(operation, "node");
          const folder = elementOf(await get(node, "shownMark"));
          if (folder) {
            folder.className = await get(operation, "cssClass");
            folder.style.cssText = mapAppAddresses((await get(operation, "positionStyle")) + " " + (await get(operation, "sizeStyle")));
          }
          containers.pop();
          break;
        }
        case 9:
          await ensureBookElement(current(), await get(operation, "node"), await get(operation, "hidden"), false);
          break;
        case 10: {
          const node = await get(operation, "node");
          const target = node ? elementOf(await get(node, "shownMark")) : main;
          if (target) {
            target.style.backgroundImage = mapAppAddresses(await get(operation, "canvasBackground"));
            target.style.height = (await get(operation, "canvasHeight")) + "px";
            if (!node) target.style.width = (await get(operation, "totalWidth")) + "px";
          }
          break;
        }
        case 101:
          main.replaceChildren();
          break;
        case 102: {
          const node = await get(operation, "node");
          current().insertAdjacentHTML("beforeend", mapAppAddresses(await call(view, "getFolderHtml", node)));
          const folder = elementOf(await get(node, "shownMark"));
          containers.push(folder ? folder.querySelector(".treefolder-canvas") || folder : current());
          break;
        }
        case 103:
          if (containers.length > 1) containers.pop();
          break;
        case 104:
          await ensureBookElement(current(), await get(operation, "node"), false, true);
          break;
        default:
          break;  // 3, 4, 5 and 105 only frame a build
      }
      await request({ op: "release", object: operation.$obj });
    }
  };

  // A tap on a tile: a press and a release at one place.
  document.addEventListener("click", async (event) => {
    const view = window.libraryView.view;
    const tile = event.target.closest(".treeitem, .treefolder");
    if (!view || !tile) return;
    const node = window.libraryView.nodes.get(tile.id);
    if (!node) return;
    const rect = elementOf("FolderView").getBoundingClientRect();
    const x = Math.round(event.clientX);
    const y = Math.round(event.clientY);
    await call(view, "onPointerDown", 1, true, event.target.className, node, x, y);
    await call(view, "onPointerUp", 1, event.target.className, node, x, y,
      Math.round(rect.left), Math.round(rect.top), Math.round(rect.right), Math.round(rect.bottom), 0);
  });
})();
