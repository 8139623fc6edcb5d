#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/container/ABookContainer.h"

namespace Folionix::Testing {

// A book container over entries given in memory, in the order given, with
// the same name and pattern rules as a ZIP archive's.
class MemoryBookContainer : public ABookContainer {
public:
    explicit MemoryBookContainer(std::string mediaType = "application/epub+zip")
        : ABookContainer(std::move(mediaType)) {}

    MemoryBookContainer& Add(std::string name, std::string_view content) {
        entries_.emplace_back(std::move(name), std::vector<uint8_t>(content.begin(), content.end()));
        return *this;
    }
    MemoryBookContainer& Add(std::string name, std::vector<uint8_t> content) {
        entries_.emplace_back(std::move(name), std::move(content));
        return *this;
    }

    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override {
        for (const auto& [name, bytes] : entries_) {
            if (MatchesEntryName(name, nameOrPattern)) {
                SetEntryName(name);
                return bytes;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_;
};

}  // namespace Folionix::Testing
