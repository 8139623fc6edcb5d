#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SFile.h"
#include "foundation/SFolder.h"
#include "foundation/SValue.h"
#include "library/cards/ACard.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class ALibrary;
class CardTree;
class MarkCard;

// What reading a card JSON object achieved. Members that are not understood
// or whose value cannot be read are passed over, so one bad member costs only
// itself; a text that is not JSON ends the read where it breaks, keeping the
// members before it.
struct CardReadOutcome {
    bool objectStarted = false;  // the text began a JSON object
    bool objectEnded = false;    // the object closed: no member after a break was lost
    bool complete = false;       // every member was read and the object closed
    int membersRead = 0;         // members whose value went into the card
    std::vector<std::string> keysRead;  // the keys of those members, in file order

    bool WasRead(std::string_view key) const;
};

// The card of one book: its descriptive values, cover stamp, marks in memory
// and what it remembers of its copy in the cloud library.
//
// Thread-safety: the value accessors may be called from any thread; each call
// sees and stores one field as a whole (a card lock guards them). A sequence
// of calls is not atomic: callers that must change several values together
// hold the library lock, and the date-modified rule decides which copy of a
// card wins. The status flags and times are those of ACard.
//
// The fourteen asynchronous storage operations reach the book's folder in the
// archive of the library kind; this base completes each at once without
// effect, answering the default of its result.
class ABookCard : public ACard {
public:
    // The card factory: the card class of the library's archive kind
    // (ALibrary::MakeBookCard), which carries out the storage operations;
    // this base card for a library without archive and for no library.
    static std::shared_ptr<ABookCard> CreateBookCard(const std::shared_ptr<ALibrary>& library, std::string id);

    ABookCard(const std::shared_ptr<ALibrary>& library, std::string id);

    // The archive connection of the library that owns the card; none once that library is gone.
    std::shared_ptr<ALibrary> Library() const { return library_.lock(); }

    // ---- Values (property key in brackets)

    std::optional<std::string> Title() const;  // "T"
    void SetTitle(std::optional<std::string> value);
    std::optional<std::string> Subtitle() const;  // "t"
    void SetSubtitle(std::optional<std::string> value);
    std::optional<std::string> SourceUrl() const;  // "U"
    void SetSourceUrl(std::optional<std::string> value);
    std::optional<std::vector<SValue>> Genres() const;  // "G": category paths
    void SetGenres(std::optional<std::vector<SValue>> value);
    std::optional<std::string> Series() const;  // "S"
    void SetSeries(std::optional<std::string> value);
    int32_t SeriesNumber() const;  // "N": 0 means none
    void SetSeriesNumber(int32_t value);
    DateTime DatePublished() const;  // "P": the zero date means none
    void SetDatePublished(DateTime value);
    // "I": the cover's path inside the package; none means no cover.
    std::optional<std::string> CoverPageImage() const;
    void SetCoverPageImage(std::optional<std::string> value);
    // "i": whole minutes (ticks / 600,000,000) of the last cover change; 0 means none.
    int64_t CoverStamp() const;
    void SetCoverStamp(int64_t value);
    // "A": sort forms, "Last, First".
    std::optional<std::vector<SValue>> Authors() const;
    void SetAuthors(std::optional<std::vector<SValue>> value);
    std::optional<std::string> HashText() const;  // "H": kept for the user interface
    void SetHashText(std::optional<std::string> value);
    DateTime LastTimeOpened() const;  // "O"
    void SetLastTimeOpened(DateTime value);
    int32_t Progress() const;  // "p": set by the user interface
    void SetProgress(int32_t value);
    std::optional<std::vector<SValue>> Categories() const;  // "C"
    void SetCategories(std::optional<std::vector<SValue>> value);
    std::optional<std::vector<SValue>> Keywords() const;  // "K"
    void SetKeywords(std::optional<std::vector<SValue>> value);
    std::optional<std::string> Description() const;  // "D"
    void SetDescription(std::optional<std::string> value);
    std::optional<std::string> Language() const;  // "L"
    void SetLanguage(std::optional<std::string> value);
    std::optional<std::string> FolderPathText() const;  // "FP": kept for the user interface
    void SetFolderPathText(std::optional<std::string> value);

    // True when both are the same array, or both are present with equal texts
    // at every position; a missing array and a present one differ.
    static bool ValuesEqual(const std::optional<std::vector<SValue>>& a, const std::optional<std::vector<SValue>>& b);

    // ---- Marks in memory (none until loaded)
    //
    // A published list is never changed in place: a change sets a changed
    // copy, so the list Marks() answers is a snapshot any thread may read.

    using MarkList = std::vector<std::shared_ptr<MarkCard>>;
    std::shared_ptr<MarkList> Marks() const;
    std::optional<std::vector<std::string>> MarkSections() const;
    void SetMarks(std::shared_ptr<MarkList> marks, std::optional<std::vector<std::string>> sections);

    // ---- The book's folder in the archive

    SFolder RemoteFolder() const;
    // A different folder forgets the three remembered items.
    void SetRemoteFolder(SFolder folder);
    SFile RemoteManifestItem() const;
    void SetRemoteManifestItem(SFile item);
    SFile RemoteMetadataItem() const;
    void SetRemoteMetadataItem(SFile item);
    SFile RemoteMarksItem() const;
    void SetRemoteMarksItem(SFile item);

    // ---- Derived texts

    // "ms-appx-web:///images/Cloud.jpg" when the book is not on the device,
    // "ms-appx-web:///images/Stub.jpg" without a cover, else the cover's
    // address in the package, with "?v=" and the stamp when there is one.
    std::string GetCoverUrl() const;
    // The first author's text; without authors the localized text of
    // "pr_authors_undef" (the empty text when the resources have none).
    std::string GetAuthorText() const;

    // ---- Card operations

    bool UpdateFrom(const ACard& other, DateTime newDateModified) override;
    // UpdateFrom for a card read in part from a card file: takes only the
    // members that were read (a member the file has but that could not be
    // read, and every member the file lacks, keep this card's values).
    bool UpdateFromMembersRead(const ABookCard& other, const CardReadOutcome& read, DateTime newDateModified);
    // False when something in the object could not be read; see ReadJsonMembers.
    bool ReadJson(JsonParser& parser) override;
    // Reads the card JSON object into the card. Sets IsAvailableOffLine first;
    // an unknown key logs error 161, a value that cannot be read error 40, and
    // both are passed over. Registers the card's values when the object was
    // read to its end.
    CardReadOutcome ReadJsonMembers(JsonParser& parser);
    void WriteJson(JsonWriter& writer) const override;
    // The card JSON as a text.
    std::string ToJson() const;
    void RegisterValues() override;

    // ---- "BookMetadata.json" of the package

    // Writes the card JSON as the "BookMetadata.json" of the card's package
    // folder below the library folder, replacing the file; answers the number
    // of characters written. A missing package folder or a failed write logs
    // error 38 and reaches the caller.
    Task<size_t> SaveOnDeviceAsync(StorageFolder libraryFolder) const;
    // The card of the package folder's "BookMetadata.json", id and time from
    // the folder's name. None when there is no such file, when it cannot be
    // read (error 36), and when it holds no card object or not one of its
    // members could be read. A file with members that cannot be read gives
    // the card of the other members.
    static Task<std::shared_ptr<ABookCard>> LoadAsync(std::shared_ptr<ALibrary> library, StorageFolder packageFolder);

    // ---- Storage operations of the library kinds

    // The date modified of the book's archive folder; with store also the card's.
    virtual Task<DateTime> GetFolderDateModifiedAsync(bool store);
    // Marks the archive folder as changed and takes its new date modified.
    virtual Task<void> TouchFolderAsync();
    // Finds the book's archive folder and remembers its "BookManifest.json",
    // "BookMetadata.json" and "Marks.json"; true when the manifest is there.
    virtual Task<bool> CheckCloudPackageAsync();
    virtual Task<std::optional<std::string>> ReadTextFileAsync(SFile item);
    // Writes the text as that file into the archive folder and remembers the
    // new item; answers the byte count.
    virtual Task<int64_t> WriteTextFileAsync(std::string fileName, std::string text,
                                             std::shared_ptr<ALibrary> library);
    virtual Task<int64_t> UploadFileAsync(SFolder archiveFolder, std::string fileName, StorageFolder localFolder);
    // Copies one file (the item, or the file of that name) into the local folder.
    virtual Task<int64_t> DownloadFileAsync(SFolder archiveFolder, std::optional<SFile> item, std::string fileName,
                                            StorageFolder localFolder);
    // Copies the archive folder with its sub-folders into the local folder.
    virtual Task<int64_t> DownloadFolderAsync(SFolder archiveFolder, StorageFolder localFolder);
    // Copies the folder's files (only those with the extension when one is given).
    virtual Task<int64_t> DownloadFilesAsync(SFolder archiveFolder, StorageFolder localFolder,
                                             std::optional<std::string> extension);
    virtual Task<SFolder> GetFolderAsync(SFolder archiveFolder, std::string name);
    virtual Task<std::optional<SFile>> GetFileAsync(SFolder archiveFolder, std::string name);
    // Creates the sub-folder, deleting an existing one first when replace is asked.
    virtual Task<SFolder> CreateFolderAsync(SFolder archiveFolder, std::string name, bool replace);
    // Renames the folder (an upload's temporary one) to the new name and
    // makes it the card's archive folder, uploaded.
    virtual Task<void> RenameFolderAsync(CardTree& cardTree, SFolder folder, std::string newName);
    // Renames the archive folder to the key followed by the suffix and takes
    // the card out of the index.
    virtual Task<void> RenameFolderWithSuffixAsync(CardTree& cardTree, std::string suffix);

private:
    bool ReadMember(JsonParser& parser, std::string_view key);
    // Takes the book's values from the other card, those whose card-JSON key
    // `taken` accepts; answers whether any changed.
    bool TakeValuesFrom(const ABookCard& book, const std::function<bool(std::string_view key)>& taken);

    std::weak_ptr<ALibrary> library_;

    mutable std::mutex valuesMutex_;  // guards every field below
    std::optional<std::string> title_;
    std::optional<std::string> subtitle_;
    std::optional<std::string> sourceUrl_;
    std::optional<std::vector<SValue>> genres_;
    std::optional<std::string> series_;
    int32_t seriesNumber_ = 0;
    DateTime datePublished_;
    std::optional<std::string> coverPageImage_;
    int64_t coverStamp_ = 0;
    std::optional<std::vector<SValue>> authors_;
    std::optional<std::string> hashText_;
    DateTime lastTimeOpened_;
    int32_t progress_ = 0;
    std::optional<std::vector<SValue>> categories_;
    std::optional<std::vector<SValue>> keywords_;
    std::optional<std::string> description_;
    std::optional<std::string> language_;
    std::optional<std::string> folderPathText_;
    std::shared_ptr<MarkList> marks_;
    std::optional<std::vector<std::string>> markSections_;
    SFolder remoteFolder_;
    SFile remoteManifestItem_;
    SFile remoteMetadataItem_;
    SFile remoteMarksItem_;
};

}  // namespace Folionix
