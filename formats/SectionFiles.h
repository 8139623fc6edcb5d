#pragma once

#include <cstdint>
#include <string>

#include "library/package/BookManifestBuilder.h"
#include "platform/Storage.h"
#include "platform/Task.h"
#include "platform/XmlDocument.h"

namespace Folionix {

// "Section<n>.xhtml", n in decimal without padding.
std::string SectionFileName(size_t number);

// Writes a section of paragraphs (a "section" element holding "p" elements)
// as the next section file of the builder's list and adds its characters to
// the builder's size; nothing for a count below 1. Characters XML cannot
// hold are dropped rather than failing the book.
Task<void> WriteTextSection(StorageFolder folder, BookManifestBuilder& builder, const XmlElement& section,
                            int64_t characterCount);

}  // namespace Folionix
