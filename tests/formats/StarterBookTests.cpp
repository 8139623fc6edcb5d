/*
 * Checks the packed starter book as a finished EPUB archive. SetUp reads every entry into memory
 * through libzip, and the tests then work on those copies alone. One test looks at the raw bytes
 * and the order of entries, one compares the package's manifest with the archive in both
 * directions, and one follows the links between documents. Load parses entries on request, while
 * FolderOf and Normalize turn relative references into entry names.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <map>
#include <set>

#include "foundation/XmlHelpers.h"
#include "platform/AppUri.h"
#include "platform/XmlDocument.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

constexpr std::string_view kStarterBook = "ms-appx:///BeginnersBook/en-US/BeginnersBook.epub";

// The packed starter book, every entry read into memory.
class StarterBookTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on a fully read
    // archive.
    void SetUp() override {
        std::optional<std::filesystem::path> path = AppUri::ToPath(kStarterBook);
        ASSERT_TRUE(path);
        bytes = Testing::ReadFileBytes(*path);
        int error = 0;
        // ZIP_CHECKCONS has libzip run stricter consistency checks and refuse to open an archive
        // that fails them.
        zip_t* archive = zip_open(path->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        ASSERT_NE(archive, nullptr) << "not a ZIP archive: " << error;
        zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
            // The names and methods share one index and keep the archive's order, which the
            // entries map loses by sorting. The name is copied because stat.name points into
            // memory of the archive, which is closed below.
            names.push_back(stat.name);
            methods.push_back(stat.comp_method);
            zip_file_t* file = zip_fopen_index(archive, i, 0);
            ASSERT_NE(file, nullptr);
            std::string content(stat.size, '\0');
            // zip_fread returns the number of bytes read or -1, so a short read fails as well as
            // an error.
            ASSERT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
            zip_fclose(file);
            entries[stat.name] = std::move(content);
        }
        zip_close(archive);
    }

    // Gives the root element of an entry, parsed into the documents map. The map keeps the first
    // document stored under a name and does not move its elements, so references and pointers
    // taken from it hold until the fixture goes. It throws on a missing entry because ASSERT
    // macros need a function that returns void.
    const XmlElement& Load(const std::string& name) {
        auto entry = entries.find(name);
        EXPECT_NE(entry, entries.end()) << name;
        if (entry == entries.end()) throw std::runtime_error("no entry " + name);
        auto [loaded, added] = documents.emplace(name, XmlDocument::Load(entry->second));
        return *loaded->second.Root();
    }

    Testing::TestEnvironment env;  // the build's package folder
    std::string bytes;
    std::vector<std::string> names;
    std::vector<uint16_t> methods;
    std::map<std::string, std::string> entries;
    std::map<std::string, XmlDocument> documents;
};

// Visits the element itself first and then its children in document order, depth first.
void Walk(const XmlElement& element, const std::function<void(const XmlElement&)>& visit) {
    visit(element);
    for (const XmlElement& child : element.Elements()) Walk(child, visit);
}

// Keeps the trailing slash so that a relative reference can be appended directly:
// "EPUB/package.opf" gives "EPUB/", and a name without a folder gives an empty string.
std::string FolderOf(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// "text/../styles/a.css" as "styles/a.css".
std::string Normalize(const std::string& path) {
    // For "EPUB/text/../styles/a.css" the parts grow to EPUB, text; ".." removes text; then styles
    // and a.css follow. Empty and "." parts are dropped, and a ".." with nothing left to remove is
    // ignored.
    std::vector<std::string> parts;
    size_t start = 0;
    // When no slash is left, end becomes the size and start the size plus one, which ends the
    // loop. A path ending in a slash takes one more round with an empty part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

TEST_F(StarterBookTest, StartsWithTheStoredMimetype) {
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "mimetype");
    EXPECT_EQ(methods.front(), ZIP_CM_STORE);
    EXPECT_EQ(entries["mimetype"], "application/epub+zip");
    // Readers recognise the format by these bytes at the start of the file:
    // the first local header, its name and the content, no extra field between.
    ASSERT_GE(bytes.size(), 58u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    // The fixed part of a local header takes 30 bytes, then come the 8 bytes of the name and the
    // 20 of the content. An extra field would push the content back and break the match.
    EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");
    for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(methods[i], ZIP_CM_DEFLATE) << names[i];
    for (const std::string& name : names) EXPECT_EQ(name.find("src/"), std::string::npos) << name;
}

TEST_F(StarterBookTest, PackageListsTitleCoverAndEveryFile) {
    const XmlElement& container = Load("META-INF/container.xml");
    const XmlElement* rootfile = nullptr;
    Walk(container, [&](const XmlElement& e) { if (e.LocalName() == "rootfile") rootfile = &e; });
    ASSERT_NE(rootfile, nullptr);
    std::string opfName = XmlHelpers::GetAttributeValue(*rootfile, "full-path");
    EXPECT_EQ(opfName, "EPUB/package.opf");

    const XmlElement& package = Load(opfName);
    std::map<std::string, std::string> metadata;
    std::string coverMeta;
    std::map<std::string, const XmlElement*> items;
    // One walk gathers everything needed from the package. A repeated element or id overwrites the
    // earlier value, and the item pointers refer to the document that Load keeps.
    Walk(package, [&](const XmlElement& e) {
        if (e.NamespaceUri() == "http://purl.org/dc/elements/1.1/") metadata[e.LocalName()] = e.Value();
        if (e.LocalName() == "meta" && XmlHelpers::GetAttributeValue(e, "name") == "cover")
            coverMeta = XmlHelpers::GetAttributeValue(e, "content");
        if (e.LocalName() == "item") items[XmlHelpers::GetAttributeValue(e, "id")] = &e;
    });
    EXPECT_EQ(metadata["title"], "Getting started with Folionix");
    EXPECT_EQ(metadata["language"], "en");
    EXPECT_EQ(metadata["creator"], "Folionix");

    // The cover meta holds an item id, not a path. Stopping here matters because items[] would add
    // a null pointer for an unknown id, and the next line dereferences it.
    ASSERT_TRUE(items.count(coverMeta)) << coverMeta;
    const XmlElement& cover = *items[coverMeta];
    EXPECT_EQ(XmlHelpers::GetAttributeValue(cover, "properties"), "cover-image");
    std::string coverBytes = entries[Normalize(FolderOf(opfName) + XmlHelpers::GetAttributeValue(cover, "href"))];
    EXPECT_EQ(coverBytes.substr(0, 8), "\x89PNG\r\n\x1A\n");

    // These three entries are packed but are not looked for among the manifest items, so they are
    // put in by hand before the comparison.
    std::set<std::string> listed = {"mimetype", "META-INF/container.xml", opfName};
    bool hasNav = false, hasNcx = false;
    for (const auto& [id, item] : items) {
        std::string name = Normalize(FolderOf(opfName) + XmlHelpers::GetAttributeValue(*item, "href"));
        EXPECT_TRUE(entries.count(name)) << "listed but not packed: " << name;
        listed.insert(name);
        hasNav |= XmlHelpers::GetAttributeValue(*item, "properties") == "nav";
        hasNcx |= XmlHelpers::GetAttributeValue(*item, "media-type") == "application/x-dtbncx+xml";
    }
    EXPECT_TRUE(hasNav);
    EXPECT_TRUE(hasNcx);
    for (const std::string& name : names) EXPECT_TRUE(listed.count(name)) << "packed but not listed: " << name;
}

TEST_F(StarterBookTest, EveryLinkReachesItsTarget) {
    // Ids and links of all documents are collected before any link is checked, since a link may
    // lead to a document visited later.
    std::map<std::string, std::set<std::string>> ids;
    std::vector<std::pair<std::string, std::string>> links;  // (document, target)
    for (const auto& [name, content] : entries) {
        if (!name.ends_with(".xhtml") && !name.ends_with(".ncx")) continue;
        Walk(Load(name), [&](const XmlElement& e) {
            if (std::string id = XmlHelpers::GetAttributeValue(e, "id"); !id.empty()) ids[name].insert(id);
            // Chapters link through the href of an a element, the NCX through the src of a content
            // element.
            std::string target = e.LocalName() == "a"         ? XmlHelpers::GetAttributeValue(e, "href")
                                 : e.LocalName() == "content" ? XmlHelpers::GetAttributeValue(e, "src")
                                                              : std::string();
            if (!target.empty()) links.emplace_back(name, target);
        });
    }
    size_t inDocument = 0, toOtherDocuments = 0;
    for (const auto& [document, target] : links) {
        size_t hash = target.find('#');
        // Without a '#', hash is npos and substr returns the whole target. A target such as "#n1"
        // leaves file empty and so refers to its own document.
        std::string file = target.substr(0, hash);
        std::string resolved = file.empty() ? document : Normalize(FolderOf(document) + file);
        // Each collected link has to name a packed entry, so a web address in a chapter would fail
        // here too.
        ASSERT_TRUE(entries.count(resolved)) << document << " -> " << target;
        if (hash != std::string::npos) {
            EXPECT_TRUE(ids[resolved].count(target.substr(hash + 1))) << document << " -> " << target;
        }
        (file.empty() ? inDocument : toOtherDocuments) += 1;
    }
    // Both counts must be above zero, or the loop could pass without having checked that kind of
    // link.
    EXPECT_GT(inDocument, 0u) << "a note link within a chapter";
    EXPECT_GT(toOtherDocuments, 0u);
}

}  // namespace
}  // namespace Folionix
