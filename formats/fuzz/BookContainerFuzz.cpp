// Bytes of a book file of unknown type: detection, every entry of a ZIP
// container, text decoding and the load of the package document. Every
// failure must be an exception; a crash, a sanitizer report, a leak or a
// hang is a finding.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "formats/container/BookContainers.h"
#include "foundation/SafePath.h"

using namespace Folionix;

namespace {

// Entries decoded as text per input: enough to reach the decoders without
// making one input as slow as a whole book.
constexpr size_t kTextEntries = 3;

void ReadContainer(FileBookContainer& container) {
    std::vector<std::string> names = container.EntryNames();
    for (const std::string& name : names) {
        try {
            container.GetEntryBytes(name);
        } catch (const std::exception&) {
        }
        IsSafePath(name);
    }
    for (size_t i = 0; i < names.size() && i < kTextEntries; ++i) {
        try {
            ABookContainer::OpenTextReader(container, names[i], false);
        } catch (const std::exception&) {
        }
    }
    try {
        ABookContainer::LoadDocument(container, "*.opf", "", false);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    // The decoders see the raw bytes too, as a text or an XML entry.
    for (bool xml : {false, true}) {
        try {
            ABookContainer::EncodedTextReader(input, xml).ReadToEnd();
        } catch (const std::exception&) {
        }
    }
    auto bytes = std::make_shared<const ByteSpan::ByteArray>(data, data + size);
    try {
        std::unique_ptr<ABookContainer> container = DetectBookContainer(LocalSource{}, bytes);
        if (auto* file = dynamic_cast<FileBookContainer*>(container.get())) ReadContainer(*file);
    } catch (const std::exception&) {
    }
    return 0;
}
