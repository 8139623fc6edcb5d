#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// "LibraryMetadata.json": every card of the card index with its card JSON,
// the most-recently-used list and the active card.
namespace Folionix {

class ALibrary;
class JsonWriter;
class LibraryState;

// The category given to cards that were in the recycle bin.
inline constexpr std::string_view RecycledCategory = "!RECYCLED";

// Writes the state's object; walks the index under the library lock.
void WriteLibraryMetadata(const LibraryState& state, JsonWriter& writer);
std::string WriteLibraryMetadataText(const LibraryState& state);

// Reads the file's text into the state: registers the cards, then fills the
// most-recently-used list and the active card from the ids it knows. Each
// card's value is read on its own, so a card that cannot be read costs only
// itself; text that is not JSON ends the read with JsonParserException,
// keeping what was read before it. Unknown members of the file log "e133".
void ReadLibraryMetadata(LibraryState& state, const std::shared_ptr<ALibrary>& library, std::string_view text);

// Cards read with the recycled flag since the process started.
int64_t RecycledCardCount();

}  // namespace Folionix
