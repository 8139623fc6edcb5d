#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mobi/MobiItem.h"
#include "formats/mobi/MobiHeader.h"

namespace Folionix {

// The package document "package.opf" of a converted Mobipocket book. Every
// value from the book is escaped, and characters XML cannot hold are
// dropped, so that the document always loads.
class OpfBuilder {
public:
    OpfBuilder(const MobiMetadata& metadata, std::vector<std::string> files, MobiItems& items, std::string guide);

    // BookFormatException when the cover or thumbnail value is not a decimal number.
    std::string Build(std::string_view ncxPath);

    // '&', '<', '>', '"' and '\'' as entities, in that order; characters XML
    // 1.0 cannot hold (controls other than tab, line feed and carriage
    // return, U+FFFE, U+FFFF) dropped.
    static std::string XmlEscape(std::string_view text);

private:
    const MobiMetadata& metadata_;
    std::vector<std::string> files_;
    MobiItems& items_;
    std::string guide_;
};

// The guide references of the content's guide element, links made into
// "content.html" fragments and escaped again; "" without a guide.
std::string ExtractGuide(std::string_view content);

}  // namespace Folionix
