#include "library/ImportPipeline.h"

#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "formats/BookLayout.h"
#include "formats/FormatErrors.h"
#include "formats/container/BookContainers.h"
#include "formats/epub/EPubConverter.h"
#include "formats/fb2/FB2Converter.h"
#include "formats/pdf/PdfConverter.h"
#include "formats/txt/TxtConverter.h"
#include "foundation/Analytics.h"
#include "foundation/ByteSpan.h"
#include "foundation/Import.h"
#include "foundation/SafePath.h"
#include "library/package/BookManifest.h"
#include "library/package/BookPackage.h"
#include "library/package/PackageFolders.h"
#include "platform/AppEnvironment.h"
#include "platform/DataChanged.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr int32_t ImportFailedError = 29;
constexpr int32_t IncompletePackageError = 113;
constexpr std::string_view DuplicateBookAction = "abd";
constexpr std::string_view OldPackageSuffix = ".old";

// What every converter is handed.
struct ConversionInput {
    std::optional<std::string> sourceUrl;
    std::string fileName;
    std::optional<std::string> externalCoverUrl;
    ABookContainer* container = nullptr;
    StorageFolder workFolder;
    bool noDownload = false;
    DateTime timeLoaded;
    bool compatibilityOption = false;
};

using BookConverter = Task<void> (*)(const ConversionInput& input);

Task<void> ConvertEPub(const ConversionInput& input) {
    EPubConverter converter(input.sourceUrl, input.fileName, input.externalCoverUrl, *input.container,
                            input.workFolder, input.noDownload, input.timeLoaded, input.compatibilityOption);
    co_await converter.ConvertBook();
}

Task<void> ConvertFb2(const ConversionInput& input) {
    std::optional<XmlDocument> document = ABookContainer::LoadDocument(*input.container, "*.fb2", "", true);
    if (!document) throw BookFormatException("The FictionBook document is not well-formed XML");
    FB2Converter converter(input.sourceUrl, input.fileName, input.externalCoverUrl, std::move(*document),
                           input.workFolder, input.noDownload, input.timeLoaded);
    co_await converter.ConvertBook();
}

Task<void> ConvertTxt(const ConversionInput& input) {
    TxtConverter converter(input.sourceUrl, input.fileName, input.externalCoverUrl, *input.container,
                           input.workFolder, input.noDownload, input.timeLoaded);
    co_await converter.ConvertBook();
}

// The PDF import reads the copy in the work folder itself.
Task<void> ConvertPdf(const ConversionInput& input) {
    LocalSource copy{input.sourceUrl, StorageFile(input.workFolder.Path() / input.fileName),
                     input.container->MediaType()};
    co_await PdfConverter::ConvertBook(*input.container, copy, input.externalCoverUrl, input.workFolder,
                                       input.noDownload, input.timeLoaded);
}

struct ConverterEntry {
    std::string_view mediaType;
    BookConverter convert;
};

// The converted Mobipocket book is an EPUB-shaped package in memory.
constexpr std::array Converters{
    ConverterEntry{"application/epub+zip", &ConvertEPub},
    ConverterEntry{"application/x-mobipocket-ebook", &ConvertEPub},
    ConverterEntry{"application/fb2+xml", &ConvertFb2},
    ConverterEntry{"application/fb2+zip", &ConvertFb2},
    ConverterEntry{"text/plain", &ConvertTxt},
    ConverterEntry{"application/txt+zip", &ConvertTxt},
    ConverterEntry{"application/pdf", &ConvertPdf},
    ConverterEntry{"application/pdf+zip", &ConvertPdf},
};

BookConverter FindConverter(std::string_view mediaType) {
    for (const ConverterEntry& entry : Converters)
        if (entry.mediaType == mediaType) return entry.convert;
    return nullptr;
}

bool IsPlainName(std::string_view name) { return IsSafePath(name) && name.find('/') == std::string_view::npos; }

// The reader's own files in a package: what no re-import may lose.
bool IsUserFileName(std::string_view name) {
    return name == BookPackage::MarksFileName || name == BookPackage::MetadataFileName ||
           Text::EndsWithIgnoreAsciiCase(name, ".mp3");
}

std::vector<fs::path> UserFilesOf(const fs::path& package) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(package, error)) {
        std::error_code entryError;
        if (entry.is_regular_file(entryError) && IsUserFileName(entry.path().filename().string()))
            files.push_back(entry.path());
    }
    return files;
}

// Text packages have no layout file; PDF packages no layout file and no
// sections: a readable manifest is all they ever get.
bool IsLayoutFreeFormat(std::string_view packageFormat) {
    return packageFormat == "text/plain" || packageFormat == "application/txt+zip" ||
           packageFormat == "application/pdf" || packageFormat == "application/pdf+zip";
}

// Creates a new folder "<stem><suffix>" in the parent, or "<stem> (2)<suffix>"
// and so on when that name is taken, so that the state suffix stays last.
fs::path CreateUniqueFolder(const fs::path& parent, const std::string& stem, std::string_view suffix) {
    for (int attempt = 1;; ++attempt) {
        std::string name = stem;
        if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
        name += suffix;
        fs::path path = parent / name;
        // create_directory answers false, without an error, when the name is taken.
        if (fs::create_directory(path)) return path;
        if (attempt >= 10'000)
            throw fs::filesystem_error("No free folder name", path, std::make_error_code(std::errc::file_exists));
    }
}

// A free name beside the folder for moving it out of the way; ".tmp" last,
// so that a name left behind by a crash is cleared with the work folders.
fs::path FreeAsideName(const fs::path& folder) {
    std::error_code error;
    std::string stem = folder.filename().string() + std::string(OldPackageSuffix);
    for (int attempt = 1;; ++attempt) {
        std::string name = stem;
        if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
        name += BookPackage::TmpSuffix;
        fs::path path = folder.parent_path() / name;
        if (!fs::exists(fs::symlink_status(path, error))) return path;
        if (attempt >= 10'000)
            throw fs::filesystem_error("No free folder name", path, std::make_error_code(std::errc::file_exists));
    }
}

// Deletes for good; errors are answered, not thrown.
std::error_code RemoveFolder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    return error;
}

// Puts the work folder in the target's place. The reader's files of an
// existing target are copied into the new package first (the old one keeps
// them until it is gone); the old folder is then moved aside and deleted only
// once the work folder stands in its place. When that rename fails the old
// folder goes back, so the library never loses the package.
void ReplaceFolder(const fs::path& workFolder, const fs::path& target) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) {
        fs::rename(workFolder, target);
        return;
    }
    for (const fs::path& file : UserFilesOf(target))
        fs::copy_file(file, workFolder / file.filename(), fs::copy_options::overwrite_existing);
    fs::path aside = FreeAsideName(target);
    fs::rename(target, aside);
    try {
        fs::rename(workFolder, target);
    } catch (...) {
        std::error_code restoreError;
        fs::rename(aside, target, restoreError);
        throw;
    }
    // What remains is a ".tmp" folder that the library's load clears later.
    if (RemoveFolder(aside)) Analytics::LogError(ImportFailedError);
}

void CheckBookFileSize(uint64_t size) {
    if (size > ImportLimits::MaxBookFileSize) throw BookFormatException("The book file is larger than 2 GiB");
}

ByteSpan::ByteArrayPtr ReadBookFile(const fs::path& path) {
    uint64_t size = fs::file_size(path);
    CheckBookFileSize(size);
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw fs::filesystem_error("Cannot open the book file", path, std::make_error_code(std::errc::io_error));
    auto bytes = std::make_shared<ByteSpan::ByteArray>(static_cast<size_t>(size));
    if (size > 0) stream.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
    // A file that shrank while it was read is read wrongly: fail rather than convert a part.
    if (static_cast<uint64_t>(stream.gcount()) != size || stream.peek() != std::char_traits<char>::eof())
        throw fs::filesystem_error("The book file changed while it was read", path,
                                   std::make_error_code(std::errc::io_error));
    return bytes;
}

// The character starts of a UTF-8 text (byte offsets), with the UTF-16 length
// of each character.
struct CharacterStart {
    size_t offset;
    size_t units;
};

std::vector<CharacterStart> CharactersOf(std::string_view text) {
    std::vector<CharacterStart> characters;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t c = Text::DecodeUtf8(text, i);
        if (i == start) ++i;
        characters.push_back({start, c > 0xFFFF ? size_t{2} : size_t{1}});
    }
    return characters;
}

}  // namespace

std::string FitFileNameToFolder(std::string_view name, std::string_view folderPath) {
    size_t pathLength = Text::Utf16Length(folderPath);
    if (pathLength + 1 >= ImportLimits::MaxPathCharacters) return {};
    size_t maxUnits = ImportLimits::MaxPathCharacters - 1 - pathLength;
    std::vector<CharacterStart> characters = CharactersOf(name);
    size_t units = 0;
    for (const CharacterStart& character : characters) units += character.units;
    // Drop whole characters from the front until both limits hold.
    size_t first = 0;
    while (first < characters.size() &&
           (units > maxUnits || name.size() - characters[first].offset > ImportLimits::MaxNameBytes)) {
        units -= characters[first].units;
        ++first;
    }
    if (first == characters.size()) return {};
    return std::string(name.substr(characters[first].offset));
}

Task<LocalSource> CopySourceToWorkFolderAsync(LocalSource source, StorageFolder workFolder) {
    std::string name = Import::SanitizeFileName(source.File.Name());
    std::string folderPath = workFolder.Path().string();
    if (Text::Utf16Length(folderPath) + Text::Utf16Length(name) >= ImportLimits::MaxPathCharacters ||
        name.size() > ImportLimits::MaxNameBytes)
        name = FitFileNameToFolder(name, folderPath);
    // A cut that leaves nothing, or only dots, leaves no name a file can have.
    if (!IsPlainName(name))
        throw fs::filesystem_error("No usable name for the book file in the work folder", workFolder.Path(),
                                   std::make_error_code(std::errc::filename_too_long));
    fs::path copy = workFolder.Path() / name;
    fs::copy_file(source.File.Path(), copy, fs::copy_options::none);
    if (source.SourceUrl && !source.SourceUrl->empty()) fs::remove(source.File.Path());
    co_return LocalSource{source.SourceUrl, StorageFile(copy), source.MediaType};
}

Task<StorageFolder> ImportBookAsync(std::optional<std::string> key, DateTime timeLoaded, LocalSource source,
                                    std::optional<std::string> externalCoverUrl, StorageFolder libraryFolder,
                                    bool compatibilityOption, bool signalDataChanged, bool keepWorkSuffix) {
    std::optional<StorageFolder> workFolder;
    std::exception_ptr failure;
    try {
        const bool noDownload = key.has_value();
        fs::create_directories(libraryFolder.Path());
        std::string stem = "B" + std::to_string(AppEnvironment::Current().Clock().Now().Ticks());
        workFolder = StorageFolder(CreateUniqueFolder(libraryFolder.Path(), stem, BookPackage::TmpSuffix));

        // Too large a book fails before anything is copied or read.
        CheckBookFileSize(fs::file_size(source.File.Path()));
        LocalSource copy = co_await CopySourceToWorkFolderAsync(source, *workFolder);
        ByteSpan::ByteArrayPtr bytes = ReadBookFile(copy.File.Path());

        std::string bookKey = key ? *key : Import::ComputeMd5Hex(std::span<const uint8_t>(*bytes));
        // A key from a card file or the cloud becomes a folder name below.
        if (!IsPlainName(bookKey) || HasPackageStateSuffix(bookKey))
            throw std::invalid_argument("Not a book key: " + bookKey);

        if (std::optional<StorageFolder> existing = co_await FindPackageFolderAsync(libraryFolder, bookKey)) {
            Analytics::LogAction(DuplicateBookAction);
            std::shared_ptr<BookManifest> manifest = co_await BookManifest::LoadFromDeviceAsync(*existing);
            std::optional<BookLayout> layout = co_await ReadBookLayoutAsync(*existing);
            if (manifest && (layout || IsLayoutFreeFormat(manifest->PackageFormat()))) {
                // The work folder stays with its copy; the library's load clears it later.
                co_return *existing;
            }
            Analytics::LogError(IncompletePackageError);
            // The old package stays until the new one replaces it (and takes
            // the reader's files over), so a conversion that fails leaves it
            // as it was. A new package made under another name (key + ".tmp")
            // replaces nothing: the old one goes now, unless it holds the
            // reader's files.
            if (keepWorkSuffix && UserFilesOf(existing->Path()).empty()) fs::remove_all(existing->Path());
        }

        std::unique_ptr<ABookContainer> container = DetectBookContainer(copy, bytes);
        if (!container) throw BookFormatException("Unknown file format");
        BookConverter convert = FindConverter(container->MediaType());
        if (!convert) throw BookFormatException("Unknown book format");

        ConversionInput input;
        input.sourceUrl = copy.SourceUrl;
        input.fileName = copy.File.Name();
        input.externalCoverUrl = externalCoverUrl;
        input.container = container.get();
        input.workFolder = *workFolder;
        input.noDownload = noDownload;
        input.timeLoaded = timeLoaded;
        input.compatibilityOption = compatibilityOption;
        co_await convert(input);

        std::string targetName = keepWorkSuffix ? bookKey + std::string(BookPackage::TmpSuffix) : bookKey;
        fs::path target = libraryFolder.Path() / targetName;
        ReplaceFolder(workFolder->Path(), target);
        workFolder.reset();

        if (signalDataChanged) ApplicationData::SignalDataChanged();
        co_return StorageFolder(target);
    } catch (...) {
        failure = std::current_exception();
    }
    Analytics::LogError(ImportFailedError);
    // The first error is the one the caller must see; a failed clean-up only
    // leaves a ".tmp" folder that the library's load clears later.
    if (workFolder && RemoveFolder(workFolder->Path())) Analytics::LogError(ImportFailedError);
    std::rethrow_exception(failure);
}

}  // namespace Folionix
