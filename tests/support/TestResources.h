#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ResourceLoader.h"
#include "tests/support/TempFolder.h"

namespace Folionix::Testing {

// Installs a resource map of its own for one test: the texts given per
// language are written as "Strings/<language>/Resources.txt" into a temporary
// folder and a ResourceLoader over it is installed; the destructor puts the
// previous loader back. Texts are written with the file's escapes, so they
// may hold line feeds and backslashes.
//
//   Testing::TestResources resources({{"en-US", {{"library_book", "Book"}}}});
//   EXPECT_EQ(GetResourceString("library_book"), "Book");
class TestResources {
public:
    using Texts = std::map<std::string, std::string>;  // key -> text

    explicit TestResources(const std::map<std::string, Texts>& languages, std::string language = "en-US");
    ~TestResources();
    TestResources(const TestResources&) = delete;
    TestResources& operator=(const TestResources&) = delete;

    ResourceLoader& Loader() const { return *loader_; }
    const std::filesystem::path& StringsFolder() const { return loader_->StringsFolder(); }

    // A line of a resource file for the key and text.
    static std::string EntryLine(const std::string& key, const std::string& text);

private:
    TempFolder folder_;
    std::shared_ptr<ResourceLoader> loader_;
    std::shared_ptr<ResourceLoader> previous_;
};

}  // namespace Folionix::Testing
