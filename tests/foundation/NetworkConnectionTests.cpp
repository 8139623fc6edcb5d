/*
 * Drives NetworkConnection::Refresh with a fake NetworkInformation and checks the resulting level,
 * the descriptive texts and the logged error. Refresh looks at the network twice: the first look
 * yields the level and texts, the second confirms that the network can be reached. The fake can
 * queue answers for single looks ahead of its standing one, so a test can make the two looks
 * differ. NetworkConnection, NetworkInformation and Analytics keep static state, which the fixture
 * resets around each test.
 */
#include "foundation/NetworkConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/Analytics.h"
#include "platform/NetworkInformation.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using Level = NetworkConnection::ConnectionLevel;

// The defaults describe an unrestricted connection of interface type 6, which the table below
// expects to be shown as "Ethernet".
ConnectionProfile Profile(NetworkConnectivityLevel connectivity, NetworkCostType cost = NetworkCostType::Unrestricted,
                          uint32_t ianaType = 6) {
    ConnectionProfile profile;
    profile.profileName = "Home";
    profile.ianaInterfaceType = ianaType;
    profile.connectivityLevel = connectivity;
    profile.cost.networkCostType = cost;
    return profile;
}

// Detects the logged error by its field in the analytics query. The fixture resets Analytics
// before each test, so a match comes from the running test.
bool LoggedUnreachable() {
    return Analytics::BuildQuery(false).find("&e126=") != std::string::npos;
}

class NetworkConnectionTest : public ::testing::Test {
protected:
    NetworkConnectionTest() {
        // Install returns the source it replaces; it is kept so that the destructor can put it
        // back. The fake already exists here, because member initializers run before the
        // constructor body.
        previous_ = NetworkInformation::Install(network);
        NetworkConnection::Reset();
        Analytics::Reset();
    }
    ~NetworkConnectionTest() override {
        NetworkInformation::Install(previous_);
        NetworkConnection::Reset();
        Analytics::Reset();
    }

    Testing::TestEnvironment env;
    std::shared_ptr<FakeNetworkInformation> network = std::make_shared<FakeNetworkInformation>();

private:
    std::shared_ptr<INetworkInformation> previous_;
};

// Before any refresh the texts are empty, which differs from a refresh that finds no profile and
// gives "No network connection". UnrestrictedText does not depend on a refresh.
TEST_F(NetworkConnectionTest, BeforeTheFirstRefreshNothingIsConnectedAndTheTextsAreEmpty) {
    EXPECT_EQ(NetworkConnection::Level(), Level::Disconnected);
    EXPECT_FALSE(NetworkConnection::IsConnected());
    EXPECT_EQ(NetworkConnection::CostText(), "");
    EXPECT_EQ(NetworkConnection::ProfileName(), "");
    EXPECT_EQ(NetworkConnection::InterfaceType(), "");
    EXPECT_EQ(NetworkConnection::UnrestrictedText(), "Connection is unrestricted");
}

struct ProfileCase {
    // Becomes the suffix of the generated test name, so it has to be unique within the table and
    // made of characters GoogleTest accepts there.
    const char* name;
    // Empty means that the system reports no profile at all, as opposed to a profile without
    // connectivity, which still has a name and an interface type.
    std::optional<ConnectionProfile> profile;
    Level level;
    const char* costText;
    const char* profileName;
    const char* interfaceText;
};

// Takes the profile by value and returns the changed copy, so calls can be nested inside the table
// rows.
ConnectionProfile WithCost(ConnectionProfile profile, bool roaming, bool approaching, bool over) {
    profile.cost.roaming = roaming;
    profile.cost.approachingDataLimit = approaching;
    profile.cost.overDataLimit = over;
    return profile;
}

class NetworkConnectionProfileTest : public NetworkConnectionTest,
                                     public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(NetworkConnectionProfileTest, LevelAndTextsFollowTheProfile) {
    const auto& c = GetParam();
    network->SetProfile(c.profile);

    bool connected = NetworkConnection::Refresh();

    // The return value must agree with the stored level: true for Free and Metered, false for
    // Disconnected.
    EXPECT_EQ(connected, c.level != Level::Disconnected);
    EXPECT_EQ(NetworkConnection::Level(), c.level);
    EXPECT_EQ(NetworkConnection::IsFree(), c.level == Level::Free);
    EXPECT_EQ(NetworkConnection::IsMetered(), c.level == Level::Metered);
    EXPECT_EQ(NetworkConnection::CostText(), c.costText);
    EXPECT_EQ(NetworkConnection::ProfileName(), c.profileName);
    EXPECT_EQ(NetworkConnection::InterfaceType(), c.interfaceText);
    // Holds for the disconnected rows too: when the first look already finds no internet access,
    // nothing is logged as unreachable.
    EXPECT_FALSE(LoggedUnreachable());
}

using Connectivity = NetworkConnectivityLevel;
using Cost = NetworkCostType;
const auto internet = Connectivity::InternetAccess;

// Connectivity is decided before cost: without internet access the level is Disconnected, and
// constrained access counts as Free. With full access, an unrestricted cost is Free, while
// unknown, fixed and variable costs are Metered. Cost flags append to the text in a set order, so
// Fixed with roaming and over limit gives "Fixed cost.", then the roaming sentence, then the limit
// sentence. An interface type without a name, such as 243, is shown as its number.
INSTANTIATE_TEST_SUITE_P(
    Profiles, NetworkConnectionProfileTest,
    ::testing::Values(
        ProfileCase{"NoProfile", std::nullopt, Level::Disconnected, "No network connection", "No connection", ""},
        ProfileCase{"NoConnectivity", Profile(Connectivity::None), Level::Disconnected, "No network connection", "Home",
                    "Ethernet"},
        ProfileCase{"LocalOnly", Profile(Connectivity::LocalAccess), Level::Disconnected, "No internet connection",
                    "Home", "Ethernet"},
        ProfileCase{"CaptivePortal", Profile(Connectivity::ConstrainedInternetAccess), Level::Free, "Internet cafe",
                    "Home", "Ethernet"},
        ProfileCase{"Unrestricted", Profile(internet, Cost::Unrestricted, 71), Level::Free,
                    "Connection is unrestricted", "Home", "WiFi"},
        ProfileCase{"UnknownCost", Profile(internet, Cost::Unknown), Level::Metered,
                    "Maybe metered. Cost information is not available", "Home", "Ethernet"},
        ProfileCase{"Fixed", Profile(internet, Cost::Fixed, 23), Level::Metered, "Fixed cost.", "Home", "PPP"},
        ProfileCase{"FixedRoamingOverLimit", WithCost(Profile(internet, Cost::Fixed), true, false, true),
                    Level::Metered,
                    "Fixed cost. Roaming possibly cost per byte expensive. Over data limit or very costly", "Home",
                    "Ethernet"},
        ProfileCase{"FixedEverything", WithCost(Profile(internet, Cost::Fixed), true, true, true), Level::Metered,
                    "Fixed cost. Roaming possibly cost per byte expensive. Approaching unrestricted limit Over data "
                    "limit or very costly",
                    "Home", "Ethernet"},
        ProfileCase{"Variable", Profile(internet, Cost::Variable, 131), Level::Metered,
                    "Connection is metered and costed on a per-byte basis", "Home", "Tunnel"},
        ProfileCase{"VariableRoaming", WithCost(Profile(internet, Cost::Variable), true, false, false),
                    Level::Metered,
                    "Connection is metered and costed on a per-byte basis and Roaming now: possibly on a very "
                    "expensive network",
                    "Home", "Ethernet"},
        ProfileCase{"MobileBroadbandShowsItsNumber", Profile(internet, Cost::Unrestricted, 243), Level::Free,
                    "Connection is unrestricted", "Home", "243"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkConnectionTest, AFailedReachabilityCheckDisconnectsAndLogsTheError) {
    // The queued profile answers the first look, and the standing empty one set next answers the
    // second.
    network->QueueProfile(Profile(internet));
    network->SetProfile(std::nullopt);  // gone by the second look

    EXPECT_FALSE(NetworkConnection::Refresh());

    EXPECT_EQ(NetworkConnection::Level(), Level::Disconnected);
    // The second look changes the level but leaves the texts from the first, so a disconnected
    // state can still carry the text of the lost connection.
    EXPECT_EQ(NetworkConnection::CostText(), "Connection is unrestricted") << "the texts stay";
    EXPECT_TRUE(LoggedUnreachable());
}

TEST_F(NetworkConnectionTest, TheFolderBackedLibraryIsFreeWithDiskTexts) {
    NetworkConnection::SetUsesFolderBackedLibrary(true);
    // A metered network would normally give Level::Metered; with the folder-backed library the
    // level has to be Free as long as there is a connection.
    network->SetLevel(NetworkLevel::Metered);

    EXPECT_TRUE(NetworkConnection::Refresh());
    EXPECT_EQ(NetworkConnection::Level(), Level::Free);
    EXPECT_EQ(NetworkConnection::CostText(), "Disk");
    EXPECT_EQ(NetworkConnection::ProfileName(), "Disk");
    EXPECT_EQ(NetworkConnection::InterfaceType(), "Disk");

    network->SetLevel(NetworkLevel::Disconnected);
    EXPECT_FALSE(NetworkConnection::Refresh());
    EXPECT_EQ(NetworkConnection::Level(), Level::Disconnected);
    EXPECT_EQ(NetworkConnection::CostText(), "Disk");
    // Unlike a missing profile in the ordinary case, a lost connection is logged here, and the
    // "Disk" texts stay.
    EXPECT_TRUE(LoggedUnreachable());
}

TEST_F(NetworkConnectionTest, AnUnreadableSystemLeavesNoConnection) {
    network->SetLevel(NetworkLevel::Free);
    // Connects first, so that the failure below has a Free level and real texts to replace;
    // starting disconnected would prove little.
    ASSERT_TRUE(NetworkConnection::Refresh());

    network->SetFailing(true);
    EXPECT_FALSE(NetworkConnection::Refresh());
    EXPECT_EQ(NetworkConnection::Level(), Level::Disconnected);
    EXPECT_EQ(NetworkConnection::CostText(), "No network connection");
    EXPECT_EQ(NetworkConnection::ProfileName(), "No connection");

    // A failure of the second look must not leave a level the answer denies.
    network->SetFailing(false);
    network->QueueProfile(Profile(internet));
    // The first look succeeds and would set Free; the failure then hits the second. Return value
    // and stored level must both say disconnected.
    network->QueueFailure();
    EXPECT_FALSE(NetworkConnection::Refresh());
    EXPECT_FALSE(NetworkConnection::IsConnected());
}

TEST_F(NetworkConnectionTest, AForcedLevelOverridesTheSystem) {
    network->SetLevel(NetworkLevel::Free);
    int changes = 0;
    // Registered after SetLevel, so that change is not counted. The handler refers to a local
    // variable and is therefore removed before the test ends.
    auto id = NetworkInformation::AddNetworkStatusChanged([&] { ++changes; });

    NetworkInformation::ForceLevel(NetworkLevel::Metered);
    EXPECT_TRUE(NetworkConnection::Refresh());
    EXPECT_EQ(NetworkConnection::Level(), Level::Metered);

    NetworkInformation::ForceLevel(NetworkLevel::Disconnected);
    EXPECT_FALSE(NetworkConnection::Refresh());
    EXPECT_FALSE(LoggedUnreachable()) << "no connection at the first look is not an unreachable one";

    // Clearing the forced level brings back the Free level that the fake has held all along.
    NetworkInformation::ForceLevel(std::nullopt);
    EXPECT_TRUE(NetworkConnection::Refresh());
    EXPECT_EQ(NetworkConnection::Level(), Level::Free);
    // One notification for each ForceLevel call, Metered, Disconnected and the clearing one; the
    // refreshes in between add none.
    EXPECT_EQ(changes, 3);
    NetworkInformation::RemoveNetworkStatusChanged(id);
}

}  // namespace
}  // namespace Folionix
