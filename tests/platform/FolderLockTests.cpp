#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

// What another process finds of the folder's lock: 1 when it could take
// it, 0 when someone else held it, 2 when the attempt failed. The child
// takes the flock itself: a forked copy of this process would share the
// parent's holders.
int TryInAnotherProcess(const std::filesystem::path& folder) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) ::_exit(2);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::_exit(1);
        ::_exit(errno == EWOULDBLOCK ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLockTest, AnotherProcessFindsTheFolderLockedUntilItsLastHolderHere) {
    Testing::TempFolder folder;
    std::optional<ProcessFolderLock> first = ProcessFolderLock::TryAcquire(folder.Path());
    ASSERT_TRUE(first);
    // Holders in this process share the lock: neither of these waits.
    ProcessFolderLock second = ProcessFolderLock::Acquire(folder.Path());
    { FolderLock exclusive(folder.Path()); }
    EXPECT_EQ(TryInAnotherProcess(folder.Path()), 0);

    first.reset();
    EXPECT_EQ(TryInAnotherProcess(folder.Path()), 0) << "the second holder still holds it";
    { ProcessFolderLock gone = std::move(second); }
    EXPECT_EQ(TryInAnotherProcess(folder.Path()), 1);
}

TEST(FolderLockTest, TwoFolderLocksInOneProcessTakeTurns) {
    Testing::TempFolder folder;
    std::atomic<bool> released{false};
    std::atomic<bool> enteredBeforeRelease{false};
    std::thread other;
    {
        FolderLock first(folder.Path());
        other = std::thread([&] {
            FolderLock second(folder.Path());
            enteredBeforeRelease = !released.load();
        });
        released = true;
    }
    other.join();
    EXPECT_FALSE(enteredBeforeRelease.load());
}

TEST(FolderLockTest, AFolderThatIsNotThereCannotBeLocked) {
    Testing::TempFolder folder;
    EXPECT_THROW(ProcessFolderLock::Acquire(folder / "missing"), std::filesystem::filesystem_error);
    EXPECT_THROW(FolderLock(folder / "missing"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace Folionix
