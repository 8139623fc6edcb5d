#include "library/import/ImportPipeline.h"

#include <algorithm>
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
#include "library/package/BookManifestBuilder.h"
#include "library/package/BookPackage.h"
#include "library/package/PackageFolders.h"
#include "platform/AppEnvironment.h"
#include "platform/DataChanged.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr int32_t ImportFailedError = 29;
constexpr int32_t IncompletePackageError = 113;
constexpr std::string_view DuplicateBookAction = "abd";
constexpr std::string_view OldPackageSuffix = ".old";
// Put before the name of a book file that is named like a package file.
constexpr std::string_view BookCopyPrefix = "Book_";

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

// The reader's own files in a package: what no re-import may lose.
bool IsUserFileName(std::string_view name) {
    return name == BookPackage::MarksFileName || name == BookPackage::MetadataFileName ||
           Text::EndsWithIgnoreAsciiCase(name, ".mp3") ||
           Text::StartsWithIgnoreAsciiCase(name, BookPackage::ExternalCoverBaseName);
}

// Whether a file of this name is written or carried into a package by the
// import itself; the copy of the book file must never take such a name.
bool IsPackageFileName(std::string_view name) {
    for (std::string_view fixed : {BookPackage::ManifestFileName, BookPackage::MetadataFileName,
                                   BookPackage::MarksFileName, BookPackage::LayoutFileName,
                                   BookPackage::TableOfContentsFileName, BookPackage::PdfCoverFileName})
        if (Text::EqualsIgnoreAsciiCase(name, fixed)) return true;
    if (IsUserFileName(name) || FileSystem::IsTemporaryFileName(name)) return true;
    // Section files: "Section" + number + ".xhtml".
    constexpr std::string_view SectionStart = "Section", SectionEnd = ".xhtml";
    if (name.size() > SectionStart.size() + SectionEnd.size() && Text::StartsWithIgnoreAsciiCase(name, SectionStart) &&
        Text::EndsWithIgnoreAsciiCase(name, SectionEnd)) {
        std::string_view digits = name.substr(SectionStart.size(), name.size() - SectionStart.size() - SectionEnd.size());
        if (digits.find_first_not_of("0123456789") == std::string_view::npos) return true;
    }
    return false;
}

// The reader's files of a package. A folder that cannot be listed fails:
// taken for empty, it would lose its files to the replacement.
std::vector<fs::path> UserFilesOf(const fs::path& package) {
    std::vector<fs::path> files;
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(package))
        if (entry.type == fs::file_type::regular && IsUserFileName(entry.path.filename().string()))
            files.push_back(entry.path);
    return files;
}

bool Exists(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error) throw fs::filesystem_error("Cannot look the item up", path, error);
    return true;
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

// The name a package folder gets while it is moved out of the way: "<name>.old"
// or "<name>.old (N)", then ".tmp", so that the state suffix stays last.
std::string AsideName(const std::string& name, int attempt) {
    std::string aside = name + std::string(OldPackageSuffix);
    if (attempt > 1) aside += " (" + std::to_string(attempt) + ")";
    return aside + std::string(BookPackage::TmpSuffix);
}

// A free name beside the folder for moving it out of the way.
fs::path FreeAsideName(const fs::path& folder) {
    for (int attempt = 1;; ++attempt) {
        fs::path path = folder.parent_path() / AsideName(folder.filename().string(), attempt);
        if (!Exists(path)) return path;
        if (attempt >= 10'000)
            throw fs::filesystem_error("No free folder name", path, std::make_error_code(std::errc::file_exists));
    }
}

// Whether a folder name is one that FreeAsideName gives the package folder name.
bool IsAsideNameOf(std::string_view folderName, const std::string& name) {
    std::string first = AsideName(name, 1);
    if (folderName == first) return true;
    std::string start = name + std::string(OldPackageSuffix) + " (";
    std::string end = ")" + std::string(BookPackage::TmpSuffix);
    if (folderName.size() <= start.size() + end.size() || !folderName.starts_with(start) || !folderName.ends_with(end))
        return false;
    std::string_view digits = folderName.substr(start.size(), folderName.size() - start.size() - end.size());
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Copies a reader's file into a live package: a crash leaves the old state
// or the whole file, never a part that would pass for the reader's file.
void CopyIntoLivePackage(const fs::path& file, const fs::path& target) {
    FileSystem::WriteFileAtomic(target, FileSystem::ReadFile(file));
}

// A package moved aside by a replacement that a crash (or a kill) cut short
// holds the last copy of the reader's files. Put it back when nothing took
// its place; else carry the reader's files the package in its place lacks,
// and only then delete it. Runs under the library lock.
void RecoverAsideFolders(const fs::path& libraryFolder, const std::string& name) {
    std::vector<fs::path> asides;
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(libraryFolder))
        if (entry.type == fs::file_type::directory && IsAsideNameOf(entry.path.filename().string(), name))
            asides.push_back(entry.path);
    std::sort(asides.begin(), asides.end());
    const fs::path target = libraryFolder / name;
    for (const fs::path& aside : asides) {
        if (!Exists(target)) {
            FileSystem::Rename(aside, target);
            FileSystem::SyncFolder(libraryFolder);
            continue;
        }
        for (const fs::path& file : UserFilesOf(aside)) {
            fs::path carried = target / file.filename();
            if (!Exists(carried)) CopyIntoLivePackage(file, carried);
        }
        if (FileSystem::RemoveTree(aside)) Analytics::LogError(ImportFailedError);
    }
}

// Deletes for good; errors are answered, not thrown.
std::error_code RemoveFolder(const fs::path& folder) { return FileSystem::RemoveTree(folder); }

// Puts the work folder in the target's place, under the library lock. The
// reader's files of an existing target are copied into the new package first
// (the old one keeps them until it is gone), and the new package is made
// durable as a whole; the old folder is then moved aside, the new one renamed
// into place, the library folder synced, and only then the old folder deleted.
// When the rename fails the old folder goes back, so the library never loses
// the package.
void ReplaceFolder(const fs::path& workFolder, const fs::path& target) {
    const fs::path libraryFolder = target.parent_path();
    FolderLock lock(libraryFolder);
    RecoverAsideFolders(libraryFolder, target.filename().string());
    const bool replacing = Exists(target);
    if (replacing)
        for (const fs::path& file : UserFilesOf(target)) FileSystem::CopyFile(file, workFolder / file.filename());
    FileSystem::SyncTree(workFolder);
    if (!replacing) {
        FileSystem::Rename(workFolder, target);
        FileSystem::SyncFolder(libraryFolder);
        return;
    }
    fs::path aside = FreeAsideName(target);
    FileSystem::Rename(target, aside);
    try {
        FileSystem::Rename(workFolder, target);
    } catch (...) {
        std::error_code restoreError;
        fs::rename(aside, target, restoreError);
        throw;
    }
    // Both renames must be durable before the old package, the last durable
    // copy of the reader's files until now, goes away.
    FileSystem::SyncFolder(libraryFolder);
    // What remains is a ".tmp" folder that a later import or the library's load clears.
    if (RemoveFolder(aside)) Analytics::LogError(ImportFailedError);
}

// The folder of the app package that holds the packages the build converted
// ahead of time (the starter book's), each named by its book's key.
constexpr std::string_view PreparedPackagesFolder = "PreparedPackages";

// The package the build made of this very book, when the import would make
// the same one: the same bytes (the key is their digest) under the same file
// name, from no address, with no cover address and the default options. The
// first run thus copies the starter book's package instead of converting it.
Task<std::optional<fs::path>> FindPreparedPackageAsync(const std::string& bookKey, const LocalSource& copy,
                                                        const std::optional<std::string>& externalCoverUrl,
                                                        bool noDownload, bool compatibilityOption) {
    if (noDownload || compatibilityOption || externalCoverUrl || (copy.SourceUrl && !copy.SourceUrl->empty()))
        co_return std::nullopt;
    fs::path folder = AppEnvironment::Current().PackageFolder() / std::string(PreparedPackagesFolder) / bookKey;
    std::error_code error;
    if (!fs::is_regular_file(folder / std::string(BookPackage::ManifestFileName), error)) co_return std::nullopt;
    std::shared_ptr<BookManifest> manifest = co_await BookManifest::LoadFromDeviceAsync(StorageFolder(folder));
    if (!manifest || manifest->SourceFileName() != copy.File.Name()) co_return std::nullopt;
    co_return folder;
}

// Fills the work folder from a prepared package, as the converter would: the
// manifest with this import's time loaded, every other file as it is. The
// book's copy is in the work folder already.
void CopyPreparedPackage(const fs::path& prepared, const fs::path& workFolder, const std::string& bookCopyName,
                         DateTime timeLoaded) {
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        fs::path relative = std::move(pending.back());
        pending.pop_back();
        for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(prepared / relative)) {
            fs::path item = relative / entry.path.filename();
            if (entry.type == fs::file_type::directory) {
                fs::create_directory(workFolder / item);
                pending.push_back(std::move(item));
            } else if (entry.type != fs::file_type::regular) {
                throw fs::filesystem_error("Not a file of a package", entry.path,
                                           std::make_error_code(std::errc::invalid_argument));
            } else if (relative.empty() && item == std::string(BookPackage::ManifestFileName)) {
                std::optional<std::string> manifest =
                    BookManifestBuilder::WithTimeLoaded(FileSystem::ReadFile(entry.path), timeLoaded);
                if (!manifest)
                    throw fs::filesystem_error("The prepared manifest has no time loaded", entry.path,
                                               std::make_error_code(std::errc::invalid_argument));
                FileSystem::WriteFileAtomic(workFolder / item, *manifest);
            } else if (!(relative.empty() && item == bookCopyName)) {
                FileSystem::CopyFile(entry.path, workFolder / item);
            }
        }
    }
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

void RecoverAsidePackages(const StorageFolder& libraryFolder, const std::string& packageName) {
    FolderLock lock(libraryFolder.Path());
    RecoverAsideFolders(libraryFolder.Path(), packageName);
}

Task<LocalSource> CopySourceToWorkFolderAsync(LocalSource source, StorageFolder workFolder) {
    std::string name = Import::SanitizeFileName(source.File.Name());
    std::string folderPath = workFolder.Path().string();
    auto fit = [&folderPath](std::string candidate) {
        if (Text::Utf16Length(folderPath) + Text::Utf16Length(candidate) >= ImportLimits::MaxPathCharacters ||
            candidate.size() > ImportLimits::MaxNameBytes)
            return FitFileNameToFolder(candidate, folderPath);
        return candidate;
    };
    name = fit(std::move(name));
    // A book file named like a file of the package would overwrite it or be
    // overwritten by it.
    if (IsPackageFileName(name)) {
        name = std::string(BookCopyPrefix) + name;
        // Still a carried file (a voice note's extension): end it otherwise.
        if (IsPackageFileName(name)) name += '_';
        name = fit(std::move(name));
    }
    // A cut that leaves nothing, or only dots, leaves no name a file can have.
    if (!IsSafeFileName(name) || IsPackageFileName(name))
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
    std::optional<DeferredSyncScope> deferredSync;
    std::exception_ptr failure;
    try {
        const bool noDownload = key.has_value();
        fs::create_directories(libraryFolder.Path());
        std::string stem = "B" + std::to_string(AppEnvironment::Current().Clock().Now().Ticks());
        workFolder = StorageFolder(CreateUniqueFolder(libraryFolder.Path(), stem, BookPackage::TmpSuffix));
        // No one reads the work folder before it is renamed into place: its
        // files are made durable once, together, just before that.
        deferredSync.emplace(workFolder->Path());

        // Too large a book fails before anything is copied or read.
        CheckBookFileSize(fs::file_size(source.File.Path()));
        LocalSource copy = co_await CopySourceToWorkFolderAsync(source, *workFolder);
        ByteSpan::ByteArrayPtr bytes = ReadBookFile(copy.File.Path());

        std::string bookKey = key ? *key : Import::ComputeMd5Hex(std::span<const uint8_t>(*bytes));
        // A key from a card file or the cloud becomes a folder name below.
        if (!IsSafeFileName(bookKey) || HasPackageStateSuffix(bookKey))
            throw std::invalid_argument("Not a book key: " + bookKey);

        // A package that an earlier replacement left aside is the book's
        // package, with the reader's files, as far as the look-up goes.
        RecoverAsidePackages(libraryFolder, bookKey);
        if (std::optional<StorageFolder> existing = co_await FindPackageFolderAsync(libraryFolder, bookKey)) {
            Analytics::LogAction(DuplicateBookAction);
            std::shared_ptr<BookManifest> manifest = co_await BookManifest::LoadFromDeviceAsync(*existing);
            std::optional<BookLayout> layout = co_await ReadBookLayoutAsync(*existing);
            if (manifest && (layout || IsLayoutFreeFormat(manifest->PackageFormat()))) {
                // The copy of the book is not needed: the package has its own.
                deferredSync.reset();
                if (RemoveFolder(workFolder->Path())) Analytics::LogError(ImportFailedError);
                co_return *existing;
            }
            Analytics::LogError(IncompletePackageError);
            // The old package stays until the new one replaces it (and takes
            // the reader's files over), so a conversion that fails leaves it
            // as it was. A new package made under another name (key + ".tmp")
            // replaces nothing: the old one goes now, unless it holds the
            // reader's files.
            if (keepWorkSuffix) {
                FolderLock lock(libraryFolder.Path());
                if (UserFilesOf(existing->Path()).empty()) {
                    if (std::error_code error = RemoveFolder(existing->Path()))
                        throw fs::filesystem_error("Cannot delete the incomplete package", existing->Path(), error);
                }
            }
        }

        if (std::optional<fs::path> prepared =
                co_await FindPreparedPackageAsync(bookKey, copy, externalCoverUrl, noDownload, compatibilityOption)) {
            bytes.reset();
            CopyPreparedPackage(*prepared, workFolder->Path(), copy.File.Name(), timeLoaded);
        } else {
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
            // The book's bytes and what the converter kept of them go before the
            // package is synced.
            container.reset();
            bytes.reset();
        }

        std::string targetName = keepWorkSuffix ? bookKey + std::string(BookPackage::TmpSuffix) : bookKey;
        fs::path target = libraryFolder.Path() / targetName;
        ReplaceFolder(workFolder->Path(), target);
        deferredSync.reset();
        workFolder.reset();

        if (signalDataChanged) ApplicationData::SignalDataChanged();
        co_return StorageFolder(target);
    } catch (...) {
        failure = std::current_exception();
    }
    deferredSync.reset();
    // Under memory pressure even the log may fail; the clean-up must still run.
    try {
        Analytics::LogError(ImportFailedError);
    } catch (...) {
    }
    // The first error is the one the caller must see; a failed clean-up only
    // leaves a ".tmp" folder that the library's load clears later.
    if (workFolder && RemoveFolder(workFolder->Path())) {
        try {
            Analytics::LogError(ImportFailedError);
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

}  // namespace Folionix
