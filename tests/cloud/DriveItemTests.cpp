/*
 * Checks how the drive client reads items and times, builds request paths, and lists, finds,
 * changes and throttles requests. The first tests call the parsing and path functions directly on
 * literal text. The later ones send real HTTP requests to the drive fake and then look at both the
 * result and the requests the fake received. Waiting is split between two clocks: delays between
 * attempts pass on the scheduler's virtual time, while answers from the fake need real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "cloud/DriveItem.h"
#include "cloud/GraphDrive.h"
#include "foundation/JsonParserException.h"
#include "tests/cloud/CloudFixture.h"

namespace Folionix {
namespace {

using Testing::CloudTest;
using Testing::GraphFake;
const std::string Root(GraphFake::RootId);

TEST(DriveItemReader, ReadsAnItemWithItsTimeAsTheDevicesLocalTime) {
    // The text carries more than is read: unknown properties are passed over and the blanks around
    // the name are trimmed.
    OneDriveItem item = ParseDriveItem(R"({"@odata.context":"x","id":"A1","name":" Book ","size":1234,
        "parentReference":{"driveId":"d","path":"/drive/root:/Lib"},
        "fileSystemInfo":{"createdDateTime":"2014-01-01T00:00:00Z","lastModifiedDateTime":"2014-11-01T14:30:05.25+02:00"},
        "folder":{"childCount":3,"view":{}},"@odata.nextLink":"ignored"})");
    EXPECT_EQ(item.id, "A1");
    EXPECT_EQ(item.name, "Book");
    EXPECT_EQ(item.parentPath, "/drive/root:/Lib");
    EXPECT_EQ(item.size, 1234);
    EXPECT_TRUE(item.isFolder);
    // 14:30:05.25 at +02:00 is 12:30:05.250 in UTC, which is then turned into the device's local
    // time. The fraction has to survive as 250 milliseconds.
    EXPECT_EQ(item.dateModified, DateTime::LocalFromUtc(DateTime(2014, 11, 1, 12, 30, 5) + std::chrono::milliseconds(250)));
    RemoteItem remote = item.ToRemoteItem();
    EXPECT_EQ(remote.id, "A1");
    EXPECT_TRUE(remote.isFolder);
    EXPECT_EQ(remote.dateModified, item.dateModified);

    // A time that cannot be read does not refuse the item; its date becomes the smallest DateTime
    // instead.
    OneDriveItem file = ParseDriveItem(R"({"id":"B","name":"f","file":{},"fileSystemInfo":{"lastModifiedDateTime":"yesterday"}})");
    EXPECT_FALSE(file.isFolder);
    EXPECT_EQ(file.dateModified, DateTime::MinValue());
}

TEST(DriveItemReader, RefusesWhatIsNoSingleFileOrFolder) {
    // An item has to carry exactly one of "file" and "folder": having both and having neither end
    // with the same code. A null id or an empty name gets the other code.
    struct Case {
        const char* text;
        const char* code;
    } cases[] = {
        {"{}", "folder_or_file_expected"},  // id and name read as empty text, not as none
        {R"({"id":null,"name":"x","file":{}})", "folder_item_expected"},
        {R"({"id":"1","name":"","folder":{}})", "folder_item_expected"},
        {R"({"id":"1","name":"x","file":{},"folder":{}})", "folder_or_file_expected"},
        {R"({"id":"1","name":"x"})", "folder_or_file_expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseDriveItem(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const LibraryException& error) {
            EXPECT_EQ(error.ErrorCode(), c.code);
        }
    }
    // Text that is cut off, or whose top level is an array, fails in the JSON reader itself with a
    // different exception, before there is an item to refuse.
    EXPECT_THROW(ParseDriveItem(R"({"id":"1",)"), JsonParserException);
    EXPECT_THROW(ParseDriveItem("[]"), JsonParserException);
}

TEST(GraphTimes, ParseToUtc) {
    EXPECT_EQ(ParseGraphTime("2014-11-01T12:00:00Z"), DateTime(2014, 11, 1, 12, 0, 0));
    // The seven digits of the fraction are units of 100 nanoseconds, so .1234567 seconds equals a
    // TimeSpan of 1234567.
    EXPECT_EQ(ParseGraphTime("2014-11-01T12:00:00.1234567Z"), DateTime(2014, 11, 1, 12, 0, 0) + TimeSpan(1234567));
    // A negative offset lies behind UTC, so the hour is added: 00:30 at -01:00 becomes 01:30.
    EXPECT_EQ(ParseGraphTime("2014-11-01T00:30:00-01:00"), DateTime(2014, 11, 1, 1, 30, 0));
    // A time needs a date that exists, a time of day and a zone, with nothing after it. The last
    // entry is well formed, but going back one hour from the first midnight of year 1 leaves the
    // range of DateTime.
    for (const char* bad : {"", "2014-11-01", "2014-11-01T12:00:00", "2014-13-01T12:00:00Z", "2014-02-30T00:00:00Z",
                            "2014-11-01T12:00:00Zjunk", "0001-01-01T00:00:00+01:00"})
        EXPECT_FALSE(ParseGraphTime(bad)) << bad;
}

TEST(DrivePathsTest, AddressFoldersFilesAndNames) {
    EXPECT_EQ(DrivePaths::Children("me/drive/root"), "me/drive/root/children");
    EXPECT_EQ(DrivePaths::FirstChildrenPage("ABC"), "me/drive/items/ABC/children?$top=250");
    // The blank and the # have to be escaped. A bare # would start the address's fragment and cut
    // the rest of the name from the request.
    EXPECT_EQ(DrivePaths::ChildByName("me/drive/root", "a b#c"), "me/drive/root:/a%20b%23c");
    // A bare id is placed under me/drive/items/, while a path such as me/drive/root is used as it
    // stands.
    EXPECT_EQ(DrivePaths::ChildByName("ABC", "x"), "me/drive/items/ABC:/x");
    EXPECT_EQ(DrivePaths::FileContent("F1"), "me/drive/items/F1/content");
    EXPECT_EQ(DrivePaths::UploadContent("ABC", "a b.epub"), "me/drive/items/ABC:/a%20b.epub:/content");
    EXPECT_EQ(DrivePaths::UploadSession("ABC", "a b.epub"), "me/drive/items/ABC:/a%20b.epub:/createUploadSession");
}

TEST(CloudNames, NeverLeadOutOfTheFolder) {
    std::filesystem::path folder = "/tmp/package";
    EXPECT_EQ(LocalPathForCloudName(folder, "Marks.json"), folder / "Marks.json");
    EXPECT_EQ(LocalPathForCloudName(folder, "n\xC3\xA9.mp3"), folder / "n\xC3\xA9.mp3");
    // The list holds the empty name, the two dot names and whatever contains a separator or a
    // drive letter. The backslash and "C:x" have a path meaning on Windows, yet the test expects
    // their refusal without any platform condition.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b", "C:x"})
        EXPECT_THROW(LocalPathForCloudName(folder, bad), LibraryException) << bad;
}

using DriveItemsTest = CloudTest;

TEST_F(DriveItemsTest, ListsAFolderPageByPageOnce) {
    // 600 files at 250 to a page need three requests, and the repeated item must not appear twice
    // in the result.
    std::string folder = fake.AddFolder(Root, "Library");
    std::vector<std::string> ids;
    for (int i = 0; i < 600; ++i) ids.push_back(fake.AddFile(folder, "f" + std::to_string(i), "x"));
    // The last item of the first page shows again on the second.
    fake.RepeatOnNextPage(ids[249]);

    std::vector<OneDriveItem> items = Run(drive.GetFolderItemsAsync(folder));
    ASSERT_EQ(items.size(), 600u);
    // The total alone would not notice a duplicate that stands in for a lost item, so the ids are
    // also counted as a set.
    std::set<std::string> distinct;
    for (const auto& item : items) distinct.insert(item.id);
    EXPECT_EQ(distinct.size(), 600u);
    EXPECT_EQ(items.front().id, ids.front());
    EXPECT_EQ(items.back().id, ids.back());

    auto pages = fake.Requests("GET", "me/drive/items/" + folder + "/children");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].target, "/v1.0/me/drive/items/" + folder + "/children?$top=250");

    EXPECT_TRUE(Run(drive.GetFolderItemsAsync(fake.AddFolder(Root, "Empty"))).empty());
    // The root holds two folders by now, "Library" and the "Empty" one added in the check just
    // before.
    EXPECT_EQ(Run(drive.GetFolderItemsAsync("me/drive/root")).size(), 2u);
    EXPECT_EQ(fake.Requests("GET", "me/drive/root/children").size(), 1u);
}

TEST_F(DriveItemsTest, AListingThatLinksBackEnds) {
    // Each answer is an empty page that names the same address as the next one. The listing
    // follows the link once and then fails, where it would otherwise ask for the same page without
    // end.
    std::string self = fake.BaseAddress() + "me/drive/root/children?$top=250";
    fake.InjectFault("GET", "me/drive/root/children",
                     GraphFake::Fault::Status(200, R"({"value":[],"@odata.nextLink":")" + self + "\"}"));
    EXPECT_THROW(Run(drive.GetFolderItemsAsync("me/drive/root")), LibraryException);
    EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST_F(DriveItemsTest, FindsItemsByNameAndId) {
    std::string folder = fake.AddFolder(Root, "a b#c");
    std::optional<OneDriveItem> found = Run(drive.GetFolderItemByNameAsync("me/drive/root", "a b#c"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, folder);
    EXPECT_TRUE(found->isFolder);
    EXPECT_EQ(fake.Requests().back().target, "/v1.0/me/drive/root:/a%20b%23c");

    // A name that is not there is an ordinary outcome and gives an empty optional, whereas asking
    // for an unknown id below is a failure.
    EXPECT_FALSE(Run(drive.GetFolderItemByNameAsync(folder, "missing")));

    EXPECT_EQ(Run(drive.GetItemAsync(folder)).name, "a b#c");
    LibraryException gone = FailureOf(drive.GetItemAsync("NOPE"));
    EXPECT_TRUE(std::string(gone.what()).starts_with("HTTP error (GetTextAsync): code=NotFound reason=Not Found"));
    EXPECT_EQ(gone.ErrorCode(), "resource_not_found");

    // A server error during a lookup by name has to surface as a failure. Read as "not there", it
    // could lead a caller to create a folder that already exists.
    fake.InjectFault("GET", "me/drive/root:/*", GraphFake::Fault::Status(500));
    LibraryException failed = FailureOf(drive.GetFolderItemByNameAsync("me/drive/root", "x"));
    EXPECT_TRUE(std::string(failed.what()).starts_with("HTTP error (GetFolderItemByNameAsync): InternalServerError"));
}

TEST_F(DriveItemsTest, CreatesRenamesAndDeletesFolders) {
    OneDriveItem created = Run(drive.CreateFolderAsync("me/drive/root", "Quote 'me'"));
    EXPECT_TRUE(created.isFolder);
    EXPECT_EQ(fake.FindChild(Root, "Quote 'me'")->id, created.id);
    // Creating a folder under a taken name fails with a conflict; the drive neither returns the
    // existing folder nor picks another name.
    LibraryException exists = FailureOf(drive.CreateFolderAsync("me/drive/root", "Quote 'me'"));
    EXPECT_EQ(std::string(exists.what()), "HTTP error (CreateFolderAsync): code=Conflict reason=Conflict request=POST " +
                                              fake.BaseAddress() + "me/drive/root/children");
    EXPECT_EQ(fake.Requests().back().Header("Content-Type"), "application/json; charset=utf-8");

    OneDriveItem other = Run(drive.CreateFolderAsync(created.id, "Other"));
    // This sibling exists so that the rename after it collides with a name in use.
    Run(drive.CreateFolderAsync(created.id, "Taken"));
    EXPECT_THROW(Run(drive.ChangeFolderPropertyAsync(other.id, "name", "Taken")), LibraryException);
    OneDriveItem renamed = Run(drive.ChangeFolderPropertyAsync(other.id, "name", "Renamed"));
    EXPECT_EQ(renamed.name, "Renamed");

    // The drive keeps the file system's date as the client sends it: a new
    // description alone leaves it, a touch sets it.
    OneDriveItem described = Run(drive.ChangeFolderPropertyAsync(other.id, "description", "described"));
    EXPECT_EQ(described.dateModified, renamed.dateModified);
    // The touch sends the UTC time; the item reads back in the device's own.
    const DateTime utcNow = DateTime(2024, 5, 1, 12, 30, 0);
    OneDriveItem touched = Run(drive.TouchFolderAsync(other.id, "touch", utcNow));
    EXPECT_EQ(touched.dateModified, DateTime::LocalFromUtc(utcNow));
    EXPECT_EQ(fake.Find(other.id)->description, "touch");
    EXPECT_EQ(DateTime::FromUtcTime(fake.Find(other.id)->fileSystemModified), utcNow);

    // Deleting the folder takes its contents along, so "Other", by now renamed, is gone as well.
    Run(drive.DeleteFolderAsync(created.id));
    EXPECT_FALSE(fake.Find(created.id));
    EXPECT_FALSE(fake.Find(other.id));
    std::string file = fake.AddFile(Root, "f", "x");
    Run(drive.DeleteFileAsync(file));
    EXPECT_FALSE(fake.Find(file));
    EXPECT_EQ(fake.Requests().back().target, "/v1.0/me/drive/items/" + file);
}


// A throttled request is sent again once the delay the drive asks for has
// passed on the scheduler's time, not before.
struct ThrottleCase {
    const char* name;
    int status;
    const char* retryAfter;  // none: no header
    // Virtual seconds expected between the first attempt and the second.
    int waitSeconds;         // 0: not sent again, the failure is the caller's
};

class ThrottledRequestTest : public CloudTest, public ::testing::WithParamInterface<ThrottleCase> {
protected:
    // Runs the ready work until the condition holds; the answers come over
    // real sockets, so this waits for them (a few seconds at most).
    template <typename Condition>
    bool PumpUntil(Condition condition) {
        // The limit is measured in real time. Nothing here moves the virtual clock, so a request
        // waiting out its delay stays waiting while this pumps.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            env.Scheduler().RunReady();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Looks once more, for a condition that came true just as the time ran out.
        return condition();
    }
};

TEST_P(ThrottledRequestTest, WaitsAsTheDriveAsksThenSendsItAgain) {
    const ThrottleCase& c = GetParam();
    const std::string id = fake.AddFolder(Root, "f");
    httplib::Headers headers;
    if (c.retryAfter) headers.emplace("Retry-After", c.retryAfter);
    // The fault answers one request and is then used up, so a second attempt gets the real folder.
    fake.InjectFault("GET", "me/drive/items/" + id, GraphFake::Fault::Status(c.status, {}, headers).Times(1));
    // Timers may already be pending, so the wait shows as a rise above this number, not as a
    // number above zero.
    const size_t timersBefore = env.Scheduler().PendingTimers();
    auto sent = [&] { return fake.Requests("GET", "me/drive/items/" + id).size(); };

    Task<OneDriveItem> item = drive.GetItemAsync(id);
    // Ends in one of two ways: the request has failed for good, or it has set a timer for its next
    // attempt.
    ASSERT_TRUE(PumpUntil([&] { return item.IsDone() || env.Scheduler().PendingTimers() > timersBefore; }));
    if (c.waitSeconds == 0) {
        EXPECT_THROW(item.Result(), LibraryException);
        EXPECT_EQ(sent(), 1u);
        return;
    }
    ASSERT_FALSE(item.IsDone());
    // Stops one millisecond short of the delay, where a second request would be too early. For a
    // wait of 7 seconds this is 6.999, and the last millisecond after it releases the request.
    env.Scheduler().AdvanceBy(std::chrono::seconds(c.waitSeconds) - std::chrono::milliseconds(1));
    EXPECT_EQ(sent(), 1u);
    env.Scheduler().AdvanceBy(std::chrono::milliseconds(1));
    ASSERT_TRUE(PumpUntil([&] { return item.IsDone(); }));
    EXPECT_EQ(item.Result().id, id);
    EXPECT_EQ(sent(), 2u);
}

// The delay asked for is followed, up to a limit: 3600 seconds are cut to 60. Without the header,
// a 429 is sent again after 1 second, but a 503 is not sent again and fails at once.
INSTANTIATE_TEST_SUITE_P(Answers, ThrottledRequestTest,
                         ::testing::Values(ThrottleCase{"TooManyRequests", 429, "7", 7},
                                           ThrottleCase{"TooManyRequestsWithoutDelay", 429, nullptr, 1},
                                           ThrottleCase{"UnavailableWithDelay", 503, "3", 3},
                                           ThrottleCase{"AskedForAnHour", 429, "3600", 60},
                                           ThrottleCase{"UnavailableWithoutDelay", 503, nullptr, 0}),
                         [](const ::testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

// A drive that goes on throttling fails the request after a few tries, and
// the error rules see it as throttled.
TEST_F(DriveItemsTest, ADriveThatGoesOnThrottlingFailsTheRequestAsThrottled) {
    const std::string id = fake.AddFolder(Root, "f");
    // Unlike the fault in the parameterised test, this one has no limit on its uses, so each
    // attempt is throttled.
    fake.InjectFault("GET", "me/drive/items/" + id, GraphFake::Fault::Status(429, {}, {{"Retry-After", "1"}}));
    Task<OneDriveItem> item = drive.GetItemAsync(id);
    // Each round waits in real time until an answer has set the next timer, then moves the virtual
    // clock by the one second the drive asks for. The limit of 20 rounds ends the test even if the
    // client never gave up.
    for (int i = 0; i < 20 && !item.IsDone(); ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!item.IsDone() && env.Scheduler().PendingTimers() == 0 && std::chrono::steady_clock::now() < deadline) {
            env.Scheduler().RunReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        env.Scheduler().AdvanceBy(std::chrono::seconds(1));
    }
    // Has to hold before the result is taken, as the loop can also end with the request still
    // under way.
    ASSERT_TRUE(item.IsDone());
    try {
        item.Result();
        ADD_FAILURE() << "a request the drive always throttles succeeded";
    } catch (const LibraryException& e) {
        EXPECT_EQ(e.ErrorCode(), CloudErrorCodes::Throttled);
    }
    // The first request is included in the number, so MaxThrottledAttempts is the total sent, not
    // the number of repeats.
    EXPECT_EQ(fake.Requests("GET", "me/drive/items/" + id).size(), static_cast<size_t>(MaxThrottledAttempts));
}

}  // namespace
}  // namespace Folionix
