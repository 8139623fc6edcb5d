#include "formats/SectionFiles.h"

#include "foundation/Import.h"

namespace Folionix {

std::string SectionFileName(size_t number) { return "Section" + std::to_string(number) + ".xhtml"; }

Task<void> WriteTextSection(StorageFolder folder, BookManifestBuilder& builder, const XmlElement& section,
                            int64_t characterCount) {
    // An empty section takes no number, so the numbers of the files stay
    // without gaps.
    if (characterCount < 1) co_return;
    // Plain texts often carry form feeds and other controls; they are dropped
    // so that one such character does not fail the whole book.
    std::string text = section.ToString(XmlWriteOptions{.dropInvalidCharacters = true});
    std::string name = SectionFileName(builder.Sections.size());
    builder.Sections.push_back(name);
    co_await Import::CreateFileByPathAsync(folder, name, text);
    builder.Size += characterCount;
}

}  // namespace Folionix
