/*
 * Answers which connection, if any, reaches the internet, and tells subscribers when that may have
 * changed. A query goes through the process-wide view: a forced level wins, otherwise the
 * installed source is asked. The system source tries its environment variable, then the IPv4 and
 * IPv6 routing tables, then the interface folders, and stops at the first that decides. The fake
 * replays queued answers before its set profile. The process-wide state sits behind one mutex that
 * is released before handlers run, since they may call back in.
 */
#include "platform/NetworkInformation.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/Text.h"

namespace Folionix {

std::optional<ConnectionProfile> ProfileForLevel(NetworkLevel level, std::string profileName) {
    if (level == NetworkLevel::Disconnected) return std::nullopt;
    ConnectionProfile profile;
    profile.profileName = std::move(profileName);
    profile.ianaInterfaceType = 6;
    profile.connectivityLevel = NetworkConnectivityLevel::InternetAccess;
    profile.cost.networkCostType = level == NetworkLevel::Metered ? NetworkCostType::Fixed : NetworkCostType::Unrestricted;
    return profile;
}

// ---- the system's view --------------------------------------------------------

namespace {

constexpr const char* kConnectionVariable = "FOLIONIX_CONNECTION";
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

// Gives an empty string when the file cannot be opened or has no text, so a missing entry reads
// like one without a value.
std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return std::string(Text::Trim(line));
}

// "unknown" is what tunnels and PPP links report while they carry traffic.
bool IsInterfaceUp(const std::filesystem::path& sysClassNet, const std::string& name) {
    // The name becomes a path component below, so one with a slash or a leading dot, which could
    // lead out of the folder, counts as not up, as does loopback.
    if (name.empty() || name == "lo" || name.find('/') != std::string::npos || name.starts_with(".")) return false;
    std::string state = ReadFirstLine(sysClassNet / name / "operstate");
    return state == "up" || state == "unknown";
}

uint32_t IanaTypeOf(const std::filesystem::path& sysClassNet, const std::string& name) {
    std::filesystem::path folder = sysClassNet / name;
    std::error_code error;
    // Wi-Fi is tested before the type file, since wireless adapters commonly report type 1 there
    // and would come out as Ethernet (6). The error overload makes an unreadable folder count as
    // not wireless instead of throwing.
    if (std::filesystem::exists(folder / "wireless", error)) return 71;
    std::ifstream uevent(folder / "uevent");
    for (std::string line; std::getline(uevent, line);) {
        if (line == "DEVTYPE=wlan") return 71;
        if (line == "DEVTYPE=wwan") return 243;
    }
    // An unreadable type file gives an empty text, which the map does not hold, so the answer is
    // then 1.
    std::string type = ReadFirstLine(folder / "type");
    static const std::map<std::string, uint32_t> byArpType = {
        {"1", 6},       // Ethernet
        {"19", 37},     // ATM
        {"24", 144},    // IEEE 1394
        {"512", 23},    // PPP
        {"768", 131}, {"769", 131}, {"776", 131}, {"65534", 131},  // tunnels
        {"772", 24},    // loopback
        {"800", 9},     // token ring
    };
    auto it = byArpType.find(type);
    return it == byArpType.end() ? 1 : it->second;  // 1: IANA "other"
}

struct RouteTable {
    // Set once either table could be opened. It tells a host without a default route, which is
    // disconnected, from one whose tables are hidden, where the interfaces are tried instead.
    bool readable = false;
    std::string defaultInterface;  // empty when there is no usable default route
};

// IPv4: a route with destination and mask 0 that is up.
void ReadIpv4Routes(const std::filesystem::path& procNet, const std::filesystem::path& sysClassNet, RouteTable& table) {
    std::ifstream in(procNet / "route");
    if (!in) return;
    table.readable = true;
    std::string line;
    std::getline(in, line);  // column titles
    // The emptiness test comes first, so reading ends at the first usable route in file order,
    // whatever its metric.
    while (table.defaultInterface.empty() && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        // The flags are hexadecimal text: "0003" parses to 3, which has the up bit 0x0001 and not
        // the reject bit 0x0200, so the route qualifies. Text that is no number parses to 0 and is
        // refused as not up.
        unsigned value = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        if (destination == "00000000" && mask == "00000000" && (value & kRouteUp) && !(value & kRouteReject) &&
            IsInterfaceUp(sysClassNet, name))
            table.defaultInterface = name;
    }
}

// IPv6: destination ::/0 that is up and not a reject route (a host without
// IPv6 keeps an unreachable default over "lo").
void ReadIpv6Routes(const std::filesystem::path& procNet, const std::filesystem::path& sysClassNet, RouteTable& table) {
    std::ifstream in(procNet / "ipv6_route");
    if (!in) return;
    table.readable = true;
    std::string line;
    while (table.defaultInterface.empty() && std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string column; fields >> column;) columns.push_back(column);
        // Column 0 is the destination, 1 its prefix length, 8 the flags and 9 the interface.
        // Skipping lines of another length also keeps these indexes in range.
        if (columns.size() != 10) continue;
        unsigned value = static_cast<unsigned>(std::strtoul(columns[8].c_str(), nullptr, 16));
        // Flags of "00200200" contain 0x0200, so such an entry is refused before its interface is
        // looked at.
        if (columns[0] == std::string(32, '0') && columns[1] == "00" && (value & kRouteUp) &&
            !(value & kRouteReject) && IsInterfaceUp(sysClassNet, columns[9]))
            table.defaultInterface = columns[9];
    }
}

ConnectionProfile ProfileOfInterface(const std::filesystem::path& sysClassNet, const std::string& name) {
    ConnectionProfile profile;
    profile.profileName = name;
    profile.ianaInterfaceType = IanaTypeOf(sysClassNet, name);
    profile.connectivityLevel = NetworkConnectivityLevel::InternetAccess;
    profile.cost.networkCostType = NetworkCostType::Unrestricted;
    return profile;
}

}  // namespace

SystemNetworkInformation::SystemNetworkInformation(std::filesystem::path procNet, std::filesystem::path sysClassNet)
    : procNet_(std::move(procNet)), sysClassNet_(std::move(sysClassNet)) {}

std::optional<NetworkLevel> SystemNetworkInformation::ParseLevel(std::string_view text) {
    std::string value = Text::AsciiToLower(Text::Trim(text));
    if (value == "disconnected") return NetworkLevel::Disconnected;
    if (value == "metered") return NetworkLevel::Metered;
    if (value == "free") return NetworkLevel::Free;
    return std::nullopt;
}

std::optional<ConnectionProfile> SystemNetworkInformation::GetInternetConnectionProfile() {
    // An empty or unrecognised value is ignored and the system is asked as usual.
    if (const char* forced = std::getenv(kConnectionVariable))
        if (auto level = ParseLevel(forced)) return ProfileForLevel(*level, kConnectionVariable);

    RouteTable table;
    ReadIpv4Routes(procNet_, sysClassNet_, table);
    // IPv6 is read only when IPv4 gave no interface, so with both in use the IPv4 default route
    // names the profile.
    if (table.defaultInterface.empty()) ReadIpv6Routes(procNet_, sysClassNet_, table);
    if (!table.defaultInterface.empty()) return ProfileOfInterface(sysClassNet_, table.defaultInterface);
    // A table that was read and holds no usable default route is an answer in itself, so the guess
    // below is not tried.
    if (table.readable) return std::nullopt;

    // No routing table to read (a restricted sandbox): an interface that is up
    // is the best sign left.
    std::error_code error;
    std::filesystem::directory_iterator it(sysClassNet_, error), end;
    if (error) return std::nullopt;
    for (; it != end; it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().string();
        // Only "up" counts here. IsInterfaceUp also accepts "unknown", but there a default route
        // already speaks for the link.
        if (name != "lo" && ReadFirstLine(it->path() / "operstate") == "up")
            return ProfileOfInterface(sysClassNet_, name);
    }
    return std::nullopt;
}

// ---- the fake -----------------------------------------------------------------

std::optional<ConnectionProfile> FakeNetworkInformation::GetInternetConnectionProfile() {
    std::lock_guard lock(mutex_);
    ++calls_;
    // The standing failure is tested before the queue, so queued answers are kept until
    // SetFailing(false). The call is counted either way.
    if (failing_) throw std::runtime_error("The network information cannot be read");
    if (!queued_.empty()) {
        // The entry leaves the queue before its failure is thrown, so one QueueFailure spoils one
        // call and the next call moves on.
        Answer next = std::move(queued_.front());
        queued_.erase(queued_.begin());
        if (next.fails) throw std::runtime_error("The network information cannot be read");
        return next.profile;
    }
    return profile_;
}

void FakeNetworkInformation::SetLevel(NetworkLevel level) {
    SetProfile(ProfileForLevel(level, "Fake"));
}

void FakeNetworkInformation::SetProfile(std::optional<ConnectionProfile> profile) {
    std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
}

void FakeNetworkInformation::QueueProfile(std::optional<ConnectionProfile> profile) {
    std::lock_guard lock(mutex_);
    queued_.push_back(Answer{false, std::move(profile)});
}

void FakeNetworkInformation::QueueFailure() {
    std::lock_guard lock(mutex_);
    queued_.push_back(Answer{true, std::nullopt});
}

void FakeNetworkInformation::SetFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

int FakeNetworkInformation::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// ---- the process-wide view ----------------------------------------------------

namespace {

// The mutex guards the other fields. The source stays null until Current needs it or Install sets
// it.
struct NetworkState {
    std::mutex mutex;
    std::shared_ptr<INetworkInformation> source;
    std::optional<NetworkLevel> forced;
    NetworkInformation::HandlerId nextId = 1;
    std::map<NetworkInformation::HandlerId, NetworkInformation::Handler> handlers;
};

// A function-local static is built on first use, so static initialisers elsewhere can already call
// in.
NetworkState& State() {
    static NetworkState state;
    return state;
}

}  // namespace

std::shared_ptr<INetworkInformation> NetworkInformation::Current() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.source) state.source = std::make_shared<SystemNetworkInformation>();
    return state.source;
}

std::shared_ptr<INetworkInformation> NetworkInformation::Install(std::shared_ptr<INetworkInformation> source) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // The answer is null when no source was installed and Current had not yet made the default.
    // Installing null leaves the field empty, and the next Current builds a fresh system source.
    auto previous = std::move(state.source);
    state.source = std::move(source);
    return previous;
}

void NetworkInformation::ForceLevel(std::optional<NetworkLevel> level) {
    {
        auto& state = State();
        std::lock_guard lock(state.mutex);
        state.forced = level;
    }
    // Raised after the block above has released the mutex, because raising locks the same
    // non-recursive mutex. The event goes out even when the level is the same as before.
    RaiseNetworkStatusChanged();
}

std::optional<ConnectionProfile> NetworkInformation::GetInternetConnectionProfile() {
    std::optional<NetworkLevel> forced;
    {
        auto& state = State();
        std::lock_guard lock(state.mutex);
        forced = state.forced;
    }
    // A forced level answers without touching the source, so a source that would throw is not
    // reached.
    if (forced) return ProfileForLevel(*forced, "Forced");
    // The source is read outside the lock: the system's may touch files.
    return Current()->GetInternetConnectionProfile();
}

NetworkInformation::HandlerId NetworkInformation::AddNetworkStatusChanged(Handler handler) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Ids count up from 1 and a removed one is not handed out again, so a stale id cannot remove a
    // later handler.
    HandlerId id = state.nextId++;
    state.handlers.emplace(id, std::move(handler));
    return id;
}

// An unknown or already removed id changes nothing. A raise that has already copied its handlers
// can still call this one after the removal.
void NetworkInformation::RemoveNetworkStatusChanged(HandlerId id) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.handlers.erase(id);
}

void NetworkInformation::RaiseNetworkStatusChanged() {
    std::vector<Handler> handlers;
    {
        auto& state = State();
        std::lock_guard lock(state.mutex);
        // The copy lets handlers add or remove handlers during the raise; those added meanwhile
        // wait for the next one. The map is ordered by id, so handlers run in the order they were
        // added. If one throws, the exception reaches the raiser and the later ones are not
        // called.
        for (const auto& [id, handler] : state.handlers) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler();
}

}  // namespace Folionix
