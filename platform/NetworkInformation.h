#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

enum class NetworkConnectivityLevel { None, LocalAccess, ConstrainedInternetAccess, InternetAccess };
enum class NetworkCostType { Unknown, Unrestricted, Fixed, Variable };

struct ConnectionCost {
    NetworkCostType networkCostType = NetworkCostType::Unknown;
    bool roaming = false;
    bool approachingDataLimit = false;
    bool overDataLimit = false;
};

// The connection the system uses to reach the internet.
struct ConnectionProfile {
    std::string profileName;
    uint32_t ianaInterfaceType = 0;  // IANA ifType number of the adapter (6 Ethernet, 71 WiFi, ...)
    NetworkConnectivityLevel connectivityLevel = NetworkConnectivityLevel::None;
    ConnectionCost cost;
};

// The three levels a user or a host can force, and a fake can be set to.
enum class NetworkLevel { Disconnected, Metered, Free };

// A profile that stands for a level: none for Disconnected, else internet
// access at a fixed cost (Metered) or unrestricted (Free).
std::optional<ConnectionProfile> ProfileForLevel(NetworkLevel level, std::string profileName);

// A source of the internet connection profile. Implementations are thread-safe
// and may throw std::runtime_error when the system cannot be read.
class INetworkInformation {
public:
    virtual ~INetworkInformation() = default;
    // None when there is no connection that could reach the internet.
    virtual std::optional<ConnectionProfile> GetInternetConnectionProfile() = 0;
};

// What a Linux box tells reliably: connected when the routing table has a
// default route over an interface that is up (or, without a readable routing
// table, when any interface other than loopback is up). Linux knows nothing
// of cost, so a connection counts as unrestricted. FOLIONIX_CONNECTION=
// "disconnected", "metered" or "free" overrides what the system says.
class SystemNetworkInformation final : public INetworkInformation {
public:
    // The folders are parameters so that tests can hand in made-up trees.
    explicit SystemNetworkInformation(std::filesystem::path procNet = "/proc/net",
                                      std::filesystem::path sysClassNet = "/sys/class/net");
    std::optional<ConnectionProfile> GetInternetConnectionProfile() override;

    // Parses FOLIONIX_CONNECTION's value; none for an empty or unknown text.
    static std::optional<NetworkLevel> ParseLevel(std::string_view text);

private:
    std::filesystem::path procNet_;
    std::filesystem::path sysClassNet_;
};

// A settable profile for tests. Thread-safe.
class FakeNetworkInformation final : public INetworkInformation {
public:
    explicit FakeNetworkInformation(NetworkLevel level = NetworkLevel::Free) { SetLevel(level); }

    std::optional<ConnectionProfile> GetInternetConnectionProfile() override;

    void SetLevel(NetworkLevel level);
    void SetProfile(std::optional<ConnectionProfile> profile);
    // The answers of the next calls, in order, before the set profile is
    // answered again: lets a test change the network between two reads.
    void QueueProfile(std::optional<ConnectionProfile> profile);
    // Makes one call, in the same queue, throw std::runtime_error.
    void QueueFailure();
    // Makes every call throw std::runtime_error (a system that cannot be read).
    void SetFailing(bool failing);
    int Calls() const;

private:
    mutable std::mutex mutex_;
    std::optional<ConnectionProfile> profile_;
    struct Answer {
        bool fails = false;
        std::optional<ConnectionProfile> profile;
    };
    std::vector<Answer> queued_;
    bool failing_ = false;
    int calls_ = 0;
};

// The process-wide view of the network: the installed source (the system's
// until Install replaces it), a level forced by the program above it, and the
// network-status-changed event. Thread-safe.
class NetworkInformation {
public:
    using Handler = std::function<void()>;
    using HandlerId = uint64_t;

    // The forced level when there is one, else the installed source's profile.
    static std::optional<ConnectionProfile> GetInternetConnectionProfile();

    static std::shared_ptr<INetworkInformation> Current();
    // Installs a source (none: the system's again) and answers the previous one.
    static std::shared_ptr<INetworkInformation> Install(std::shared_ptr<INetworkInformation> source);
    // Forces a level regardless of the source; none lifts it. Raises the
    // network-status-changed event, as the network the engine sees changes.
    static void ForceLevel(std::optional<NetworkLevel> level);

    // Handlers run on the thread that raises, outside any lock; a handler may
    // remove itself. Nothing in the platform watches the system: the host or a
    // test raises the event when it learns of a change.
    static HandlerId AddNetworkStatusChanged(Handler handler);
    static void RemoveNetworkStatusChanged(HandlerId id);
    static void RaiseNetworkStatusChanged();
};

}  // namespace Folionix
