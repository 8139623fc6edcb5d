// Allocation failures, injected through this test binary's own operator new:
// an element tree torn down while std::bad_alloc unwinds, and an import that
// runs out of memory at any one of its allocations.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "foundation/Import.h"
#include "library/import/ImportPipeline.h"
#include "platform/FileSystem.h"
#include "platform/XmlDocument.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

// -1: no failures. 0: every allocation fails. n > 0: the nth allocation
// from now fails, the others succeed (memory that unwinding frees is there again).
std::atomic<long> failCountdown{-1};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    long countdown = failCountdown.load(std::memory_order_relaxed);
    if (countdown == 0) throw std::bad_alloc();
    if (countdown > 0 && failCountdown.fetch_sub(1) == 1) {
        failCountdown.store(-1);
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Fails allocations while it lives.
class FailingAllocations {
public:
    explicit FailingAllocations(long countdown) { failCountdown.store(countdown); }
    ~FailingAllocations() { failCountdown.store(-1); }
};

XmlDocument DeepAndWideTree() {
    auto root = std::make_unique<XmlElement>(XmlName{"", "html"});
    XmlElement* at = root.get();
    for (int depth = 0; depth < 20'000; ++depth) {
        at->AppendChild(std::make_unique<XmlText>("text before"));
        at = &at->AppendChild(std::make_unique<XmlElement>(XmlName{"", "div"}));
        if (depth % 100 == 0)
            for (int i = 0; i < 50; ++i) at->AppendChild(std::make_unique<XmlElement>(XmlName{"", "p"}));
    }
    return XmlDocument(std::move(root));
}

// A tree dies while std::bad_alloc unwinds through its owner: its teardown
// may not ask for memory, or the process ends in std::terminate.
TEST(AllocationFailureTest, TreeIsTornDownWithoutAllocating) {
    for (bool wholeDocument : {true, false}) {
        SCOPED_TRACE(wholeDocument ? "document" : "detached element");
        XmlDocument document = DeepAndWideTree();
        std::unique_ptr<XmlElement> root = wholeDocument ? nullptr : document.ReleaseRoot();
        {
            FailingAllocations failing(0);
            if (wholeDocument) {
                XmlDocument dying = std::move(document);
            } else {
                root.reset();
            }
        }
        EXPECT_EQ(document.Root(), nullptr);
    }
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

// Running out of memory at any allocation of an import ends it in an error
// (or, where a step may fail alone, in a package), never in a crash, and
// never leaves a work folder behind.
TEST(AllocationFailureTest, ImportOutOfMemoryAnywhereFailsCleanly) {
    Testing::TestEnvironment env;
    Testing::TempFolder sources;
    std::vector<uint8_t> book = Testing::SampleEpubBytes();
    fs::path file = sources / "small.epub";
    FileSystem::WriteFileAtomic(file, std::string_view(reinterpret_cast<const char*>(book.data()), book.size()));
    StorageFolder library(env.LocalFolder() / "library");
    const std::string key = Import::ComputeMd5Hex(std::span<const uint8_t>(book));
    auto importOnce = [&] {
        LocalSource source{std::nullopt, StorageFile(file), std::string("application/epub+zip")};
        Task<StorageFolder> task =
            ImportBookAsync(std::nullopt, DateTime(2014, 11, 1, 9, 0, 0), source, std::nullopt, library, false, false, false);
        env.Run(task);
    };

    long before = allocations.load();
    importOnce();
    const long total = allocations.load() - before;
    ASSERT_GT(total, 100);

    // Every one of the first allocations, then a spread over the rest.
    std::vector<long> failing;
    for (long n = 1; n <= 200; ++n) failing.push_back(n);
    for (long n = 201; n <= total; n += std::max(1L, total / 300)) failing.push_back(n);
    int failed = 0;
    for (long n : failing) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        fs::remove_all(library.Path());
        bool threw = false;
        try {
            FailingAllocations failingAt(n);
            importOnce();
        } catch (const std::exception&) {
            threw = true;
        }
        failed += threw ? 1 : 0;
        std::set<std::string> names = Names(library.Path());
        // A failure after the rename into place leaves the complete package.
        if (threw) {
            EXPECT_TRUE(names.empty() || names == std::set<std::string>{key}) << *names.begin();
        } else {
            EXPECT_EQ(names, std::set<std::string>{key});
        }
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace Folionix
