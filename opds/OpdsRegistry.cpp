/*
 * Holds the process-wide list of catalog sources and keeps it in a JSON file. Loading reads the
 * user's file, or derives a list from the built-in one when the file is absent or rejected, and
 * brings newly promoted built-in sources into a list that was read. Other code gets a copy of the
 * list or changes it through a callback; a change reaches the file when a save is asked for
 * afterwards. Saving needs a finished load, which also supplies the folder. One mutex guards the
 * list and another the writing, so readers do not wait for the disk.
 */
#include "opds/OpdsRegistry.h"

#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorUnknownMember = 16;
constexpr int32_t kErrorRejectedFile = 91;
constexpr std::string_view kIncompleteSource = "OpdsSource.Read failed: Incomplete OpdsSource definition";
constexpr std::string_view kPackagePrefix = "ms-appx:";
constexpr std::string_view kPackageWebPrefix = "ms-appx-web:";

// The file is rejected: a malformed member, a duplicate, a source without address.
struct RejectedFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The range is checked before narrowing, so 2147483648 rejects the file instead of turning into a
// negative version.
int32_t ReadInt32(JsonParser& parser) {
    int64_t value = parser.ReadInteger();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw RejectedFile("number out of range");
    return static_cast<int32_t>(value);
}

// A blank text is left out altogether; on reading, a missing title or description comes back empty
// and a missing logo as none.
void WriteTextMember(JsonWriter& writer, std::string_view name, std::string_view text) {
    std::string_view trimmed = Text::Trim(text);
    if (trimmed.empty()) return;
    writer.WriteKey(name);
    writer.WriteString(trimmed);
}

// Throws on the first bad member, and ReadOpdsRegistry then gives up the whole file, so a
// half-read set of promotions is not used.
InsertionOrderedMap<int32_t> ReadPromotions(JsonParser& parser) {
    if (parser.Current() != '{') throw RejectedFile("\"promotions\" is not an object");
    InsertionOrderedMap<int32_t> promotions;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> address = parser.ReadKey();
            int32_t version = ReadInt32(parser);
            if (!address) throw RejectedFile("a promotion without address");
            if (promotions.Find(*address)) throw RejectedFile("a promotion twice");
            promotions.Set(*address, version);
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    return promotions;
}

void ReadSources(JsonParser& parser, std::vector<OpdsSource>& sources) {
    if (parser.Current() != '[') throw RejectedFile("\"opdsSources\" is not an array");
    if (parser.ReadArrayStart()) {
        do sources.push_back(OpdsSource::Read(parser));
        while (parser.ReadNextMember());
    }
    parser.Expect(']');
}

// The process-wide registry and the folder of its file.
struct RegistryState {
    // Guards current, folder and savesAsked; lastWritten belongs to writeMutex.
    std::mutex mutex;
    std::optional<OpdsRegistry> current;
    std::optional<StorageFolder> folder;
    // Numbers the saves in the order their text was taken, so a higher number means a newer
    // registry.
    uint64_t savesAsked = 0;
    // Saves write one at a time, and never an older registry over a newer one.
    std::mutex writeMutex;
    // The number of the newest save that reached the file.
    uint64_t lastWritten = 0;
};

RegistryState& State() {
    // Created on first use; the language makes this initialisation run once even when threads race
    // for it.
    static RegistryState state;
    return state;
}

// A new user's list: the built-in one without the sources not recommended,
// the promoted ones counted as promoted already.
OpdsRegistry NewUserRegistry(const OpdsRegistry& builtIn) {
    OpdsRegistry registry = builtIn.Clone();
    // Goes backwards so that erasing a source does not shift those still to be visited.
    for (size_t i = registry.Sources.size(); i-- > 0;) {
        const OpdsSource& source = registry.Sources[i];
        if (source.NotRecommended)
            registry.Sources.erase(registry.Sources.begin() + static_cast<std::ptrdiff_t>(i));
        else if (source.PromotionVersion > 0)
            registry.Promotions[source.Href] = source.PromotionVersion;
    }
    return registry;
}

// Puts promoted built-in sources the user has not had at this version at the
// front of the list, in the built-in order; answers whether any was.
bool ApplyPromotions(OpdsRegistry& registry, const OpdsRegistry& builtIn) {
    bool changed = false;
    // Walking backwards while inserting at the front keeps the built-in order: with A, B and C
    // built in and A and C due, C goes in first and A before it, giving A, C and then the user's
    // list.
    for (size_t i = builtIn.Sources.size(); i-- > 0;) {
        const OpdsSource& source = builtIn.Sources[i];
        int32_t version = source.PromotionVersion;
        // Versions below 1 mean the source is not promoted.
        if (version < 1) continue;
        const int32_t* applied = registry.Promotions.Find(source.Href);
        // With version 2 already applied, a built-in version 2 is skipped even if the user has
        // since deleted the source; version 3 would bring it in again.
        if (applied && *applied >= version) continue;
        Analytics::LogAction("cp");
        // The user's own source with this address goes first, so the promoted one replaces it at
        // the front and does not appear twice.
        std::erase_if(registry.Sources, [&](const OpdsSource& own) { return own.Href == source.Href; });
        registry.Sources.insert(registry.Sources.begin(), source.Clone());
        registry.Promotions[source.Href] = version;
        changed = true;
    }
    return changed;
}

}  // namespace

// Members may come in any order, and those left out keep the defaults of OpdsSource, except for
// the address. An unknown member is skipped without being logged, unlike one at the top level of
// the file.
OpdsSource OpdsSource::Read(JsonParser& parser) {
    OpdsSource source;
    // Kept optional until the end so that a missing address can be told from an empty one.
    std::optional<std::string> href;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            std::string_view name = key ? std::string_view(*key) : std::string_view();
            if (name == "title") source.Title = parser.ReadString().value_or("");
            else if (name == "href") href = parser.ReadString();
            else if (name == "logo") source.Logo = parser.ReadString();
            else if (name == "description") source.Description = parser.ReadString().value_or("");
            else if (name == "promotionVersion") source.PromotionVersion = ReadInt32(parser);
            else if (name == "notrecommended") source.NotRecommended = parser.ReadBoolean();
            else parser.SkipValue();
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    if (!href) throw std::runtime_error(std::string(kIncompleteSource));
    source.Href = std::move(*href);
    if (source.Logo && source.Logo->starts_with(kPackagePrefix))
        source.Logo = std::string(kPackageWebPrefix) + source.Logo->substr(kPackagePrefix.size());
    return source;
}

std::string WriteOpdsRegistry(const OpdsRegistry& registry) {
    JsonWriter writer;
    writer.WriteObjectStart();
    writer.WriteKey("opdsRegistryFormatVersion");
    // Written as this constant, whatever FormatVersion the registry was read with.
    writer.WriteString("1.0");
    if (!registry.Promotions.Empty()) {
        writer.WriteKey("promotions");
        writer.WriteObjectStart();
        for (const auto& [address, version] : registry.Promotions) {
            writer.WriteKey(address);
            writer.WriteInteger(version);
        }
        writer.WriteObjectEnd();
    }
    writer.WriteKey("opdsSources");
    writer.WriteArrayStart();
    for (const OpdsSource& source : registry.Sources) {
        writer.WriteItemSeparator();
        writer.WriteObjectStart();
        WriteTextMember(writer, "title", source.Title);
        WriteTextMember(writer, "href", source.Href);
        WriteTextMember(writer, "logo", source.Logo.value_or(""));
        WriteTextMember(writer, "description", source.Description);
        writer.WriteKey("notrecommended");
        // Written raw because JSON booleans carry no quotes, which ReadBoolean expects on the way
        // back.
        writer.WriteRaw(source.NotRecommended ? "true" : "false");
        writer.WriteKey("promotionVersion");
        writer.WriteInteger(source.PromotionVersion);
        writer.WriteObjectEnd();
    }
    writer.WriteArrayEnd();
    writer.WriteObjectEnd();
    return writer.Text();
}

// Gives none when reading throws a standard exception at any point, discarding what was read so
// far; LoadOpdsRegistryAsync then starts from a new user's list.
std::optional<OpdsRegistry> ReadOpdsRegistry(std::string_view text) {
    OpdsRegistry registry;
    try {
        JsonParser parser(text);
        if (parser.ReadObjectStart()) {
            do {
                std::optional<std::string> key = parser.ReadKey();
                std::string_view name = key ? std::string_view(*key) : std::string_view();
                if (name == "opdsRegistryFormatVersion") {
                    registry.FormatVersion = parser.ReadString().value_or("1.0");
                } else if (name == "promotions") {
                    registry.Promotions = ReadPromotions(parser);
                } else if (name == "opdsSources") {
                    ReadSources(parser, registry.Sources);
                } else {
                    // A member a later version may add costs only itself.
                    Analytics::LogError(kErrorUnknownMember);
                    parser.SkipValue();
                }
            } while (parser.ReadNextMember());
        }
        parser.Expect('}');
    } catch (const std::exception&) {
        Analytics::LogError(kErrorRejectedFile);
        return std::nullopt;
    }
    return registry;
}

Task<void> LoadOpdsRegistryAsync(StorageFolder folder) {
    RegistryState& state = State();
    {
        std::lock_guard lock(state.mutex);
        // Already loaded, so there is nothing to do. The lock is let go after this check so that
        // reading the file does not block other users of the registry.
        if (state.current) co_return;
    }
    const OpdsRegistry& builtIn = GetBuiltInOpdsRegistry();
    std::optional<OpdsRegistry> registry;
    // Passing an error code makes the file check answer false instead of throwing when the path
    // cannot be examined.
    std::error_code missing;
    std::filesystem::path path = folder.Path() / std::string(OpdsRegistry::FileName);
    if (std::filesystem::is_regular_file(path, missing)) {
        try {
            registry = ReadOpdsRegistry(FileSystem::ReadFile(path));
        } catch (const std::exception&) {
            // A file that cannot be read is treated like a rejected one.
            registry.reset();
        }
    }
    // Stays false for a new user's list: it can be derived from the built-in one again, so the
    // file is left as it is until a save is asked for.
    bool save = false;
    if (!registry) registry = NewUserRegistry(builtIn);
    else save = ApplyPromotions(*registry, builtIn);
    {
        std::lock_guard lock(state.mutex);
        // A load that ran meanwhile has set the registry first: it stays.
        if (state.current) co_return;
        state.current = std::move(registry);
        // Set together with the registry, so later saves go to the folder it was loaded for.
        state.folder = folder;
    }
    // Must come after the lock is released, since the save takes the same mutex and std::mutex
    // cannot be locked twice by one thread.
    if (save) co_await SaveOpdsRegistryAsync();
}

// Takes the text and its number under one lock, then writes under the other. Throws logic_error
// before a load has finished; errors from the disk also reach the caller.
Task<void> SaveOpdsRegistryAsync() {
    RegistryState& state = State();
    std::string text;
    uint64_t save = 0;
    StorageFolder folder;
    {
        std::lock_guard lock(state.mutex);
        if (!state.current || !state.folder) throw std::logic_error("The catalog registry is not loaded");
        text = WriteOpdsRegistry(*state.current);
        save = ++state.savesAsked;
        folder = *state.folder;
    }
    {
        std::lock_guard lock(state.writeMutex);
        // If saves 1 and 2 are pending and 2 writes first, lastWritten is 2 and save 1 finds 1 > 2
        // false, so its older text is dropped.
        if (save > state.lastWritten) {
            std::filesystem::create_directories(folder.Path());
            FileSystem::WriteFileAtomic(folder.Path() / std::string(OpdsRegistry::FileName), text);
            // Set after the write has succeeded; a write that throws leaves the number alone and
            // does not hold back other saves.
            state.lastWritten = save;
        }
    }
    co_return;
}

// Changing the returned copy has no effect on the shared registry; use ChangeCurrentOpdsRegistry
// for that.
std::optional<OpdsRegistry> CurrentOpdsRegistry() {
    RegistryState& state = State();
    std::lock_guard lock(state.mutex);
    return state.current;
}

// The callback runs with the mutex held, so it must not call the functions here that lock it, such
// as CurrentOpdsRegistry or SaveOpdsRegistryAsync. Before a load the callback is not run and the
// answer is false. Nothing is written to the file here.
bool ChangeCurrentOpdsRegistry(const std::function<void(OpdsRegistry&)>& change) {
    RegistryState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.current) return false;
    change(*state.current);
    return true;
}

void ResetOpdsRegistryState() {
    RegistryState& state = State();
    // Locks both mutexes together without risk of deadlock, so no write is under way while the
    // state is cleared.
    std::scoped_lock lock(state.mutex, state.writeMutex);
    state.current.reset();
    state.folder.reset();
    // Both counters must restart together: with lastWritten left at 5, the next five saves would
    // be numbered 1 to 5 and skipped as outdated.
    state.savesAsked = 0;
    state.lastWritten = 0;
}

}  // namespace Folionix
