// Detaching the library from its cloud folder and account.
#include "cloud/CloudLibrary.h"
#include "foundation/Analytics.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"

namespace Folionix {

namespace {

constexpr std::string_view kDetachedAction = "dfar";

// An unset key and one emptied by a detach both read as an empty string, so both come back as
// nullopt and the sign-out never gets an empty id.
std::optional<std::string> OptionalSetting(std::string_view key) {
    std::string value = Settings::GetString(key, "");
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

bool CloudLibrary::DetachFromArchive(bool force) {
    if (!IsAttached()) return true;
    if (!force) {
        // This check comes before the first change, so a refused detach leaves the settings, the
        // folder and the token as they were.
        for (size_t kind = 0; kind < RequestKindCount; ++kind)
            if (Queue(static_cast<RequestKind>(kind)).Count() > 0) return false;
    }
    // The cancellation is started but not awaited here; its task goes to ResetCardsAfterAsync
    // below, which waits for the running requests.
    Task<bool> cancelled = CancelCloudRequestsAsync(std::nullopt);
    Settings::SetString(ArchiveFolderNameKey, "", "");
    SetAttached(false);
    SetArchiveFolder(SFolder());
    // Both ids must be read before the settings are cleared further down, since the sign-out needs
    // them and nothing else here keeps them.
    std::optional<std::string> providerId = OptionalSetting(ProviderIdKey);
    std::optional<std::string> accountId = OptionalSetting(AccountIdKey);
    SignOutAsync(providerId, accountId).OnDone([] {});
    Settings::SetString(ProviderIdKey, "", "");
    Settings::SetString(AccountIdKey, "", "");
    Analytics::LogAction(kDetachedAction);
    // Started before mutex_ is taken, so whatever part of the reset runs at once does not run
    // under that lock.
    Task<void> reset = ResetCardsAfterAsync(std::move(cancelled));
    std::lock_guard lock(mutex_);
    lastDetach_ = std::move(reset);
    return true;
}

Task<void> CloudLibrary::ResetCardsAfterAsync(Task<bool> cancelled) {
    // Keeps the library alive while the coroutine is suspended, as the caller may let go of it
    // meanwhile.
    std::shared_ptr<ALibrary> keep = shared_from_this();
    // A request that is still running would write its cloud state back onto
    // the cards after they were reset.
    try {
        (void)co_await cancelled;
    } catch (...) {
    }
    ResetCardsCloudState();
}

// Cards that are on the device stay and lose their cloud references and flags; cards without a
// local copy are taken out of the tree, as nothing is left to open them from.
void CloudLibrary::ResetCardsCloudState() {
    std::shared_ptr<CardTree> tree = Owner();
    if (!tree) return;
    std::vector<std::shared_ptr<ACard>> cloudOnly;
    bool changed = false;
    {
        std::lock_guard lock(tree->Lock());
        for (const std::shared_ptr<ABookCard>& card : tree->State().EnumerateBookCards()) {
            card->SetRemoteFolder(SFolder());
            card->SetRemoteManifestItem(SFile());
            card->SetRemoteMetadataItem(SFile());
            card->SetRemoteMarksItem(SFile());
            if (card->HasStatusFlag(ACard::SyncErrors)) {
                card->SetStatusFlag(ACard::SyncErrors, false);
                changed = true;
            }
            const bool onDevice = card->HasStatusFlag(ACard::IsAvailableOffLine);
            if (card->HasStatusFlag(ACard::WasUploadedToCloud)) {
                card->SetStatusFlag(ACard::WasUploadedToCloud, false);
                // A card with both flags loses WasUploadedToCloud and is queued to be saved, so
                // the device copy records it too. One without IsAvailableOffLine is not saved,
                // because it is removed below.
                if (onDevice) {
                    changed = true;
                    (void)EnqueueSaveBookCardOnDevice(card->Id());
                }
            }
            // Collected here and removed after the loop, so that the enumeration is not changed
            // while it runs.
            if (!onDevice) cloudOnly.push_back(card);
        }
    }
    // Listeners hear of the whole reset at most once: a removal reports the flag changes along
    // with it.
    if (!cloudOnly.empty()) {
        tree->State().RemoveCards(cloudOnly);
        tree->OnDataChanged();
    } else if (changed) {
        tree->OnDataChanged();
    }
}

Task<void> CloudLibrary::SignOutAsync() { return SignOutAsync(OptionalSetting(ProviderIdKey), OptionalSetting(AccountIdKey)); }

Task<void> CloudLibrary::SignOutAsync(std::optional<std::string> providerId, std::optional<std::string> accountId) {
    // A request started after this must not go out as the account.
    DropAccessToken();
    return SignOutAccountAsync(std::move(providerId), std::move(accountId));
}

}  // namespace Folionix
