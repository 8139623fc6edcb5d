/*
 * Holds one process-wide recovery function under a mutex, replaces it on request and runs a copy
 * of it for a book.
 */
#include "library/marks/VoiceRecordRecovery.h"

#include <mutex>

namespace Folionix {

namespace {

std::mutex& RecoveryMutex() {
    static std::mutex mutex;
    return mutex;
}

VoiceRecordRecovery& Installed() {
    static VoiceRecordRecovery recovery;
    return recovery;
}

}  // namespace

bool SetVoiceRecordRecovery(VoiceRecordRecovery recovery) {
    std::lock_guard lock(RecoveryMutex());
    Installed() = std::move(recovery);
    return true;
}

Task<void> RecoverVoiceRecordsAsync(std::shared_ptr<CardTree> cardTree, std::shared_ptr<ABookCard> book) {
    // The copy lets the lock go before the call, so a recovery that installs another one does not
    // deadlock.
    VoiceRecordRecovery recovery;
    {
        std::lock_guard lock(RecoveryMutex());
        recovery = Installed();
    }
    if (!recovery || !cardTree || !book) return Task<void>::CompletedTask();
    return recovery(std::move(cardTree), std::move(book));
}

}  // namespace Folionix
