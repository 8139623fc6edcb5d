/*
 * Checks the mapping between app addresses and paths, in both directions. Local data and the
 * package are the two roots; an address or path that leaves them, or names neither, gives no
 * value. A test environment with its own package folder is installed first, because the mapping
 * takes its roots from the current environment.
 */
#include "platform/AppUri.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/AppEnvironment.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

struct UriCase {
    const char* uri;
    const char* root;      // "local", "package" or nullptr for none
    const char* relative;  // below the root
};

class AppUriToPathTest : public ::testing::TestWithParam<UriCase> {
protected:
    Testing::TempFolder package_;
    // The package folder must be declared before the environment, whose initializer reads its
    // path; members are built in this order and destroyed in reverse.
    Testing::TestEnvironment env_{Testing::TestEnvironment::Options{.packageFolder = package_.Path()}};
};

TEST_P(AppUriToPathTest, MapsAppAddressesIntoTheirFolders) {
    const auto& c = GetParam();
    auto path = AppUri::ToPath(c.uri);
    if (!c.root) {
        EXPECT_EQ(path, std::nullopt);
        return;
    }
    auto root = std::string(c.root) == "local" ? env_.LocalFolder() : package_.Path();
    ASSERT_TRUE(path.has_value());
    // An empty relative part means the root itself. Appending an empty path would add a trailing
    // separator, and the two paths would no longer compare equal.
    EXPECT_EQ(*path, *c.relative ? root / c.relative : root);
}

// Escapes are decoded once, so "c%25d" becomes "c%d". The check for dot segments covers the
// decoded form, so "%2e%2e" is refused like "..". An escaped slash is refused too, as it would
// turn one segment into two. "localx" shows that the root name must match as a whole segment.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AppUriToPathTest,
    ::testing::Values(
        UriCase{"ms-appdata:///local/library/B1/BookManifest.json", "local", "library/B1/BookManifest.json"},
        UriCase{"MS-APPDATA:///Local/x.txt", "local", "x.txt"},
        UriCase{"ms-appdata:///local/", "local", ""}, UriCase{"ms-appdata:///local", "local", ""},
        UriCase{"ms-appdata:///local/a%20b/c%25d.jpg", "local", "a b/c%d.jpg"},
        UriCase{"ms-appdata:///local/images/cover.jpg?v=2#top", "local", "images/cover.jpg"},
        UriCase{"ms-appx:///BeginnersBook/en-US/BeginnersBook.epub", "package", "BeginnersBook/en-US/BeginnersBook.epub"},
        UriCase{"ms-appx-web:///html/page.html", "package", "html/page.html"},
        UriCase{"ms-appdata:///local/../secret", nullptr, nullptr},
        UriCase{"ms-appdata:///local/a/%2e%2e/%2E%2E/x", nullptr, nullptr},
        UriCase{"ms-appdata:///local/a%2Fb", nullptr, nullptr},
        UriCase{"ms-appdata:///local/a%00b", nullptr, nullptr},
        UriCase{"ms-appdata:///local/./x", nullptr, nullptr},
        UriCase{"ms-appdata:///roaming/x", nullptr, nullptr},
        UriCase{"ms-appdata:///localx", nullptr, nullptr},
        UriCase{"http://example.com/x", nullptr, nullptr}, UriCase{"", nullptr, nullptr}));

TEST(AppUriTest, PathsInTheAppFoldersGetTheirAddressesBack) {
    Testing::TempFolder package;
    Testing::TestEnvironment env{Testing::TestEnvironment::Options{.packageFolder = package.Path()}};
    // The space, "#" and "?" need escaping. Left plain, "#" and "?" would start a fragment or
    // query, which ToPath drops, and the way back would give another file.
    auto local = env.LocalFolder() / "library" / "B1" / "a b#1?.jpg";
    auto uri = AppUri::FromPath(local);
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(*uri, "ms-appdata:///local/library/B1/a%20b%231%3F.jpg");
    EXPECT_EQ(AppUri::ToPath(*uri), local);
    EXPECT_EQ(AppUri::FromPath(env.LocalFolder()), "ms-appdata:///local/");
    EXPECT_EQ(AppUri::FromPath(package.Path() / "BeginnersBook" / "x.epub"), "ms-appx:///BeginnersBook/x.epub");
    // Inside the data folder but outside its local folder, so it has no address.
    EXPECT_EQ(AppUri::FromPath(env.DataFolder() / "settings" / "local.settings"), std::nullopt);
    // Begins with the local folder's path but leaves it through "..", so comparing prefixes alone
    // would not be enough.
    EXPECT_EQ(AppUri::FromPath(env.LocalFolder() / ".." / "settings"), std::nullopt);
    EXPECT_EQ(AppUri::FromPath("relative/path"), std::nullopt);
}

}  // namespace
}  // namespace Folionix
