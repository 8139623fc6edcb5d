"use strict";

// The catalog view in the fixture page over `folionix serve`: a feed from a
// loopback catalog is shown, a navigation entry leads to the next feed, an
// EPUB button adds the book to the library, whose view then shows its tile,
// markup in a feed's titles and content creates no element, every picture
// of the feeds, the list of catalogs and the source editor loads, and the
// editor's checks and the list's removal question are in words.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const path = require("node:path");
const zlib = require("node:zlib");
const { Harness, expectPicturesLoad } = require("./harness");

const HOSTILE_TITLE = "<img src=x onerror=\"window.injected=1\">Trap & <b>bold</b>";

// A ZIP of stored entries: enough for a small EPUB.
function crc32(buffer) {
  let crc = ~0;
  for (const byte of buffer) {
    crc ^= byte;
    for (let k = 0; k < 8; ++k) crc = (crc >>> 1) ^ (0xEDB88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}
function storedZip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of files) {
    const nameBytes = Buffer.from(name);
    const data = Buffer.from(text);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16); central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28); central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(files.length, 8); end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}
function sampleEpub(title) {
  return storedZip([
    ["mimetype", "application/epub+zip"],
    ["META-INF/container.xml", `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`],
    ["OEBPS/content.opf", `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>${title}</dc:title><dc:identifier id="id">urn:catalog:${title}</dc:identifier><dc:language>en</dc:language></metadata><manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest><spine toc="ncx"><itemref idref="c1"/></spine></package>`],
    ["OEBPS/toc.ncx", `<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>${title}</text></docTitle><navMap><navPoint id="n1" playOrder="1"><navLabel><text>One</text></navLabel><content src="c1.xhtml"/></navPoint></navMap></ncx>`],
    ["OEBPS/c1.xhtml", `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title></head><body><h1>${title}</h1><p>Call me Ishmael.</p></body></html>`],
  ]);
}

function escapeXml(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}
const FEEDS = {
  "/books.xml": `<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <id>urn:catalog:books</id><title>New books</title>
  <entry><title>Sea stories</title><id>urn:catalog:sea</id>
    <link rel="subsection" href="/sea.xml" type="application/atom+xml;profile=opds-catalog"/></entry>
  <entry><title>Moby-Dick</title><id>urn:catalog:moby</id><author><name>Herman Melville</name></author>
    <content type="text">The whale.</content>
    <link rel="http://opds-spec.org/acquisition/open-access" href="/books/moby.epub" type="application/epub+zip"/></entry>
  <entry><title>${escapeXml(HOSTILE_TITLE)}</title><id>urn:catalog:trap</id>
    <summary>${escapeXml("<script>window.injected=2</script>")}</summary>
    <content type="html">${escapeXml("<p onclick=\"window.injected=3\">Text <b>kept</b><script>window.injected=4</script><img src=x onerror=\"window.injected=5\"><iframe src=\"javascript:window.injected=6\"></iframe></p>")}</content>
    <link rel="http://opds-spec.org/acquisition" href="/books/trap.epub" type="application/epub+zip"/></entry>
</feed>`,
  "/sea.xml": `<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><id>urn:catalog:sea-list</id><title>Sea stories</title>
  <link rel="next" href="/sea.xml?page=2" type="application/atom+xml;profile=opds-catalog"/>
  <entry><title>Back to the catalog</title><id>urn:catalog:back</id><link href="/books.xml" type="application/atom+xml"/></entry>
</feed>`,
};

function startCatalog() {
  const server = http.createServer((request, response) => {
    const path = request.url.split("?")[0];
    if (FEEDS[path]) {
      response.writeHead(200, { "Content-Type": "application/atom+xml;profile=opds-catalog" });
      response.end(FEEDS[path]);
    } else if (path === "/books/moby.epub") {
      response.writeHead(200, { "Content-Type": "application/epub+zip", "Content-Disposition": "attachment; filename=\"moby.epub\"" });
      response.end(sampleEpub("Moby-Dick"));
    } else {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("missing");
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function until(what, probe) {
  for (let attempt = 0; attempt < 500; ++attempt) {
    const value = await probe();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error("timed out waiting for " + what);
}

test("the catalog view browses a loopback catalog and adds its EPUB to the library", async () => {
  const catalog = await startCatalog();
  const base = `http://127.0.0.1:${catalog.address().port}`;
  const harness = await Harness.start({ binary: process.env.FOLIONIX_BINARY });
  const engine = harness.engine;
  try {
    // The catalog page's elements, and its script: tiles and buttons call
    // the view with the feed on screen; a navigation is remembered for the
    // test, which loads the next page as the app's navigator would.
    await harness.page.evaluate(() => {
      document.getElementById("MainCanvas").insertAdjacentHTML("beforeend",
        "<div id=\"opdsview\"><h1 id=\"pagetitle\"></h1><div id=\"feedentrylist\" tabindex=\"0\"></div>" +
        "<div id=\"feedentrydetail\"></div></div>");
      window.navigations = [];
      const apply = window.applyCommand;
      window.applyCommand = (name, a) => {
        apply(name, a);
        if (name === "navigate") window.navigations.push(a);
      };
      document.getElementById("feedentrylist").addEventListener("click", (event) => {
        const tile = event.target.closest(".feedentry");
        if (tile) Folionix.OpdsView.openEntry(window.currentFeed, tile.id);
      });
      document.getElementById("feedentrydetail").addEventListener("click", (event) => {
        const button = event.target.closest("button");
        if (button && button.id) {
          Folionix.OpdsView.entryCommand(window.currentFeed, button.id, button.getAttribute("entryIndex"),
            button.getAttribute("linkIndex"));
        }
      });
    });

    const tree = await engine.value({ op: "create", class: "Folionix.CardTree", args: [] });
    await engine.completion({ op: "call", object: tree.$obj, member: "loadLibraryFiles", args: [] });
    await engine.completion({ op: "call", object: tree.$obj, member: "loadLibrary", args: [false] });
    const cardsBefore = await engine.value({ op: "call", object: tree.$obj, member: "getCardCount", args: [] });

    const show = async (address) => {
      const feed = await engine.completion({ op: "callStatic", class: "Folionix.OpdsFeed", member: "loadAsync", args: [null, address] });
      await harness.page.evaluate((f) => { window.currentFeed = f; }, feed);
      await engine.value({ op: "callStatic", class: "Folionix.OpdsView", member: "showFeed", args: [null, feed, null, null, tree] });
      await harness.settled();
    };

    await show(base + "/books.xml");
    const shown = await harness.page.evaluate(() => ({
      title: document.getElementById("pagetitle").textContent,
      tiles: [...document.querySelectorAll("#feedentrylist .feedentry-title")].map((e) => e.textContent),
      images: document.querySelectorAll("#feedentrylist img").length,
      kept: [...document.querySelectorAll("#feedentrylist .feedentry-description *")].map((e) => e.tagName + ":" + e.attributes.length),
      scripts: document.querySelectorAll("#opdsview script, #opdsview iframe").length,
      detail: getComputedStyle(document.getElementById("feedentrydetail")).display,
      acquisition: document.getElementById("opdsview").classList.contains("aquisitionfeed"),
    }));
    assert.deepEqual(shown, {
      title: "New books",
      tiles: ["Sea stories", "Moby-Dick", HOSTILE_TITLE],
      images: 3,
      kept: ["P:0", "B:0"],
      scripts: 0,
      detail: "block",
      acquisition: true,
    });

    // The hostile entry's detail pane: its title and summary stay text.
    await harness.page.click("#opdsentry2");
    await until("the detail pane", () => harness.page.$("#feedentrydetail .feedentrydetail-title"));
    await harness.settled();
    const trap = await harness.page.evaluate(() => ({
      title: document.querySelector("#feedentrydetail .feedentrydetail-title").textContent,
      summary: document.querySelectorAll("#feedentrydetail .feedentrydetail-content")[1].textContent,
      images: document.querySelectorAll("#feedentrydetail img").length,
      scripts: document.querySelectorAll("#opdsview script, #opdsview iframe").length,
    }));
    assert.deepEqual(trap, {
      title: HOSTILE_TITLE,
      summary: "<script>window.injected=2</script>",
      images: 1,
      scripts: 0,
    });
    await harness.screenshot("catalog-books");
    // Entries without a picture of their own show the catalogs' default.
    await expectPicturesLoad(harness, "#opdsview", 4);

    // A navigation entry leads to the next feed.
    await harness.page.click("#opdsentry0");
    const navigation = await until("the navigation", () => harness.page.evaluate(() => window.navigations[0]));
    assert.equal(navigation.page, "/views/opdsView/opdsView.html");
    assert.equal(navigation.state, `{ "feedUrl": "${base}/sea.xml" }`);
    await show(JSON.parse(navigation.state).feedUrl);
    assert.equal(await harness.page.textContent("#pagetitle"), "Sea stories");
    assert.equal(await harness.page.evaluate(() => document.getElementById("feedentrylist").classList.contains("horizontalgrid")), true);
    // The next-page entry has the package's arrow picture.
    const seaPictures = await harness.page.evaluate(() =>
      [...document.querySelectorAll("#feedentrylist img")].map((img) => img.getAttribute("src").replace(/^.*\/images\//, "images/")));
    assert.deepEqual(seaPictures, ["images/catalogs/Books.jpg", "images/catalogs/buttonNextSiblingFeed.png"]);
    await expectPicturesLoad(harness, "#feedentrylist", 2);

    // The list of catalogs shows each built-in catalog's logo.
    await show("lmr://opdssourcesregistry/");
    const logos = await harness.page.evaluate(() => document.querySelectorAll("#feedentrylist img").length);
    assert.ok(logos >= 10, `only ${logos} catalogs in the list`);
    await expectPicturesLoad(harness, "#feedentrylist", logos);
    await harness.screenshot("catalog-list");

    // The page that edits the list shows every catalog's logo, and asks in
    // words before it removes one.
    await harness.page.evaluate(() =>
      document.getElementById("MainCanvas").insertAdjacentHTML("beforeend", "<div id=\"cataloglist\"></div>"));
    await engine.value({ op: "callStatic", class: "Folionix.OpdsRegistryView", member: "showRegistry", args: [] });
    await harness.settled();
    const sources = await harness.page.evaluate(() => document.querySelectorAll("#cataloglist .cataloginfo").length);
    assert.equal(sources, logos);
    await expectPicturesLoad(harness, "#cataloglist", sources);
    await engine.value({ op: "callStatic", class: "Folionix.OpdsRegistryView", member: "selectCatalog", args: ["catalog0"] });
    await engine.value({ op: "callStatic", class: "Folionix.OpdsRegistryView", member: "deleteOpdsSource", args: [] });
    await until("the removal question", async () => {
      await harness.settled();
      return harness.page.$("#Dialog");
    });
    const firstTitle = await harness.page.textContent("#catalog0");
    const question = await harness.page.evaluate(() => ({
      message: document.querySelector("#Dialog .dialog-message").textContent,
      buttons: [...document.querySelectorAll("#Dialog button")].map((b) => b.textContent),
    }));
    assert.match(question.message, /^Remove the catalog ".+" from your list\?$/);
    assert.ok(firstTitle.includes(question.message.match(/"(.+)"/)[1]));
    assert.deepEqual(question.buttons, ["Remove", "Cancel"]);
    await harness.page.evaluate(() => {
      document.getElementById("Messages").replaceChildren();
      document.getElementById("cataloglist").remove();
    });

    // The source editor: an address that answers no feed, then the catalog's
    // own; each check ends in a message in words, and the logo loads.
    await harness.page.evaluate(() => {
      document.getElementById("MainCanvas").insertAdjacentHTML("beforeend",
        "<div id=\"opdssourceview\"><input id=\"sourceurl\"><input id=\"sourcetitle\">" +
        "<input id=\"sourcedescription\"><img id=\"sourcelogo\" alt=\"\"></div>");
    });
    const editor = await engine.value({ op: "create", class: "Folionix.OpdsSourceView", args: [0, true] });
    const check = async (address) => {
      await harness.page.evaluate(() => document.getElementById("Messages").replaceChildren());
      await engine.value({ op: "call", object: editor.$obj, member: "setHref", args: [address] });
      await engine.value({ op: "call", object: editor.$obj, member: "validateHref", args: [] });
      await until("the check's message", async () => {
        await harness.settled();
        return harness.page.$("#Dialog");
      });
      return harness.page.evaluate(() => ({
        message: document.querySelector("#Dialog .dialog-message").textContent,
        buttons: [...document.querySelectorAll("#Dialog button")].map((b) => b.textContent),
      }));
    };
    assert.deepEqual(await check(base + "/missing.xml"), {
      message: "No catalog answered at this address. Check the address and try again.", buttons: ["OK"] });
    assert.deepEqual(await check(base + "/books.xml"), {
      message: "The catalog answered at this address.", buttons: ["Save and return", "Continue editing"] });
    assert.equal(await harness.page.inputValue("#sourcetitle"), "New books");
    await expectPicturesLoad(harness, "#opdssourceview", 1);
    await harness.screenshot("catalog-source-editor");
    await harness.page.evaluate(() => document.getElementById("opdssourceview").remove());

    // Back in the book feed, the EPUB button adds the book.
    await show(base + "/books.xml");
    await harness.page.click("#opdsentry1");
    await until("the load button", () => harness.page.$("#loadepub"));
    await harness.page.click("#loadepub");
    await until("the book in the library", async () =>
      (await engine.value({ op: "call", object: tree.$obj, member: "getCardCount", args: [] })) === cardsBefore + 1);
    await until("the loaded state", async () => {
      await harness.settled();
      return (await harness.page.textContent("#stateepub")) === "Read";
    });
    assert.equal(await harness.page.evaluate(() => document.getElementById("loadepub").disabled), true);
    await harness.screenshot("catalog-loaded");

    // The library view, shown next, has the added book among its tiles.
    await harness.page.addScriptTag({ path: path.join(__dirname, "library-view-page.js") });
    const view = await engine.value({ op: "create", class: "Folionix.FolderView", args: [tree, 1366, 768] });
    await harness.page.evaluate((ref) => { window.libraryView.view = ref; }, view);
    await engine.value({ op: "call", object: view.$obj, member: "render", args: [] });
    const titles = await until("the added book's tile", async () => {
      await harness.settled();
      const shownTitles = await harness.page.evaluate(() =>
        [...document.querySelectorAll("#MainCanvas .treeitem .book-title")].map((e) => e.textContent));
      return shownTitles.includes("Moby-Dick") && shownTitles;
    });
    assert.equal(titles.filter((title) => title === "Moby-Dick").length, 1);
    await harness.screenshot("catalog-library-view");

    assert.equal(await harness.page.evaluate(() => window.injected === undefined), true);
  } finally {
    await harness.close();
    catalog.close();
  }
  assert.deepEqual(harness.errors, []);
});
