// Every package address the engine's code and built-in tables name is a file
// of the app package: a missing picture is a grey box on the page.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "opds/OpdsRegistry.h"
#include "platform/AppEnvironment.h"
#include "platform/AppUri.h"
#include "platform/Text.h"
#include "tests/support/EngineSources.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// Address to where it is named.
using AddressUses = std::map<std::string, std::string>;

bool IsPackageAddress(std::string_view text) {
    const std::string lower = Text::AsciiToLower(text);
    return lower.starts_with(AppUri::PackagePrefix) || lower.starts_with(AppUri::PackageWebPrefix);
}

AddressUses NamedAddresses() {
    AddressUses addresses;
    for (const auto& file : Testing::EngineSourceFiles()) {
        for (const Testing::SourceLiteral& literal : Testing::StringLiterals(file)) {
            // A folder ("ms-appx-web:///images/catalogs/") is a prefix the
            // code completes; its files come from the tables below.
            if (IsPackageAddress(literal.text) && !literal.text.ends_with('/'))
                addresses.emplace(literal.text, literal.where);
        }
    }
    for (const OpdsSource& source : GetBuiltInOpdsRegistry().Sources)
        if (source.Logo) addresses.emplace(*source.Logo, "the built-in catalog \"" + source.Title + "\"");
    return addresses;
}

// Whether the file's first bytes are those of the picture format its name
// says, so that a JPEG saved as ".png" (which some browsers refuse) is found.
bool MatchesExtension(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    char head[8] = {};
    stream.read(head, sizeof head);
    const std::string magic(head, static_cast<size_t>(stream.gcount()));
    const std::string extension = Text::AsciiToLower(file.extension().string());
    if (extension == ".png") return magic == "\x89PNG\r\n\x1a\n";
    if (extension == ".jpg" || extension == ".jpeg") return magic.starts_with("\xFF\xD8\xFF");
    return true;
}

TEST(PackageAddressTest, EveryAddressTheEngineNamesIsAFileOfThePackage) {
    Testing::TestEnvironment environment;
    const AddressUses addresses = NamedAddresses();
    // The walk must reach both the code and the tables.
    for (std::string_view seen : {"ms-appx-web:///images/Stub.jpg", "ms-appx-web:///images/catalogs/Books.jpg",
                                  "ms-appx-web:///images/catalogs/LitRes.png",
                                  "ms-appx:///BeginnersBook/en-US/BeginnersBook.epub"})
        EXPECT_TRUE(addresses.contains(std::string(seen))) << "the walk missed " << seen;
    for (const auto& [address, where] : addresses) {
        const std::optional<std::filesystem::path> path = AppUri::ToPath(address, environment.Environment());
        ASSERT_TRUE(path) << address << " (" << where << ") names no file of the package";
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_regular_file(*path, error) && std::filesystem::file_size(*path, error) > 0)
            << address << " (" << where << "): the package has no " << path->string();
        EXPECT_TRUE(MatchesExtension(*path)) << address << " (" << where << ") is not the picture its name says";
    }
}

}  // namespace
}  // namespace Folionix
