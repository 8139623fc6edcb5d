/*
 * Works out from the system's connection profile whether the engine is disconnected, metered or
 * free to use the network, and keeps the result for native and script readers. Refresh stores a
 * level with its texts, then asks separately whether the network can be reached and lowers the
 * level if not. The level and the folder flag are atomics, while the three texts share a mutex.
 * The getters only read this stored state and do not query the system.
 */
#include "foundation/NetworkConnection.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <tuple>

#include "foundation/Analytics.h"
#include "platform/NetworkInformation.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

constexpr const char* kUnrestricted = "Connection is unrestricted";
constexpr const char* kNoNetwork = "No network connection";
constexpr const char* kDisk = "Disk";
constexpr int32_t kErrorUnreachable = 126;

// The members are none until the first Store and after Reset; the public getters turn none into an
// empty string.
struct Texts {
    std::optional<std::string> cost;
    std::optional<std::string> profileName;
    std::optional<std::string> interfaceType;
};

std::atomic<NetworkConnection::ConnectionLevel> level{NetworkConnection::ConnectionLevel::Disconnected};
std::atomic<bool> folderBacked{false};
std::mutex textsMutex;
Texts texts;

// Replaces all three texts together, so a reader never gets a mix within one copy. The level
// follows outside the lock, so another thread can briefly see the new texts with the old level.
void Store(NetworkConnection::ConnectionLevel newLevel, Texts newTexts) {
    {
        std::lock_guard lock(textsMutex);
        texts = std::move(newTexts);
    }
    level = newLevel;
}

Texts ReadTexts() {
    std::lock_guard lock(textsMutex);
    return texts;
}

// The enum has a fixed underlying type, so casting an unlisted number is well defined; it matches
// no case and comes back as digits. 71 gives "WiFi", 5 gives "5".
std::string InterfaceText(uint32_t ianaType) {
    using Type = NetworkConnection::IanaInterfaceType;
    switch (static_cast<Type>(ianaType)) {
    case Type::Ethernet: return "Ethernet";
    case Type::TokenRing: return "TokenRing";
    case Type::PPP: return "PPP";
    case Type::LoopBack: return "LoopBack";
    case Type::ATM: return "ATM";
    case Type::WiFi: return "WiFi";
    case Type::Tunnel: return "Tunnel";
    case Type::FireWire: return "FireWire";
    }
    return std::to_string(ianaType);
}

// The level and cost text of an internet connection by what it costs.
std::pair<NetworkConnection::ConnectionLevel, std::string> ByCost(const ConnectionCost& cost) {
    using Level = NetworkConnection::ConnectionLevel;
    switch (cost.networkCostType) {
    case NetworkCostType::Unrestricted:
        return {Level::Free, kUnrestricted};
    // Each flag that is set adds its sentence in this order: roaming and over the limit together
    // give "Fixed cost. Roaming possibly cost per byte expensive. Over data limit or very costly".
    case NetworkCostType::Fixed: {
        std::string text = "Fixed cost.";
        if (cost.roaming) text += " Roaming possibly cost per byte expensive.";
        if (cost.approachingDataLimit) text += " Approaching unrestricted limit";
        if (cost.overDataLimit) text += " Over data limit or very costly";
        return {Level::Metered, text};
    }
    case NetworkCostType::Variable: {
        std::string text = "Connection is metered and costed on a per-byte basis";
        if (cost.roaming) text += " and Roaming now: possibly on a very expensive network";
        return {Level::Metered, text};
    }
    // An unknown cost falls through to the last return and counts as metered, so it is never taken
    // for a free connection.
    case NetworkCostType::Unknown:
        break;
    }
    return {Level::Metered, "Maybe metered. Cost information is not available"};
}

// Weaker than the level test: a profile with local access only passes here. The query may throw,
// which Refresh catches.
bool CanReachNetwork() {
    auto profile = NetworkInformation::GetInternetConnectionProfile();
    return profile && profile->connectivityLevel != NetworkConnectivityLevel::None;
}

}  // namespace

bool NetworkConnection::Refresh() {
    ConnectionLevel newLevel;
    if (folderBacked) {
        newLevel = ConnectionLevel::Free;
        Store(newLevel, Texts{kDisk, kDisk, kDisk});
    } else {
        newLevel = ConnectionLevel::Disconnected;
        Texts newTexts{kNoNetwork, "No connection", ""};
        // Stored before the query so that both early returns below leave a complete "no
        // connection" state behind. It is passed as a copy because newTexts is filled further and
        // stored again.
        Store(newLevel, newTexts);
        std::optional<ConnectionProfile> profile;
        try {
            profile = NetworkInformation::GetInternetConnectionProfile();
        } catch (const std::exception&) {
            return false;  // the state stays at "no connection"
        }
        if (!profile) return false;

        newTexts.profileName = profile->profileName;
        newTexts.interfaceType = InterfaceText(profile->ianaInterfaceType);
        switch (profile->connectivityLevel) {
        // The level stays Disconnected and the cost text stays "No network connection", but the
        // profile name and interface type are already those of the profile.
        case NetworkConnectivityLevel::None:
            break;
        case NetworkConnectivityLevel::LocalAccess:
            newTexts.cost = "No internet connection";
            break;
        // Free without a look at the profile's cost, unlike full internet access, where ByCost
        // decides.
        case NetworkConnectivityLevel::ConstrainedInternetAccess:
            newLevel = ConnectionLevel::Free;
            newTexts.cost = "Internet cafe";
            break;
        case NetworkConnectivityLevel::InternetAccess:
            std::tie(newLevel, newTexts.cost) = ByCost(profile->cost);
            break;
        }
        Store(newLevel, std::move(newTexts));
    }

    // With no usable connection there is nothing to check further, and no error is logged.
    if (newLevel == ConnectionLevel::Disconnected) return false;
    bool reachable;
    try {
        reachable = CanReachNetwork();
    } catch (const std::exception&) {
        // Not knowing whether the network is there is not being connected:
        // the level must not say more than the answer does.
        level = ConnectionLevel::Disconnected;
        return false;
    }
    // Only the level is lowered. The texts stay as stored above, so CostText can still describe
    // the profile while IsConnected answers false.
    if (!reachable) {
        level = ConnectionLevel::Disconnected;
        Analytics::LogError(kErrorUnreachable);
        return false;
    }
    return true;
}

NetworkConnection::ConnectionLevel NetworkConnection::Level() {
    return level;
}

void NetworkConnection::SetUsesFolderBackedLibrary(bool value) {
    folderBacked = value;
}

bool NetworkConnection::UsesFolderBackedLibrary() {
    return folderBacked;
}

std::string NetworkConnection::InterfaceType() {
    return ReadTexts().interfaceType.value_or("");
}

std::string NetworkConnection::ProfileName() {
    return ReadTexts().profileName.value_or("");
}

bool NetworkConnection::IsFree() {
    return level == ConnectionLevel::Free;
}

bool NetworkConnection::IsMetered() {
    return level == ConnectionLevel::Metered;
}

// True for metered connections as well as free ones; a caller that must avoid costs needs IsFree.
bool NetworkConnection::IsConnected() {
    return level != ConnectionLevel::Disconnected;
}

std::string NetworkConnection::UnrestrictedText() {
    return kUnrestricted;
}

std::string NetworkConnection::CostText() {
    return ReadTexts().cost.value_or("");
}

void NetworkConnection::Reset() {
    // Empty Texts make the getters answer "", unlike a Refresh without a profile, which leaves the
    // "no connection" wording.
    Store(ConnectionLevel::Disconnected, Texts{});
    folderBacked = false;
}

// ---- Script registration: the state, read as static properties

namespace {

// Registered for void because the class has no instances: scripts see static properties only.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<void>("NetworkConnection", [](ScriptClassBuilder<void>& c) {
        c.StaticProperty("interfaceType", &NetworkConnection::InterfaceType);
        c.StaticProperty("profileName", &NetworkConnection::ProfileName);
        c.StaticProperty("isFree", &NetworkConnection::IsFree);
        c.StaticProperty("isMetered", &NetworkConnection::IsMetered);
        c.StaticProperty("isConnected", &NetworkConnection::IsConnected);
        c.StaticProperty("unrestrictedText", &NetworkConnection::UnrestrictedText);
        c.StaticProperty("costText", &NetworkConnection::CostText);
    });

}  // namespace

}  // namespace Folionix
