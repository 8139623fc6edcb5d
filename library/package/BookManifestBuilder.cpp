/*
 * Builds the text of a package's "BookManifest.json" and writes it into the work folder.
 * StoreBookManifest first settles the publication date and the cover, then calls ManifestText,
 * which passes the fields in a fixed order to ManifestLines; that helper trims, escapes and
 * indents them line by line. WithTimeLoaded works on a finished text instead: it finds one line by
 * the exact layout ManifestLines gives it and swaps the value. Both sides share the line end, the
 * indent and the time pattern, so a change of layout has to suit both.
 */
#include "library/package/BookManifestBuilder.h"

#include <algorithm>

#include "foundation/AppVersion.h"
#include "foundation/Import.h"
#include "foundation/JsonWriter.h"
#include "foundation/SafePath.h"
#include "foundation/Escaping.h"
#include "library/package/BookPackage.h"
#include "library/package/GeneralDate.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// WithTimeLoaded searches for this line end and for kIndent byte for byte, so a text whose lines
// end in a bare "\n" yields none there.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kIndent = "    ";
constexpr std::string_view kTimeLoadedPattern = "yyyy-MM-dd:HH:mm:ss";
constexpr std::string_view kDatePublishedPattern = "yyyy-MM-dd";

// A text given as it is (an address, a file name, a package path).
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    JsonWriter::AppendEscaped(out, text);
    return out;
}

// A text from the book, as EscapeMetadataText prepared it: its escaped pairs
// "\\" and "\"" stay as they are; a quote or backslash it did not escape, and
// any control character, is escaped here.
std::string EscapePreparedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a backslash directly before a backslash or a quote starts a pair. In \\" the first
        // two characters are a pair and the quote after them is bare, so it gets escaped. A
        // backslash before an n, or at the end of the text, starts no pair and stays in the run to
        // be escaped.
        if (text[i] != '\\' || i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"'))
            continue;
        JsonWriter::AppendEscaped(out, text.substr(runStart, i - runStart));
        out.append(text, i, 2);
        // Moves i to the second half of the pair and lets the loop step past it, so that half is
        // not taken for the start of another pair.
        runStart = ++i + 1;
    }
    JsonWriter::AppendEscaped(out, text.substr(runStart));
    return out;
}

// Using Text for a prepared value would escape its backslashes a second time: \" would become \\\"
// and read back with a backslash in it.
enum class Escaping { Text, Prepared };

std::string Escape(std::string_view text, Escaping escaping) {
    return escaping == Escaping::Text ? EscapeText(text) : EscapePreparedText(text);
}

// Collects the manifest as indented lines. It does not check nesting or commas: the caller pairs
// Indent with Outdent and ArrayStart with ArrayEnd, and says which member or array is the last,
// since JSON allows no comma before a closing bracket.
class ManifestLines {
public:
    void Line(std::string_view content) {
        for (int i = 0; i < level_; ++i) out_ += kIndent;
        out_ += content;
        out_ += kLineEnd;
    }
    void Indent() { ++level_; }
    void Outdent() { --level_; }

    // "key":"value" with "," unless last; nothing when the value, trimmed, is empty.
    void TextMember(std::string_view key, std::string_view value, Escaping escaping, bool last = false) {
        std::string_view trimmed = Text::Trim(value);
        // A member passed over here leaves the comma of the line before it in place, so something
        // must still follow. ManifestText therefore ends each author with Member, which writes
        // even an empty name.
        if (trimmed.empty()) return;
        Member(key, trimmed, escaping, last);
    }
    void OptionalTextMember(std::string_view key, const std::optional<std::string>& value, Escaping escaping) {
        if (value) TextMember(key, *value, escaping);
    }
    // Written also when the value is empty.
    void Member(std::string_view key, std::string_view value, Escaping escaping, bool last) {
        std::string line = "\"";
        line += key;
        line += "\":\"";
        line += Escape(value, escaping);
        line += last ? "\"" : "\",";
        Line(line);
    }
    void ArrayStart(std::string_view key) {
        std::string line = "\"";
        line += key;
        line += "\":[";
        Line(line);
        Indent();
    }
    void StringElements(const std::vector<std::string>& values, Escaping escaping) {
        for (size_t i = 0; i < values.size(); ++i) {
            bool last = i + 1 == values.size();
            // An empty last element is still written, as "", because the element before it already
            // has its comma. The values a, empty, b give two lines; the values a, empty also give
            // two, the second being "".
            if (!last && values[i].empty()) continue;
            std::string line = "\"";
            line += Escape(values[i], escaping);
            line += last ? "\"" : "\",";
            Line(line);
        }
    }
    void ArrayEnd(bool last) {
        Outdent();
        Line(last ? "]" : "],");
    }

    std::string Take() { return std::move(out_); }

private:
    std::string out_;
    int level_ = 0;
};

bool IsEmptyOrNone(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

BookManifestBuilder::BookManifestBuilder(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                                         std::optional<std::string> externalCoverUrl, std::string packageFormat,
                                         DateTime timeLoaded)
    : SourceUrl(std::move(sourceUrl)),
      SourceFileName(std::move(sourceFileName)),
      ExternalCoverUrl(std::move(externalCoverUrl)),
      PackageFormat(std::move(packageFormat)),
      TimeLoaded(timeLoaded.Format(kTimeLoadedPattern)) {}

void BookManifestBuilder::AddGenres(const std::optional<std::string>& text) {
    if (!text) return;
    // The views below point into this string, so it has to outlive the loop. Preparing before
    // splitting also lets the duplicate check compare prepared text with prepared text; "Fantasy;
    // Poetry, Fantasy;" adds two genres.
    std::string prepared = EscapeMetadataText(std::string_view(*text));
    std::string_view rest = Text::Trim(prepared);
    while (true) {
        size_t end = rest.find_first_of(";,");
        std::string_view part = Text::Trim(rest.substr(0, end));
        if (!part.empty() && std::find(Genres.begin(), Genres.end(), part) == Genres.end())
            Genres.emplace_back(part);
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
}

std::string BookManifestBuilder::CompletedAuthorName(const Author& author) {
    // A last name "Doe" with a first name "Jane" gives "Doe, Jane"; a first name alone gives
    // "Jane" without the comma. FileAs and MiddleName play no part, and the result is empty when
    // no other field has text.
    if (!IsEmptyOrNone(author.Name)) return *author.Name;
    std::string name = author.LastName.value_or(std::string());
    if (!IsEmptyOrNone(author.FirstName)) {
        if (!name.empty()) name += ", ";
        name += *author.FirstName;
    }
    if (!name.empty()) return name;
    for (const std::optional<std::string>* candidate : {&author.Nickname, &author.HomePage, &author.Email}) {
        if (!IsEmptyOrNone(*candidate)) return **candidate;
    }
    return name;
}

std::optional<std::string> BookManifestBuilder::WithTimeLoaded(std::string_view manifestText, DateTime timeLoaded) {
    // Its line as ManifestLines writes it; book texts are escaped, so no
    // value holds a line end followed by this member.
    std::string start = std::string(kLineEnd) + std::string(kIndent) + "\"timeLoaded\":\"";
    // Members of an author stand twelve blanks deep, so they cannot match a line end, four blanks
    // and a quote.
    size_t begin = manifestText.find(start);
    if (begin == std::string_view::npos) return std::nullopt;
    begin += start.size();
    // The formatted time holds no quote, so the next one closes the value; the text from there on
    // is copied unchanged.
    size_t end = manifestText.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    std::string text(manifestText.substr(0, begin));
    text += EscapeText(timeLoaded.Format(kTimeLoadedPattern));
    text += manifestText.substr(end);
    return text;
}

std::string BookManifestBuilder::ManifestText() const {
    ManifestLines lines;
    lines.Line("{");
    lines.Indent();
    lines.TextMember("manifestFormatVersion", AppPackageVersion, Escaping::Text);
    lines.TextMember("packageFormat", PackageFormat, Escaping::Text);
    lines.OptionalTextMember("sourceUrl", SourceUrl, Escaping::Text);
    lines.OptionalTextMember("sourceFileName", SourceFileName, Escaping::Text);
    lines.OptionalTextMember("externalCoverUrl", ExternalCoverUrl, Escaping::Text);
    lines.TextMember("title", Title, Escaping::Prepared);
    lines.TextMember("subtitle", Subtitle, Escaping::Prepared);
    lines.TextMember("description", Description, Escaping::Prepared);
    lines.TextMember("series", Series, Escaping::Prepared);
    lines.TextMember("seriesNumber", SeriesNumber, Escaping::Prepared);
    lines.TextMember("coverPageImage", CoverPageImage, Escaping::Text);
    lines.TextMember("datePublished", DatePublished, Escaping::Prepared);
    lines.TextMember("timeLoaded", TimeLoaded, Escaping::Text);
    lines.TextMember("language", Language, Escaping::Prepared);
    lines.TextMember("sourceLanguage", SourceLanguage, Escaping::Prepared);
    // Written as a JSON string, not a number. A size of 0 gives "0", which is not empty, so this
    // member is not left out.
    lines.TextMember("size", std::to_string(Size), Escaping::Text);
    lines.TextMember("tableOfContents", TableOfContents, Escaping::Text);

    lines.ArrayStart("authors");
    for (size_t i = 0; i < Authors.size(); ++i) {
        const Author& author = Authors[i];
        lines.Line("{");
        lines.Indent();
        lines.OptionalTextMember("role", author.Role, Escaping::Prepared);
        lines.OptionalTextMember("email", author.Email, Escaping::Prepared);
        lines.Member("name", CompletedAuthorName(author), Escaping::Prepared, true);
        lines.Outdent();
        lines.Line(i + 1 < Authors.size() ? "}," : "}");
    }
    lines.ArrayEnd(false);

    lines.ArrayStart("genres");
    lines.StringElements(Genres, Escaping::Prepared);
    lines.ArrayEnd(false);

    lines.ArrayStart("sections");
    lines.StringElements(Sections, Escaping::Text);
    lines.ArrayEnd(true);

    lines.Outdent();
    lines.Line("}");
    return lines.Take();
}

Task<void> BookManifestBuilder::StoreBookManifest(StorageFolder workFolder) {
    // This and the cover check change the object's own fields, so both must run before
    // ManifestText reads them. "2010/3/5" becomes "2010-03-05"; a bare "2010" does not read as a
    // date and stays as it is.
    if (!DatePublished.empty()) {
        if (std::optional<DateTime> date = ParseGeneralDate(DatePublished))
            DatePublished = date->Format(kDatePublishedPattern);
    }
    if (!CoverPageImage.empty()) {
        // The relative path serves only to look into the work folder; a cover that is found keeps
        // its full address. A path IsSafePath refuses is not opened. Refusal, a missing file and
        // an exception all leave present false, and the cleared field then drops out of the
        // manifest.
        std::string path = GetPackageRelativePath(CoverPageImage);
        bool present = false;
        if (IsSafePath(path)) {
            try {
                present = (co_await Import::OpenFileByPathAsync(workFolder, path)).has_value();
            } catch (const std::exception&) {
                // A folder in the cover's place: the book names no usable cover.
            }
        }
        if (!present) CoverPageImage.clear();
    }
    std::string text = ManifestText();
    co_await Import::CreateFileByPathAsync(workFolder, BookPackage::ManifestFileName, text);
}

}  // namespace Folionix
