/*
 * Turns a book's manifest into JSON and back, keeps it as a file in the package folder and offers
 * its values to scripts. Parse and LoadFromDeviceAsync both read through the parsing constructor
 * and turn its exceptions into a null pointer. Reading is lenient: a member that is unknown or of
 * the wrong kind is passed over and the rest still loads. Writing leaves out whatever is empty, so
 * empty and absent text become the same in the file. TextField and ToJson spell the text keys
 * separately and have to agree.
 */
#include "library/package/BookManifest.h"

#include <filesystem>

#include "foundation/Analytics.h"
#include "foundation/Import.h"
#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/package/BookPackage.h"
#include "library/package/JsonValueKinds.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorManifestUnreadable = 43;

// Writes the value trimmed: "  Emma " becomes "Emma", and a value of blanks alone writes nothing.
// The check comes before WriteKey because a key without a value would break the JSON.
void WriteTextMember(JsonWriter& writer, std::string_view key, std::string_view value) {
    std::string_view trimmed = Text::Trim(value);
    if (trimmed.empty()) return;
    writer.WriteKey(key);
    writer.WriteString(trimmed);
}

void WriteOptionalTextMember(JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
    if (value) WriteTextMember(writer, key, *value);
}

// An empty list leaves no member, just like an absent one. The items are written as they stand,
// neither trimmed nor dropped when empty.
void WriteStringArrayMember(JsonWriter& writer, std::string_view key,
                            const std::optional<std::vector<std::string>>& values) {
    if (!values || values->empty()) return;
    writer.WriteKey(key);
    writer.WriteArrayStart();
    for (const std::string& value : *values) {
        writer.WriteItemSeparator();
        writer.WriteString(value);
    }
    writer.WriteArrayEnd();
}

// A value of another kind than its member expects is passed over, as an
// unknown member is.
using namespace JsonValueKinds;

// Consumes the value in either case, so the caller can go straight on to ReadNextMember. A number
// given for "name", for example, answers none.
std::optional<std::string> ReadStringOrSkip(JsonParser& parser) {
    if (AtString(parser)) return parser.ReadString();
    parser.SkipValue();
    return std::nullopt;
}

// The last of repeated keys wins, even when its value is no string: it then resets the field to
// none.
SAuthor ReadAuthor(JsonParser& parser) {
    SAuthor author;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            std::string_view name = key ? std::string_view(*key) : std::string_view();
            if (name == "role")
                author.Role = ReadStringOrSkip(parser);
            else if (name == "name")
                author.Name = ReadStringOrSkip(parser);
            else if (name == "email")
                author.Email = ReadStringOrSkip(parser);
            else
                parser.SkipValue();
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    return author;
}

}  // namespace

// Matches the key exactly, case included, and answers a pointer into this manifest, valid only as
// long as the manifest is. Null means the key holds no plain text or is unknown; the constructor
// then tries the lists and the flag. A new text member needs a line here and one in ToJson, or it
// is lost when the manifest is saved again.
std::string* BookManifest::TextField(std::string_view key) {
    if (key == "manifestFormatVersion") return &manifestFormatVersion_;
    if (key == "sourceFileName") return &sourceFileName_;
    if (key == "externalCoverUrl") return &externalCoverUrl_;
    if (key == "tableOfContents") return &tableOfContents_;
    if (key == "timeLoaded") return &timeLoaded_;
    if (key == "description") return &description_;
    if (key == "packageFormat") return &packageFormat_;
    if (key == "coverPageImage") return &coverPageImage_;
    if (key == "language") return &language_;
    if (key == "sourceLanguage") return &sourceLanguage_;
    if (key == "seriesNumber") return &seriesNumber_;
    if (key == "datePublished") return &datePublished_;
    if (key == "series") return &series_;
    if (key == "size") return &size_;
    if (key == "title") return &title_;
    if (key == "subtitle") return &subtitle_;
    if (key == "sourceUrl") return &sourceUrl_;
    return nullptr;
}

// Lets the parser's exceptions through, so malformed text yields no half-filled manifest. Members
// may come in any order.
BookManifest::BookManifest(JsonParser& parser) {
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            std::string_view name = key ? std::string_view(*key) : std::string_view();
            std::string* field = TextField(name);
            // Both conditions are needed: "size":"1200" is stored, while "size":1200 falls through
            // the branches to SkipValue and leaves size_ as it was.
            if (field && AtString(parser)) {
                *field = parser.ReadString().value_or(std::string());
            } else if (name == "genres" && AtArray(parser)) {
                genres_ = parser.ReadStringArray();
            } else if (name == "sections" && AtArray(parser)) {
                sections_ = parser.ReadStringArray();
            } else if (name == "version_2_6_compatibile" && AtBoolean(parser)) {
                version26Compatible_ = parser.ReadBoolean();
            } else if (name == "authors" && AtArray(parser)) {
                // Collected apart and then moved in, so a repeated "authors" member replaces the
                // earlier list instead of adding to it.
                std::vector<SAuthor> authors;
                if (parser.ReadArrayStart()) {
                    do {
                        // Entries that are not objects are dropped: ["A", {"name":"B"}] gives one
                        // author, B.
                        if (AtObject(parser))
                            authors.push_back(ReadAuthor(parser));
                        else
                            parser.SkipValue();
                    } while (parser.ReadNextMember());
                }
                parser.Expect(']');
                authors_ = std::move(authors);
            } else {
                // The value has to be consumed even when unwanted, since ReadNextMember expects to
                // stand behind it.
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
}

// Malformed text answers null and logs nothing. Other exceptions, such as running out of memory,
// still reach the caller.
std::shared_ptr<BookManifest> BookManifest::Parse(std::string_view text) {
    try {
        JsonParser parser(text);
        return std::make_shared<BookManifest>(parser);
    } catch (const JsonParserException&) {
        return nullptr;
    }
}

// Answers null both for a missing file and for one that cannot be read or parsed; only the second
// logs an error.
Task<std::shared_ptr<BookManifest>> BookManifest::LoadFromDeviceAsync(StorageFolder packageFolder) {
    std::filesystem::path path = packageFolder.Path() / std::string(BookPackage::ManifestFileName);
    // With an error code the check does not throw, so a path that cannot be examined counts as no
    // file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) co_return nullptr;
    try {
        std::string text = FileSystem::ReadFile(path);
        JsonParser parser(text);
        co_return std::make_shared<BookManifest>(parser);
    } catch (const std::exception&) {
        Analytics::LogError(kErrorManifestUnreadable);
    }
    co_return nullptr;
}

// The text "null" clears the name, and ToJson then writes no "sourceFileName". The parsing
// constructor stores the name directly, without this rule.
void BookManifest::SetSourceFileName(std::string_view value) {
    sourceFileName_ = value == "null" ? std::string() : std::string(value);
}

std::string BookManifest::ToJson() const {
    JsonWriter writer;
    writer.WriteObjectStart();
    WriteTextMember(writer, "manifestFormatVersion", manifestFormatVersion_);
    WriteTextMember(writer, "packageFormat", packageFormat_);
    WriteTextMember(writer, "sourceUrl", sourceUrl_);
    WriteTextMember(writer, "sourceFileName", sourceFileName_);
    WriteTextMember(writer, "externalCoverUrl", externalCoverUrl_);
    WriteTextMember(writer, "title", title_);
    WriteTextMember(writer, "subtitle", subtitle_);
    WriteTextMember(writer, "description", description_);
    WriteTextMember(writer, "series", series_);
    WriteTextMember(writer, "seriesNumber", seriesNumber_);
    WriteTextMember(writer, "coverPageImage", coverPageImage_);
    WriteTextMember(writer, "datePublished", datePublished_);
    WriteTextMember(writer, "timeLoaded", timeLoaded_);
    WriteTextMember(writer, "language", language_);
    WriteTextMember(writer, "sourceLanguage", sourceLanguage_);
    WriteTextMember(writer, "size", size_);
    WriteTextMember(writer, "tableOfContents", tableOfContents_);
    if (authors_ && !authors_->empty()) {
        writer.WriteKey("authors");
        writer.WriteArrayStart();
        // An author whose fields are all empty is still written, as {}, so the number and order of
        // authors survive saving and loading.
        for (const SAuthor& author : *authors_) {
            writer.WriteItemSeparator();
            writer.WriteObjectStart();
            WriteOptionalTextMember(writer, "role", author.Role);
            WriteOptionalTextMember(writer, "name", author.Name);
            WriteOptionalTextMember(writer, "email", author.Email);
            writer.WriteObjectEnd();
        }
        writer.WriteArrayEnd();
    }
    WriteStringArrayMember(writer, "genres", genres_);
    WriteStringArrayMember(writer, "sections", sections_);
    if (version26Compatible_) {
        // The spelling has to stay as it is, because the constructor looks for exactly this key.
        writer.WriteKey("version_2_6_compatibile");
        writer.WriteRaw("true");
    }
    writer.WriteObjectEnd();
    return writer.Text();
}

// The text is complete before the write begins, so later changes to the manifest do not reach this
// file. A failed write is not caught here and goes to the awaiting caller.
Task<void> BookManifest::SaveOnDevice(StorageFolder packageFolder) const {
    std::string text = ToJson();
    co_await Import::CreateFileByPathAsync(packageFolder, BookPackage::ManifestFileName, text);
}

// ---- Script registration: made by the engine, read (and two values set) by the page

namespace {

// The initializer does the registering while the program's static objects are set up; nothing here
// reads the constant itself. Authors are not among the registered properties.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<BookManifest>("BookManifest", [](ScriptClassBuilder<BookManifest>& c) {
        c.Property("version26Compatible", &BookManifest::Version26Compatible, &BookManifest::SetVersion26Compatible);
        c.Property("sourceUrl", &BookManifest::SourceUrl);
        c.Property("subtitle", &BookManifest::Subtitle);
        c.Property("title", &BookManifest::Title);
        c.Property("size", &BookManifest::Size);
        c.Property("series", &BookManifest::Series);
        c.Property("datePublished", &BookManifest::DatePublished);
        c.Property("seriesNumber", &BookManifest::SeriesNumber);
        c.Property("sourceLanguage", &BookManifest::SourceLanguage);
        c.Property("language", &BookManifest::Language);
        c.Property("coverPageImage", &BookManifest::CoverPageImage);
        c.Property("genres", &BookManifest::Genres);
        c.Property("packageFormat", &BookManifest::PackageFormat);
        c.Property("description", &BookManifest::Description);
        c.Property("timeLoaded", &BookManifest::TimeLoaded);
        c.Property("sections", &BookManifest::Sections);
        c.Property("tableOfContents", &BookManifest::TableOfContents);
        c.Property("externalCoverUrl", &BookManifest::ExternalCoverUrl);
        // A name set by a script passes through SetSourceFileName, so "null" clears it there too.
        c.Property("sourceFileName", &BookManifest::SourceFileName, &BookManifest::SetSourceFileName);
        c.Property("manifestFormatVersion", &BookManifest::ManifestFormatVersion);
    });

}  // namespace

}  // namespace Folionix
