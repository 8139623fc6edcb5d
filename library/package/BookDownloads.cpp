#include "library/package/BookDownloads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "foundation/Analytics.h"
#include "foundation/Base64.h"
#include "foundation/Import.h"
#include "library/package/BookPackage.h"
#include "library/package/MediaTypes.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view kIfModifiedSinceLongAgo = "Mon, 27 Mar 1972 00:00:00 GMT";
constexpr const char* kResponseIsHtml = "library_responseIsHtml";
constexpr int32_t kErrorExternalCoverFailed = 158;
// Names made from an address are cut to this many characters.
constexpr size_t kMaxNameFromAddress = 248;
// What cleaning answers for a name that holds nothing usable.
constexpr std::string_view kNameCleanedToNothing = "_";
// The longest file name the file system takes, in bytes.
constexpr size_t kMaxFileNameBytes = 255;

struct FormatEnding {
    std::string_view word;
    std::string_view extension;
};
constexpr FormatEnding kFormatEndings[] = {
    {"epub", ".epub"}, {"fb2", ".fb2.zip"}, {"pdf", ".pdf"}, {"mobi", ".mobi"}};

// The byte length of the longest prefix of at most `units` UTF-16 units that
// ends on a character boundary.
size_t PrefixOfUtf16Units(std::string_view text, size_t units) {
    size_t i = 0, counted = 0;
    while (i < text.size()) {
        size_t next = i;
        char32_t c = Text::DecodeUtf8(text, next);
        size_t width = c >= 0x10000 ? 2 : 1;
        if (counted + width > units) break;
        counted += width;
        i = next;
    }
    return i;
}

// The byte length of the longest prefix of at most `bytes` bytes that ends on
// a character boundary.
size_t PrefixOfBytes(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text.size();
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// Shortens a name the file system would refuse, keeping a short extension.
std::string FitFileName(std::string name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    std::string extension;
    if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
        extension = name.substr(dot);
    std::string_view stem(name.data(), name.size() - extension.size());
    return std::string(stem.substr(0, PrefixOfBytes(stem, kMaxFileNameBytes - extension.size()))) + extension;
}

// A MIME encoded word in the B form ("=?charset?B?text?="), decoded; the
// text unchanged when it is not one or does not decode.
std::string DecodeEncodedWord(const std::string& text) {
    if (text.size() < 8 || text.compare(0, 2, "=?") != 0 || text.compare(text.size() - 2, 2, "?=") != 0) return text;
    size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string::npos || charsetEnd + 3 > text.size() - 2) return text;
    if (text[charsetEnd + 2] != '?' || (text[charsetEnd + 1] != 'B' && text[charsetEnd + 1] != 'b')) return text;
    std::string charset = text.substr(2, charsetEnd - 2);
    if (size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);  // a language suffix
    std::string_view encoded = std::string_view(text).substr(charsetEnd + 3, text.size() - 2 - (charsetEnd + 3));
    std::optional<std::vector<uint8_t>> bytes = Base64Decode(encoded);
    if (!bytes) return text;
    try {
        return Text::DecodeCodePage(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                    charset.c_str());
    } catch (const std::exception&) {
        return text;
    }
}

// The "filename" parameter of a Content-Disposition value; none without one.
std::optional<std::string> ContentDispositionFileName(std::string_view value) {
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;  // past ';'
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        size_t nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
        std::string_view name = Text::Trim(value.substr(nameStart, i - nameStart));
        std::string parameter;
        if (i < value.size() && value[i] == '=') {
            ++i;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            if (i < value.size() && value[i] == '"') {
                for (++i; i < value.size() && value[i] != '"'; ++i) {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    parameter += value[i];
                }
                if (i < value.size()) ++i;  // past the closing quote
            } else {
                size_t start = i;
                while (i < value.size() && value[i] != ';') ++i;
                parameter = std::string(Text::Trim(value.substr(start, i - start)));
            }
        }
        if (Text::EqualsIgnoreAsciiCase(name, "filename")) return DecodeEncodedWord(parameter);
        i = value.find(';', i);
    }
    return std::nullopt;
}

// The media type of a Content-Type value, lower-cased; none when empty.
std::optional<std::string> MediaTypeOf(std::string_view value) {
    std::string_view type = Text::Trim(value.substr(0, value.find(';')));
    if (type.empty()) return std::nullopt;
    return Text::AsciiToLower(type);
}

// A media type that says nothing of the book's format: servers answer the
// generic ones for any file, and the FictionBook aliases are no type the
// converters know. The name, or else the content, tells the format.
bool NamesNoBookFormat(std::string_view mediaType) {
    static constexpr std::string_view kTypes[] = {"application/octet-stream", "text/xml", "application/xml",
                                                  "application/x-fictionbook+xml", "application/x-fictionbook",
                                                  "text/fb2+xml"};
    return std::find(std::begin(kTypes), std::end(kTypes), mediaType) != std::end(kTypes);
}

// The last segment of the address's path, as it stands (still escaped); a
// path ending in "/" names its last folder.
std::string LastPathSegment(std::string_view address) {
    size_t start = 0;
    if (size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        start = address.find('/', scheme + 3);
        if (start == std::string_view::npos) return {};
    }
    std::string_view path = address.substr(start, address.find_first_of("?#", start) - start);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A new, empty folder below folder, made for one download only.
StorageFolder FreshDownloadFolder(const StorageFolder& folder) {
    static std::atomic<uint64_t> downloads{0};
    std::filesystem::create_directories(folder.Path());
    const std::string prefix = "download-" + std::to_string(::getpid()) + "-";
    for (;;) {
        std::filesystem::path path = folder.Path() / (prefix + std::to_string(++downloads));
        // Creating fails for a folder that exists, so no two downloads share one.
        if (std::filesystem::create_directory(path)) return StorageFolder(std::move(path));
    }
}

}  // namespace

Task<HttpResponse> GetNoCacheAsync(std::string address, CancellationToken token,
                                   std::optional<size_t> maxResponseBytes) {
    HttpRequest request(HttpMethod::Get, std::move(address));
    if (maxResponseBytes) request.maxResponseBytes = *maxResponseBytes;
    request.headers.Add("Cache-Control", "no-cache");
    request.headers.Add("If-Modified-Since", std::string(kIfModifiedSinceLongAgo));
    // The client keeps no cookies or connections between requests, so every
    // call starts afresh; its memory cap bounds what a hostile server sends.
    std::shared_ptr<IHttpClient> client = HttpClient::Default();
    co_return co_await client->SendAsync(std::move(request), token);
}

std::string MakeFileNameFromUrl(const std::string& address) {
    std::string name = Import::SanitizeFileName(address);
    std::string lower = Text::AsciiToLower(name);
    for (const FormatEnding& ending : kFormatEndings) {
        if (!lower.ends_with(ending.word)) continue;
        // The format word goes with the one character before it, the
        // separator that cleaning made "_" or that was a ".".
        size_t stemEnd = name.size() - ending.word.size();
        if (stemEnd == 0) return "book" + std::string(ending.extension);
        do --stemEnd;
        while (stemEnd > 0 && (static_cast<unsigned char>(name[stemEnd]) & 0xC0) == 0x80);
        if (stemEnd == 0) return "book" + std::string(ending.extension);
        return name.substr(0, stemEnd) + std::string(ending.extension);
    }
    return name;
}

std::pair<std::string, std::optional<std::string>> MakeDownloadFileName(const std::string& address,
                                                                        const HttpResponse& response) {
    std::optional<std::string> name;
    if (std::optional<std::string> disposition = response.headers.Find("Content-Disposition")) {
        name = ContentDispositionFileName(*disposition);
    } else {
        std::string segment = LastPathSegment(response.url.empty() ? address : response.url);
        if (!segment.empty()) name = std::move(segment);
    }
    if (name && !name->empty()) {
        name = FitFileName(Import::SanitizeFileName(*name));
        // Cleaning answers "_" for a name that cleans to nothing ("%20",
        // "???", ".."); the address names such a book better.
        if (*name == kNameCleanedToNothing) name->clear();
    }

    std::optional<std::string> mediaType;
    if (std::optional<std::string> contentType = response.headers.Find("Content-Type"))
        mediaType = MediaTypeOf(*contentType);
    if (!mediaType || NamesNoBookFormat(*mediaType)) mediaType = name ? MimeTypeFromFileName(*name) : std::nullopt;

    if (!name || name->empty()) {
        std::string made = MakeFileNameFromUrl(address);
        made.resize(PrefixOfUtf16Units(made, kMaxNameFromAddress));
        name = FitFileName(std::move(made));
    }
    return {std::move(*name), std::move(mediaType)};
}

Task<LocalSource> DownloadFileAsync(std::string address, std::optional<std::string> fileName, StorageFolder folder,
                                    CancellationToken token) {
    HttpResponse response;
    std::optional<std::string> failure;
    try {
        response = co_await GetNoCacheAsync(address, token);
    } catch (const HttpRequestException& error) {
        failure = error.what();
    }
    if (failure) throw HttpDownloadException(*failure);
    if (!response.IsSuccessStatusCode())
        throw HttpDownloadException("HTTP status " + std::to_string(response.statusCode) +
                                    (response.reasonPhrase.empty() ? "" : " " + response.reasonPhrase));

    std::string name;
    std::optional<std::string> mediaType;
    if (fileName) {
        name = *fileName;
        mediaType = MimeTypeFromFileName(name);
    } else {
        auto made = MakeDownloadFileName(address, response);
        name = std::move(made.first);
        mediaType = std::move(made.second);
        // The address answered a web page (a login or an error page), not a book.
        if (mediaType && *mediaType == "text/html") throw HttpDownloadException(kResponseIsHtml);
    }
    // A name made from the answer ("download", "index.php") is shared by many
    // books: each such download goes into a folder of its own.
    StorageFolder target = fileName ? folder : FreshDownloadFolder(folder);
    co_await Import::CreateFileByPathAsync(target, name, std::span<const uint8_t>(response.body));
    co_return LocalSource{std::move(address), StorageFile(target.Path() / name), std::move(mediaType)};
}

Task<std::optional<std::string>> SaveExternalCoverImage(StorageFolder folder, const BookManifestBuilder& builder,
                                                        bool noDownload) {
    std::optional<std::string> name = GetExternalCoverFileName(builder.ExternalCoverUrl);
    if (!name) co_return std::nullopt;
    // A book converted again takes its cover from the cloud package.
    if (noDownload) co_return name;
    bool failed = false;
    try {
        co_await DownloadFileAsync(*builder.ExternalCoverUrl, *name, folder);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        Analytics::LogError(kErrorExternalCoverFailed);
        co_return std::nullopt;
    }
    co_return name;
}

}  // namespace Folionix
