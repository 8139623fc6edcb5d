// Feeds arbitrary bytes, as text, to the tolerant HTML reader and writes the
// tree back the way the section writers do. Any exception that escapes is a
// finding: the reader must absorb every input, and its tree must always be
// writable once the characters XML cannot hold are dropped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/html/HtmlParser.h"
#include "platform/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Folionix::XmlDocument> document = Folionix::HtmlParser::LoadHtmlDocument(text);
    if (document) (void)document->ToString(Folionix::XmlWriteOptions{.dropInvalidCharacters = true});
    return 0;
}
