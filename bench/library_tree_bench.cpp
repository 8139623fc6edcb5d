// The library view's tree layout over 10,000 books grouped by author and by
// series, every folder opened: the first build (a new view: every line is
// sent), a build in which nothing changed, and the markup of every line.
// Run on demand:
//   build/release/bench/library_tree_bench [CARDS]
// Prints each time with the size of its operation list, the goal beside it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/ABookCard.h"
#include "library/CardTree.h"
#include "library/CardTreeScript.h"
#include "library/PropertyRegistry.h"
#include "platform/AppEnvironment.h"
#include "platform/Scheduler.h"
#include "views/FolderView.h"
#include "views/TreeView.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// 200 authors with five series each, and books without a series among them.
void FillLibrary(CardTree& tree, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        auto card = ABookCard::CreateBookCard(tree.LibraryPtr(), "tree-bench-" + std::to_string(i));
        card->SetTitle("Volume " + std::to_string(i));
        card->SetAuthors(std::vector<SValue>{SValue{"Author " + std::to_string(i % 200)}});
        if (i % 7 != 0) card->SetSeries("Series " + std::to_string(i % 1000));
        card->SetTime(DateTime(2012, 6, 1) + std::chrono::minutes(static_cast<int64_t>(i)));
        card->SetDateModified(card->Time());
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        tree.State().RegisterCard(card);
    }
    tree.LoadFolderTree(std::nullopt);
    tree.ChangeQueryRule(0, PropertyRegistry::Authors());
    tree.ChangeQueryRule(1, PropertyRegistry::Series());
}

void OpenAll(TreeView& view, const std::shared_ptr<CardGroup>& group, size_t& lines) {
    for (const auto& child : group->Children()) {
        ++lines;
        if (!child->IsGroup()) continue;
        auto folder = std::static_pointer_cast<CardGroup>(child);
        view.SetOpened(folder, true);
        OpenAll(view, folder, lines);
    }
}

// A data folder of its own, gone when the bench ends.
struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("folionix-tree-bench-" + std::to_string(::getpid()));
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

int Run(size_t count) {
    // The builds hand the page the script wrappers of the nodes.
    [[maybe_unused]] volatile auto linkNodeClasses = &CreateScriptCardTree;
    BenchFolder folder;
    const fs::path& data = folder.path;
    AppEnvironment::Options options;
    options.dataFolder = data;
    // Builds run when the bench calls them, never on a timer of their own.
    options.scheduler = std::make_shared<ManualScheduler>();
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    fs::create_directories(AppEnvironment::Current().LocalFolder() / "library");

    int status = 0;
    auto report = [&](const char* what, double ms, size_t operations) {
        constexpr double goal = 100;
        std::printf("%-34s %8.2f ms  %6zu operations  (goal %3.0f ms)%s\n", what, ms, operations, goal,
                    ms <= goal ? "" : "  MISSED");
        if (ms > goal) status = 1;
    };
    {
        std::shared_ptr<CardTree> tree = CardTree::Create(StorageFolder(AppEnvironment::Current().LocalFolder() / "library"));
        FillLibrary(*tree, count);
        std::shared_ptr<FolderView> view = FolderView::Create(tree, 1366, 768);
        view->SetLayoutType(FolderView::TreeLayout);
        std::shared_ptr<TreeView> outline = view->Tree();
        size_t lines = 0;
        OpenAll(*outline, tree->Root(), lines);
        std::printf("library_tree_bench: %zu books, %zu lines, every folder opened\n", count, lines);

        auto start = Clock::now();
        outline->BuildNow();
        report("tree build, new view", Since(start), outline->LastBuildOperationCount());

        start = Clock::now();
        outline->BuildNow();
        report("tree build, nothing changed", Since(start), outline->LastBuildOperationCount());

        size_t bytes = 0;
        start = Clock::now();
        std::vector<std::shared_ptr<CardGroup>> groups{tree->Root()};
        while (!groups.empty()) {
            std::shared_ptr<CardGroup> group = groups.back();
            groups.pop_back();
            for (const auto& child : group->Children()) {
                if (child->IsGroup()) {
                    bytes += outline->GetFolderHtml(child).size();
                    groups.push_back(std::static_pointer_cast<CardGroup>(child));
                } else {
                    bytes += outline->GetBookItemHtml(child).size();
                }
            }
        }
        std::printf("%-34s %8.2f ms  %6.1f MB of markup\n", "markup of every line", Since(start), bytes / 1e6);
        view->Close();
    }
    return status;
}

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) {
    size_t count = 10'000;
    if (argc > 1 && std::strtoul(argv[1], nullptr, 10) > 0) count = std::strtoul(argv[1], nullptr, 10);
    return Folionix::Run(count);
}
