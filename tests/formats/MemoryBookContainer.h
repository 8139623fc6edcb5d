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
            if (Matches(name, nameOrPattern)) {
                SetEntryName(name);
                return bytes;
            }
        }
        return std::nullopt;
    }

private:
    static bool Matches(const std::string& name, std::string_view pattern) {
        if (name == pattern) return true;
        if (pattern.empty() || pattern[0] != '*') return false;
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string_view rest = pattern.substr(1);
        return lower.size() >= rest.size() && lower.compare(lower.size() - rest.size(), rest.size(), rest) == 0;
    }

    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_;
};

}  // namespace Folionix::Testing
