#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/InsertionOrderedMap.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class JsonParser;

// One catalog the user keeps.
struct OpdsSource {
    std::string Title;
    std::string Href;
    std::optional<std::string> Logo;
    std::string Description;
    bool NotRecommended = false;
    int32_t PromotionVersion = 0;

    // Reads one source object; fails with std::runtime_error
    // "OpdsSource.Read failed: Incomplete OpdsSource definition" without
    // "href", with JsonParserException on bad JSON.
    static OpdsSource Read(JsonParser& parser);
    OpdsSource Clone() const { return *this; }
};

// The user's list of catalog sources ("OpdsRegistry.json"), or the built-in
// list. A value: copies are deep.
struct OpdsRegistry {
    static constexpr std::string_view FileName = "OpdsRegistry.json";

    std::string FormatVersion = "1.0";
    std::vector<OpdsSource> Sources;
    // For each promoted address, the highest promotion version applied, in
    // the order the addresses were first promoted (the file keeps it).
    InsertionOrderedMap<int32_t> Promotions;

    OpdsRegistry Clone() const { return *this; }
};

// The file's text: members in the file's fixed order.
std::string WriteOpdsRegistry(const OpdsRegistry& registry);
// The registry of a file's text; none for a file that is rejected (error 91;
// an unknown top-level member is skipped with error 16).
std::optional<OpdsRegistry> ReadOpdsRegistry(std::string_view text);

// The catalogs that ship with the app, made on first use; never changed.
const OpdsRegistry& GetBuiltInOpdsRegistry();

// The process-wide current registry. The first load reads the file of the
// folder (once per process) or starts from the built-in list; later loads do
// nothing. Thread-safe: the state is guarded by a lock, never held while a
// task is awaited.
Task<void> LoadOpdsRegistryAsync(StorageFolder folder);
// Writes the current registry into the folder of the first load. Saves are
// serialized and each replaces the file atomically with the registry as it
// was when the save was asked for; a save that finds a newer one already
// written writes nothing. Fails with the file system's error; the registry
// in memory stays as it is.
Task<void> SaveOpdsRegistryAsync();

// A copy of the current registry; none before the first load.
std::optional<OpdsRegistry> CurrentOpdsRegistry();
// Changes the current registry under its lock (none before the first load:
// nothing happens and false is answered). The change must not block.
bool ChangeCurrentOpdsRegistry(const std::function<void(OpdsRegistry&)>& change);
// Forgets the current registry and its folder, as at a new start of the process.
void ResetOpdsRegistryState();

}  // namespace Folionix
