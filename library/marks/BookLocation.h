#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// A place inside a converted book, parsed from its text form
// "lmr://" section "@" start ["-" end]. A position is an element path
// ("root", or "/" before each non-negative decimal number) followed by an
// optional separator ("." or ":") and a decimal character offset. Marks are
// named, ordered and found by their location, and a voice note's file name is
// made from its mark's location.
//
// Parsing and comparing change no state. A reference without "@" is an
// argument error (std::invalid_argument); a path piece, an offset or a
// "Section" number that is not a decimal integer is a format error
// (FormatException). Mark references come from the reading view and from
// the cloud copy of "Marks.json": they are outside input.
struct BookLocation {
    std::string section;     // the section identifier: an entry of the book's section list
    std::string position;    // the position text as given
    std::vector<int32_t> path;  // "root" is empty; "/4/2" is (0, 4, 2)
    bool dotted = false;     // "." is the separator: the place lies before the elements below its path
    int32_t offset = 0;
};

// The book's section list ("sections" of "BookManifest.json"), none when the
// marks were loaded without one.
using SectionList = std::optional<std::vector<std::string>>;

BookLocation ParseMarkStartLocation(std::string_view reference);
// The end of the range; the start again when the reference has no "-".
BookLocation ParseMarkEndLocation(std::string_view reference);

// The number after "Section" up to the first "." ("Section12.xhtml" is 12);
// for other identifiers the index of the first equal entry of the list, -1
// when none is. An identifier beginning "Section" without a "." after it, and
// one that needs a list when there is none, are argument errors.
int32_t GetSectionOrder(std::string_view section, const SectionList& sections);

// Negative when a lies before b, positive when after, 0 at the same place.
// Different sections compare by their order; two different sections of one
// order (two identifiers missing from the list, say) compare by their text,
// so that they are never taken for one place.
int32_t CompareMarkLocations(const BookLocation& a, const BookLocation& b, const SectionList& sections);

// -1 when range x lies wholly before range y (ending where y begins counts),
// 1 when wholly after, 0 when they overlap. Equal texts give 0.
int32_t CompareMarkReferences(std::string_view x, std::string_view y, const SectionList& sections);

// The order a book's marks are kept in: by start, then by end; equal texts
// give 0 without being parsed.
int32_t CompareMarkOrder(std::string_view x, std::string_view y, const SectionList& sections);

// Whether a voice note's name can be made from the reference: it holds no
// control character. References come from the page and from other devices'
// "Marks.json"; a NUL would end the name where the system reads it, so that
// "BookManifest.json" followed by a NUL would name the manifest.
bool CanNameVoiceNote(std::string_view reference);
// The extension of a voice note's file.
inline constexpr std::string_view VoiceNoteExtension = ".mp3";
// The name of a mark's voice note in its package folder: the reference
// without "lmr://", with "@" made "$", "/" made "_" and ":" made "'", and
// ".mp3" appended. The name holds no "/", so it never leaves the folder. A
// reference CanNameVoiceNote refuses is an argument error.
std::string GetVoiceNoteFileName(std::string_view reference);
// The mark reference a voice note's file name was made from (the last four
// characters, the extension, are dropped). A name shorter than that is an
// argument error.
std::string ReferenceFromVoiceNoteFileName(std::string_view fileName);

}  // namespace Folionix
