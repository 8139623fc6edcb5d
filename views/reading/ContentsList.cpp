/*
 * Turns a book's NCX table of contents into nested HTML div elements. A script call first resolves
 * the library folder, then GetContentsHtmlAsync moves to the pool, checks key and path and reads
 * the file, and ContentsHtml parses the text and lets AppendEntry recurse through the entries.
 * Without an NCX path the answer is empty and nothing is logged; exceptions caught on the way are
 * logged and answer an empty string too.
 */
#include "views/reading/ContentsList.h"

#include <stdexcept>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/SafePath.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/XmlDocument.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix::ContentsList {

namespace {

// A namespace is an identifier that is compared and not fetched. It is part of each element's
// name, so a navPoint outside this namespace is passed over.
constexpr std::string_view kNcxNamespace = "http://www.daisy.org/z3986/2005/ncx/";

XmlName Ncx(std::string_view localName) { return XmlName(kNcxNamespace, localName); }

// The title attribute is delimited by apostrophes.
std::string AttributeText(std::string_view text) {
    std::string escaped;
    // Apostrophes are replaced after XmlEscape; done before, the ampersand of "&#39;" would itself
    // be escaped and the title would show the code.
    for (char c : XmlEscape(text)) {
        if (c == '\'') escaped += "&#39;";
        else escaped += c;
    }
    return escaped;
}

// A label is text. Books imported before kept the title's markup in their
// labels (escaped, so it reads as text here): such a label shows its text.
std::string LabelText(const std::string& label) { return HoldsHtmlTag(label) ? TextOfHtml(label) : label; }

// Writes one entry and, by calling itself, all entries below it. A point without a source gets an
// empty title and one without a label an empty text, but it is still written, so its children keep
// their place.
void AppendEntry(const XmlElement& point, std::string& html) {
    html += "<div class='navpoint'><div class='navpoint-link' title='";
    if (const XmlElement* content = point.FindElement(Ncx("content")))
        if (const std::string* source = content->AttributeValue("src")) html += AttributeText(*source);
    html += "'>";
    // Markup is taken out before escaping, since afterwards no tag would be left to recognize.
    if (const XmlElement* label = point.FindElement(Ncx("navLabel")))
        if (const XmlElement* text = label->FindElement(Ncx("text"))) html += XmlEscape(LabelText(text->Value()));
    html += "</div>";
    // The sublist opens at the first navPoint child, so an entry without children gets no empty
    // div, and the flag makes the closing tag match.
    bool sublist = false;
    for (const XmlElement& child : point.Elements()) {
        if (child.Name() != Ncx("navPoint")) continue;
        if (!sublist) html += "<div class='navpoint-sublist'>";
        sublist = true;
        AppendEntry(child, html);
    }
    if (sublist) html += "</div>";
    html += "</div>";
}

}  // namespace

// A document without a root or navMap gives an empty string. Just the top-level points are walked
// here.
std::string ContentsHtml(std::string_view ncxText) {
    const XmlDocument document = XmlDocument::Load(ncxText);
    const XmlElement* root = document.Root();
    if (!root) return std::string();
    const XmlElement* map = root->FindElement(Ncx("navMap"));
    if (!map) return std::string();
    std::string html;
    for (const XmlElement& point : map->Elements())
        if (point.Name() == Ncx("navPoint")) AppendEntry(point, html);
    return html;
}

// The parameters are taken by value because they are used after the switch to the pool, when the
// caller's own may be gone.
Task<std::string> GetContentsHtmlAsync(StorageFolder libraryFolder, std::optional<std::string> bookKey,
                                       std::optional<std::string> ncxPath) {
    if (!ncxPath) co_return std::string();
    // A large book's contents file is read and parsed away from the caller's thread.
    co_await SwitchToPool();
    try {
        // Thrown inside the try, so a missing key is logged, unlike a missing path.
        if (!bookKey) throw std::invalid_argument("A book key is required");
        std::vector<std::string> key = SplitSafePath(*bookKey);
        // The key must be a single name: one that splits into two would point inside a package
        // instead of at it.
        if (key.size() != 1) throw std::invalid_argument("Not a package name: " + *bookKey);
        std::filesystem::path path = libraryFolder.Path() / key.front();
        for (const std::string& name : SplitSafePath(*ncxPath)) path /= name;
        const std::string text = FileSystem::ReadFile(path);
        co_return ContentsHtml(text);
    } catch (const std::exception&) {
        Analytics::LogError(ErrorCode);
    }
    // Reached after a caught exception; the successful way returns inside the try.
    co_return std::string();
}

}  // namespace Folionix::ContentsList

namespace Folionix {

namespace {

// The page names the library folder by its path below the app's local
// folder.
Task<std::string> ContentsHtmlForScript(std::string libraryFolder, std::optional<std::string> bookKey,
                                        std::optional<std::string> ncxPath) {
    // Tested before the folder, so a book without a contents file logs no error even if the folder
    // name is bad.
    if (!ncxPath) co_return std::string();
    std::filesystem::path folder = AppEnvironment::Current().LocalFolder();
    try {
        // Each name is appended only once SplitSafePath has accepted the whole text; a refusal
        // ends the call before any file is read.
        for (const std::string& name : SplitSafePath(libraryFolder)) folder /= name;
    } catch (const std::invalid_argument&) {
        Analytics::LogError(ContentsList::ErrorCode);
        co_return std::string();
    }
    co_return co_await ContentsList::GetContentsHtmlAsync(StorageFolder(folder), std::move(bookKey),
                                                          std::move(ncxPath));
}

[[maybe_unused]] const bool registered = RegisterScriptClass<void>("Ncx", [](ScriptClassBuilder<void>& c) {
    c.StaticMethod("getContentsHtmlAsync", &ContentsHtmlForScript);
});

}  // namespace

}  // namespace Folionix
