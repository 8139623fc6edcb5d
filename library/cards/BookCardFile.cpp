#include "library/cards/BookCardFile.h"

#include <filesystem>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/Import.h"
#include "foundation/JsonParser.h"
#include "foundation/SafePath.h"
#include "library/cards/ABookCard.h"
#include "library/cards/Genres.h"
#include "library/cards/LibraryState.h"
#include "library/cards/PropertyRegistry.h"
#include "library/package/BookManifest.h"
#include "library/package/BookPackage.h"
#include "library/package/GeneralDate.h"
#include "library/package/PackageFolders.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorCardFileUnreadable = 36;
constexpr int32_t kErrorCardFileNotSaved = 38;
constexpr int32_t kErrorPackageWithoutCard = 72;

std::optional<std::string> TrimmedOrNone(std::string_view text) {
    std::string_view trimmed = Text::Trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Blanks inside a name are made single.
std::string JoinNamePieces(std::string_view name) {
    std::string joined;
    size_t i = 0;
    while (i < name.size()) {
        size_t blank = name.find(' ', i);
        std::string_view piece = Text::Trim(name.substr(i, blank == std::string_view::npos ? std::string_view::npos : blank - i));
        if (!piece.empty()) {
            if (!joined.empty()) joined.push_back(' ');
            joined.append(piece);
        }
        if (blank == std::string_view::npos) break;
        i = blank + 1;
    }
    return joined;
}

void AppendDistinct(std::vector<SValue>& values, std::string text) {
    for (const SValue& value : values) {
        if (value.value == text) return;
    }
    values.push_back(SValue{std::move(text)});
}

// The card of the package folder's "BookMetadata.json" (see ABookCard::LoadAsync)
// and how far its object was read.
std::shared_ptr<ABookCard> ReadCardFile(const std::shared_ptr<ALibrary>& library, const StorageFolder& packageFolder,
                                        CardReadOutcome& outcome) {
    try {
        std::string name = packageFolder.Name();
        std::filesystem::path path = packageFolder.Path() / std::string(BookPackage::MetadataFileName);
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return nullptr;
        std::string text = FileSystem::ReadFile(path);
        JsonParser parser(text);
        std::shared_ptr<ABookCard> card = ABookCard::CreateBookCard(library, name);
        if (IsTimeKey(name)) {
            // A folder that only looks like an old-style key keeps the time its
            // file gives: failing here would rebuild the card and save it over the file.
            try {
                card->SetTime(TimeFromKey(name));
            } catch (const std::invalid_argument&) {
            }
        }
        outcome = card->ReadJsonMembers(parser);
        if (outcome.complete) return card;
        // A member that cannot be read must not cost the card: a card built
        // from the manifest instead would soon be saved over this file.
        if (outcome.objectStarted && outcome.membersRead > 0) {
            card->RegisterValues();
            return card;
        }
    } catch (const std::exception&) {
        Analytics::LogError(kErrorCardFileUnreadable);
    }
    return nullptr;
}

}  // namespace

Task<size_t> ABookCard::SaveOnDeviceAsync(StorageFolder libraryFolder) const {
    try {
        std::string text = ToJson();
        // An id from the library file or the cloud that is no plain folder
        // name finds no folder.
        std::optional<StorageFolder> packageFolder = co_await FindPackageFolderAsync(libraryFolder, Id());
        if (!packageFolder) throw std::runtime_error("The package folder of " + Id() + " is missing");
        co_await Import::CreateFileByPathAsync(*packageFolder, BookPackage::MetadataFileName, text);
        co_return Text::Utf16Length(text);
    } catch (...) {
        Analytics::LogError(kErrorCardFileNotSaved);
        throw;
    }
}

Task<std::shared_ptr<ABookCard>> ABookCard::LoadAsync(std::shared_ptr<ALibrary> library, StorageFolder packageFolder) {
    CardReadOutcome outcome;
    co_return ReadCardFile(library, packageFolder, outcome);
}

DateTime ParseManifestDate(std::string_view text) {
    std::string date(text);
    if (Text::Utf16Length(date) == 4) {
        date += "-01-01";
    } else if (date.size() > 10 && date[10] == ':') {
        date = date.substr(0, 10) + " " + date.substr(11);
    }
    return ParseGeneralDate(date).value_or(DateTime());
}

std::shared_ptr<ABookCard> ApplyManifestToCard(const BookManifest& manifest, const std::shared_ptr<ALibrary>& library,
                                               std::shared_ptr<ABookCard> existing, const std::string& id) {
    std::shared_ptr<ABookCard> card = existing;
    if (!card) {
        card = ABookCard::CreateBookCard(library, id);
        card->SetTime(ParseManifestDate(manifest.TimeLoaded()));
    } else {
        card->SetDateModified(AppEnvironment::Current().Clock().Now());
    }

    if (!card->Title()) card->SetTitle(TrimmedOrNone(manifest.Title()));
    if (!card->Subtitle()) card->SetSubtitle(TrimmedOrNone(manifest.Subtitle()));
    if (!card->SourceUrl()) card->SetSourceUrl(TrimmedOrNone(manifest.SourceUrl()));
    if (!card->Series()) card->SetSeries(TrimmedOrNone(manifest.Series()));

    if (manifest.Genres() && !card->Genres()) {
        std::vector<SValue> genres;
        for (const std::string& genre : *manifest.Genres()) AppendDistinct(genres, Genres::ToCategoryPath(genre));
        if (!genres.empty()) card->SetGenres(std::move(genres));
    }

    if (!manifest.SeriesNumber().empty() && card->SeriesNumber() == 0) {
        GValue number = PropertyRegistry::SeriesNumber().Normalise(manifest.SeriesNumber());
        if (number.IsInteger()) card->SetSeriesNumber(number.Integer());
    }

    if (!manifest.DatePublished().empty() && card->DatePublished().Ticks() == 0)
        card->SetDatePublished(ParseManifestDate(manifest.DatePublished()));

    if (!manifest.CoverPageImage().empty() && !card->CoverPageImage()) {
        std::string path = GetPackageRelativePath(manifest.CoverPageImage());
        // The manifest may come from the cloud: the cover must lie inside the package.
        if (IsSafePath(path)) {
            card->SetCoverPageImage(std::move(path));
            card->SetCoverStamp(0);
            card->SetStatusFlag(ACard::CoverPageImageNotUploaded, false);
        }
    }

    if (const auto& authors = manifest.Authors()) {
        std::vector<SValue> collected;
        for (size_t i = 0; i < authors->size(); ++i) {
            const SAuthor& author = (*authors)[i];
            if (!author.Name) continue;
            if (i != 0 && !Text::AsciiToLower(author.Role.value_or(std::string())).starts_with("aut")) continue;
            std::string joined = JoinNamePieces(*author.Name);
            if (joined.empty()) continue;
            GValue sortForm = PropertyRegistry::Authors().Normalise(joined);
            if (!sortForm.IsText()) continue;
            if (std::optional<std::string> text = TrimmedOrNone(sortForm.Text())) AppendDistinct(collected, *text);
        }
        if (!collected.empty()) card->SetAuthors(std::move(collected));
    }
    return card;
}

Task<std::shared_ptr<ABookCard>> LoadBookCardFromPackageAsync(std::shared_ptr<ALibrary> library, LibraryState& state,
                                                             StorageFolder packageFolder,
                                                             EnqueueSaveBookCardOnDevice enqueueSave) {
    std::string id = packageFolder.Name();
    auto existing = std::dynamic_pointer_cast<ABookCard>(state.FindCard(id));
    std::shared_ptr<ABookCard> card;

    CardReadOutcome outcome;
    bool save = false;
    std::shared_ptr<ABookCard> loaded = ReadCardFile(library, packageFolder, outcome);
    if (loaded) {
        if (existing) {
            DateTime fileDate = loaded->DateModified();
            if (!outcome.objectEnded) {
                // The file breaks off: the members lost after the break would
                // clear the registered card's values. The registered card stays
                // as it is and is saved over the damaged file.
                save = true;
            } else if (existing->DateModified() < fileDate) {
                // A member that could not be read would clear the registered
                // card's value, and the next library save would make that
                // permanent: a file read in part gives only what it gave.
                if (outcome.complete)
                    existing->UpdateFrom(*loaded, fileDate);
                else
                    existing->UpdateFromMembersRead(*loaded, outcome, fileDate);
            } else if (fileDate < existing->DateModified()) {
                save = true;
            }
            card = existing;
        } else {
            state.RegisterCard(loaded);
            card = loaded;
        }
    } else if (std::shared_ptr<BookManifest> manifest = co_await BookManifest::LoadFromDeviceAsync(packageFolder)) {
        card = ApplyManifestToCard(*manifest, library, existing, id);
        if (card != existing) state.RegisterCard(card);
        save = true;
    } else {
        Analytics::LogError(kErrorPackageWithoutCard);
        if (existing) state.RemoveCardLocked(existing);
    }

    if (!card) co_return nullptr;
    // The save may run on the pool at once, and it skips a card that is not
    // on the device: the flag comes first.
    card->SetStatusFlag(ACard::IsAvailableOffLine, true);
    if (save && enqueueSave) enqueueSave(id);
    co_return card;
}

}  // namespace Folionix
