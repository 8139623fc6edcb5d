/*
 * Checks how a connection profile is derived from routing tables and interface folders, and how
 * handlers for network changes are called. The fixture builds a small copy of those system files
 * in a temporary folder; a test adds interfaces and routes, then reads a profile from them. An
 * environment variable can override the result, so the fixture clears it for the test and restores
 * it afterwards.
 */
#include "platform/NetworkInformation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

const char* const kRouteTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Both rows belong to lo. The second has an all-zero destination with prefix length 00, which
// makes it a default route by form, yet it must not count as a connection.
const char* const kNoIpv6Default =
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// A made-up /proc/net and /sys/class/net.
class SystemNetworkTest : public ::testing::Test {
protected:
    SystemNetworkTest() {
        // The folder starts without route files, so a test that never calls WriteRoutes runs as if
        // there were no routing table.
        fs::create_directories(folder / "proc");
        AddInterface("lo", "unknown", "772");
        // The value is copied before the variable is unset, since the pointer from getenv may not
        // stay valid after that.
        if (const char* value = std::getenv("FOLIONIX_CONNECTION")) savedVariable_ = value;
        unsetenv("FOLIONIX_CONNECTION");
    }
    ~SystemNetworkTest() override {
        if (savedVariable_)
            setenv("FOLIONIX_CONNECTION", savedVariable_->c_str(), 1);
        else
            unsetenv("FOLIONIX_CONNECTION");
    }

    void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // Replaces any earlier content, and the temporary stream closes at the end of the
        // statement, so the text is on disk before the next read.
        std::ofstream(path) << text;
    }
    void AddInterface(const std::string& name, const std::string& state, const std::string& arpType) {
        Write(folder / "sys" / name / "operstate", state + "\n");
        Write(folder / "sys" / name / "type", arpType + "\n");
        Write(folder / "sys" / name / "uevent", "INTERFACE=" + name + "\n");
    }
    // Writes both tables; unless a test passes its own IPv6 rows, that table holds just the
    // loopback ones.
    void WriteRoutes(const std::string& ipv4Rows, const std::string& ipv6Rows = kNoIpv6Default) {
        Write(folder / "proc" / "route", kRouteTitles + ipv4Rows);
        Write(folder / "proc" / "ipv6_route", ipv6Rows);
    }
    std::optional<ConnectionProfile> Read() {
        // Builds a new reader for each call, so changes to the files or the variable since the
        // last read are taken into account.
        return SystemNetworkInformation(folder / "proc", folder / "sys").GetInternetConnectionProfile();
    }

    Testing::TempFolder folder;

private:
    // Empty when the variable was not set, which differs from being set to an empty text.
    std::optional<std::string> savedVariable_;
};

TEST_F(SystemNetworkTest, ADefaultRouteOverAnInterfaceThatIsUpConnects) {
    AddInterface("eth0", "up", "1");
    // The first row is the default route, with destination and mask all zeros; the second reaches
    // just the local network.
    WriteRoutes("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");

    auto profile = Read();

    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profileName, "eth0");
    EXPECT_EQ(profile->ianaInterfaceType, 6u);
    EXPECT_EQ(profile->connectivityLevel, NetworkConnectivityLevel::InternetAccess);
    EXPECT_EQ(profile->cost.networkCostType, NetworkCostType::Unrestricted);
}

TEST_F(SystemNetworkTest, NoUsableDefaultRouteMeansNoProfile) {
    AddInterface("eth0", "down", "1");
    AddInterface("eth1", "up", "1");
    // A default route over a link that is down, and only a local route over the one that is up.
    WriteRoutes("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                "eth1\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    EXPECT_FALSE(Read());

    // eth1 is still up here, but once a routing table exists, being up is not enough without a
    // default route.
    WriteRoutes("");  // the reject default of "lo" in the IPv6 table does not count
    EXPECT_FALSE(Read());
}

TEST_F(SystemNetworkTest, AnIpv6DefaultRouteConnectsAndWirelessLinksAreWiFi) {
    AddInterface("wlan0", "up", "1");
    // The interface type is 1, as for eth0 in the first test; this folder is what turns the
    // reported type from 6 into 71.
    fs::create_directories(folder / "sys" / "wlan0" / "wireless");
    WriteRoutes("", std::string(kNoIpv6Default) +
                        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                        "fe800000000000000000000000000001 00000400 00000002 00000000 00000003    wlan0\n");

    auto profile = Read();

    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profileName, "wlan0");
    EXPECT_EQ(profile->ianaInterfaceType, 71u);
}

TEST_F(SystemNetworkTest, WithoutARoutingTableAnInterfaceThatIsUpConnects) {
    // No routes are written, so the state of the interface decides. The type 512 must be reported
    // as 23.
    AddInterface("usb0", "up", "512");
    auto profile = Read();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->ianaInterfaceType, 23u);

    // Overwrites the state file of the same interface, leaving lo, whose state is "unknown", as
    // the other candidate.
    AddInterface("usb0", "down", "512");
    EXPECT_FALSE(Read()) << "loopback alone is no connection";
}

TEST_F(SystemNetworkTest, TheEnvironmentForcesALevel) {
    AddInterface("eth0", "up", "1");
    WriteRoutes("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");

    // The override wins over the working default route written above.
    setenv("FOLIONIX_CONNECTION", "disconnected", 1);
    EXPECT_FALSE(Read());
    // The surrounding spaces and the capital letter must not stop the value from being recognised.
    setenv("FOLIONIX_CONNECTION", " Metered ", 1);
    ASSERT_TRUE(Read());
    EXPECT_EQ(Read()->cost.networkCostType, NetworkCostType::Fixed);
    setenv("FOLIONIX_CONNECTION", "sometimes", 1);
    ASSERT_TRUE(Read()) << "an unknown value is ignored";
    // The name comes from the route, which shows that normal detection took over.
    EXPECT_EQ(Read()->profileName, "eth0");
}

TEST(NetworkStatusChangedTest, HandlersRunUntilRemovedAndMayRemoveThemselves) {
    int first = 0, second = 0;
    NetworkInformation::HandlerId secondId = 0;
    auto firstId = NetworkInformation::AddNetworkStatusChanged([&] { ++first; });
    // Captures secondId by reference because the id is known only once the call returns; it is
    // assigned before the first raise. Removing the handler while handlers are being run must be
    // possible.
    secondId = NetworkInformation::AddNetworkStatusChanged([&] {
        ++second;
        NetworkInformation::RemoveNetworkStatusChanged(secondId);
    });

    NetworkInformation::RaiseNetworkStatusChanged();
    NetworkInformation::RaiseNetworkStatusChanged();
    // With this, both handlers are gone before the locals they capture go out of scope. The first
    // has run in two raises and the second in one, so the third raise changes neither count.
    NetworkInformation::RemoveNetworkStatusChanged(firstId);
    NetworkInformation::RaiseNetworkStatusChanged();

    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace Folionix
