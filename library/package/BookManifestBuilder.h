#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// An author as a converter finds it in a book. Only role, name and e-mail
// reach the manifest; the name is completed from the others when it is empty.
struct Author {
    std::optional<std::string> FileAs = std::nullopt;
    std::optional<std::string> Name = std::nullopt;
    std::optional<std::string> Role = std::nullopt;
    std::optional<std::string> FirstName = std::nullopt;
    std::optional<std::string> MiddleName = std::nullopt;
    std::optional<std::string> LastName = std::nullopt;
    std::optional<std::string> Nickname = std::nullopt;
    std::optional<std::string> HomePage = std::nullopt;
    std::optional<std::string> Email = std::nullopt;
};

// What a converter fills while it converts a book, and the writer of the
// first "BookManifest.json" of the new package. One per conversion; not
// thread-safe.
//
// Texts read from the book (title, authors, description, genres and the
// other bibliographic texts) are stored as EscapeMetadataText prepares them,
// which leaves them safe inside a JSON string; the writer keeps such texts as
// they are and escapes whatever is still unsafe in them, and escapes the
// source address, file names and package paths completely, so that every
// text reads back as it was given.
class BookManifestBuilder {
public:
    BookManifestBuilder(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                        std::optional<std::string> externalCoverUrl, std::string packageFormat, DateTime timeLoaded);

    // Set at creation.
    std::optional<std::string> SourceUrl;
    std::optional<std::string> SourceFileName;
    std::optional<std::string> ExternalCoverUrl;
    std::string PackageFormat;
    std::string TimeLoaded;  // "yyyy-MM-dd:HH:mm:ss"

    // Filled by the converter.
    std::string Title;
    std::string Subtitle;
    std::string Description;
    std::string CoverPageImage;  // the cover's package address, placeholder folder included
    std::string DatePublished;
    std::string Language;
    std::string SourceLanguage;
    std::string Series;
    std::string SeriesNumber;
    std::string TableOfContents;
    int64_t Size = 0;  // characters of all sections
    std::vector<Author> Authors;
    std::vector<std::string> Genres;
    std::vector<std::string> Sections;

    // Kept in memory for the converter; never written.
    std::optional<std::string> PackageVersion;
    std::optional<std::string> Identifier;
    std::optional<std::string> Source;
    std::optional<std::string> Rights;
    std::optional<std::string> CoverPagePath;
    std::vector<Author> Publishers;
    std::vector<Author> Contributors;

    // Adds each genre of the text (parts between ";" and ",", trimmed) that is
    // not empty and not yet in the list; nothing for none.
    void AddGenres(const std::optional<std::string>& text);

    // Rewrites a publication date that reads as a date as "yyyy-MM-dd", drops
    // a cover the work folder does not hold, and writes "BookManifest.json"
    // into the work folder. A failed write reaches the caller.
    Task<void> StoreBookManifest(StorageFolder workFolder);

    // The text StoreBookManifest writes, from the values as they stand: one
    // member per line, lines ending in "\r\n", four blanks per level.
    std::string ManifestText() const;
    // A manifest this writer wrote, with another time loaded: the text of a
    // package converted ahead of time (the starter book's) as it would have
    // been written now. None when the text holds no time loaded.
    static std::optional<std::string> WithTimeLoaded(std::string_view manifestText, DateTime timeLoaded);

    // The name an author is written under: the name, else "Last, First", else
    // the nickname, the home page or the e-mail.
    static std::string CompletedAuthorName(const Author& author);
};

}  // namespace Folionix
