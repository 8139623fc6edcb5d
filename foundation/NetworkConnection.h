#pragma once

#include <cstdint>
#include <string>

namespace Folionix {

// The engine's view of the network: one level shared by the whole engine and
// short English texts for the user interface. The level changes only when
// Refresh runs (at library start, on a change of network status, before cloud
// work and before the statistics reports); the library and the statistics read
// it to decide whether they may use the network.
//
// Static state, readable and refreshable from any thread: the level is atomic,
// the texts are copied under a lock; two Refresh calls at once end with the
// state of whichever finishes last.
class NetworkConnection {
public:
    enum class ConnectionLevel : int32_t { Disconnected = 0, Metered = 1, Free = 2 };
    // IANA ifType numbers the interface text names; others show as numbers.
    enum class IanaInterfaceType : uint32_t {
        Ethernet = 6,
        TokenRing = 9,
        PPP = 23,
        LoopBack = 24,
        ATM = 37,
        WiFi = 71,
        Tunnel = 131,
        FireWire = 144,
    };

    NetworkConnection() = delete;

    // Re-reads the internet connection profile (NetworkInformation) and
    // answers whether the level came out above Disconnected.
    static bool Refresh();

    // The level as the last Refresh left it; Disconnected before the first.
    static ConnectionLevel Level();

    // Set by the library when its archive is the folder-backed one, which
    // needs no network: Refresh then reports Free with the texts "Disk".
    static void SetUsesFolderBackedLibrary(bool folderBacked);
    static bool UsesFolderBackedLibrary();

    // ---- Script-visible members, in interface order
    static std::string InterfaceType();  // "" before the first Refresh
    static std::string ProfileName();    // "" before the first Refresh
    static bool IsFree();
    static bool IsMetered();
    static bool IsConnected();
    static std::string UnrestrictedText();
    static std::string CostText();  // "" before the first Refresh

    // Back to the state of a fresh start, the folder-backed flag cleared too
    // (tests, the host's static reset).
    static void Reset();
};

}  // namespace Folionix
