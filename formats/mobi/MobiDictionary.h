#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/mobi/MobiHeader.h"

namespace Folionix {

// The inline markup of a Mobipocket dictionary ("idx:entry", "idx:orth",
// "idx:infl", "idx:iform"), rebuilt from its orthographic and inflection
// indexes as byte position -> markup. Headwords and forms are escaped.
class MobiDictionary {
public:
    explicit MobiDictionary(const MobiHeader& header) : header_(header) {}

    std::map<int64_t, std::string> Build() const;

    // The headword with the rule applied; none when the rule does not fit it.
    static std::optional<std::vector<uint8_t>> ApplyInflectionRule(std::vector<uint8_t> word,
                                                                   std::span<const uint8_t> rule);

private:
    const MobiHeader& header_;
};

}  // namespace Folionix
