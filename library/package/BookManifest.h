#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class JsonParser;

// One author of a manifest, as the script side sees it.
struct SAuthor {
    std::optional<std::string> Role;
    std::optional<std::string> Name;
    std::optional<std::string> Email;

    bool operator==(const SAuthor&) const = default;
};

// "BookManifest.json" of a book package as read: where the book came from,
// its bibliographic texts, its cover and table of contents and its sections
// in reading order. One object per read; the setters change only the object.
// Not thread-safe.
class BookManifest {
public:
    BookManifest() = default;
    // Reads the manifest object at the parser. Members it does not know, here
    // or inside an author, are passed over. Throws JsonParserException on
    // malformed input.
    explicit BookManifest(JsonParser& parser);
    // The manifest in the text, or none when it cannot be read.
    static std::shared_ptr<BookManifest> Parse(std::string_view text);

    // The package folder's "BookManifest.json"; none when there is no such
    // file, or when it cannot be read (logs error 43 then).
    static Task<std::shared_ptr<BookManifest>> LoadFromDeviceAsync(StorageFolder packageFolder);
    // Writes "BookManifest.json" into the package folder, replacing it.
    Task<void> SaveOnDevice(StorageFolder packageFolder) const;
    // The compact JSON that SaveOnDevice writes.
    std::string ToJson() const;

    // ---- Script-visible members; texts answer "" for none

    bool Version26Compatible() const { return version26Compatible_; }
    void SetVersion26Compatible(bool value) { version26Compatible_ = value; }
    const std::string& SourceUrl() const { return sourceUrl_; }
    const std::string& Subtitle() const { return subtitle_; }
    const std::string& Title() const { return title_; }
    const std::string& Size() const { return size_; }
    const std::string& Series() const { return series_; }
    const std::string& DatePublished() const { return datePublished_; }
    const std::string& SeriesNumber() const { return seriesNumber_; }
    const std::string& SourceLanguage() const { return sourceLanguage_; }
    const std::string& Language() const { return language_; }
    const std::string& CoverPageImage() const { return coverPageImage_; }
    const std::optional<std::vector<std::string>>& Genres() const { return genres_; }
    const std::string& PackageFormat() const { return packageFormat_; }
    const std::string& Description() const { return description_; }
    const std::string& TimeLoaded() const { return timeLoaded_; }
    const std::optional<std::vector<std::string>>& Sections() const { return sections_; }
    const std::string& TableOfContents() const { return tableOfContents_; }
    const std::string& ExternalCoverUrl() const { return externalCoverUrl_; }
    // The script's text "null" stores none.
    void SetSourceFileName(std::string_view value);
    const std::string& SourceFileName() const { return sourceFileName_; }
    const std::string& ManifestFormatVersion() const { return manifestFormatVersion_; }

    // ---- For the engine

    const std::optional<std::vector<SAuthor>>& Authors() const { return authors_; }

private:
    std::string* TextField(std::string_view key);

    std::string manifestFormatVersion_;
    std::string sourceFileName_;
    std::string externalCoverUrl_;
    std::string tableOfContents_;
    std::string timeLoaded_;
    std::string description_;
    std::string packageFormat_;
    std::string coverPageImage_;
    std::string language_;
    std::string sourceLanguage_;
    std::string seriesNumber_;
    std::string datePublished_;
    std::string series_;
    std::string size_;
    std::string title_;
    std::string subtitle_;
    std::string sourceUrl_;
    std::optional<std::vector<std::string>> sections_;
    std::optional<std::vector<std::string>> genres_;
    std::optional<std::vector<SAuthor>> authors_;
    bool version26Compatible_ = false;
};

}  // namespace Folionix
