// The library view's grid build over one folder of 10,000 books on a 1366 x
// 768 canvas: the first build (a new folder: every tile is drawn), a build
// in which nothing changed, the markup of every tile as the page asks for
// it, the grid of the same books grouped by author (sub-folder tiles), and
// the tree layout of that grouping with every folder opened.
// Run on demand:
//   build/release/bench/library_view_bench [CARDS]
// Prints each time with the size of its operation list, the goal beside it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/script/CardTreeScript.h"
#include "library/tree/CardTree.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/AppEnvironment.h"
#include "platform/Scheduler.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/TreeView.h"
#include "views/page/Html.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void AddCards(CardTree& tree, size_t count) {
    std::mt19937_64 random(20141101);
    const char* names[] = {"Smith, John", "Tolstoy, Lev", "Zola, Émile", "Чехов, Антон", "Austen, Jane",
                           "Verne, Jules", "Orwell, George", "Eco, Umberto", "Набоков, Владимир", "Doe, Jane"};
    for (size_t i = 0; i < count; ++i) {
        char key[33];
        std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(i));
        auto card = ABookCard::CreateBookCard(tree.LibraryPtr(), key);
        card->SetTitle("Book " + std::to_string(i));
        card->SetAuthors(std::vector<SValue>{SValue{names[random() % std::size(names)]}});
        if (i % 3 != 0) card->SetCoverPageImage("cover.jpg");
        card->SetTime(DateTime(2010, 1, 1) + std::chrono::seconds(static_cast<int64_t>(random() % 150'000'000)));
        card->SetDateModified(card->Time());
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        tree.State().RegisterCard(card);
    }
    tree.LoadFolderTree(std::nullopt);
}

int Run(size_t count) {
    const fs::path data = fs::temp_directory_path() / ("folionix-library-view-bench-" + std::to_string(::getpid()));
    // Virtual time: a scheduled build runs inside AdvanceBy, so the clock
    // around it measures the build alone.
    auto scheduler = std::make_shared<ManualScheduler>();
    AppEnvironment::Options options;
    options.dataFolder = data;
    options.scheduler = scheduler;
    options.clock = scheduler;
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    fs::create_directories(AppEnvironment::Current().LocalFolder() / "library");

    int status = 0;
    auto report = [&](const char* what, double ms, double goal, size_t operations) {
        std::printf("%-36s %8.2f ms  %6zu operations  (goal %3.0f ms)%s\n", what, ms, operations, goal,
                    ms <= goal ? "" : "  MISSED");
        if (ms > goal) status = 1;
    };
    std::printf("library_view_bench: %zu books, canvas 1366 x 768, 3 rows\n", count);
    {
        // The page's card tree, whose script classes the operations hand over.
        std::shared_ptr<CardTree> tree = CreateScriptCardTree();
        AddCards(*tree, count);
        std::shared_ptr<FolderView> view = FolderView::Create(tree, 1366, 768);

        auto start = Clock::now();
        view->BuildNow();
        report("grid build, new folder", MillisecondsSince(start), 30, view->LastBuildOperationCount());

        start = Clock::now();
        view->BuildNow();
        report("grid build, nothing changed", MillisecondsSince(start), 30, view->LastBuildOperationCount());

        size_t bytes = 0;
        start = Clock::now();
        for (const auto& child : tree->CurrentFolder()->Children()) bytes += view->GetBookItemHtml(child).size();
        std::printf("%-36s %8.2f ms  %6.1f MB of markup\n", "markup of every tile", MillisecondsSince(start),
                    bytes / 1e6);

        tree->ChangeQueryRule(0, PropertyRegistry::Authors());
        view->ForgetRenderedFolder();
        start = Clock::now();
        view->BuildNow();
        report("grid build, grouped by author", MillisecondsSince(start), 30, view->LastBuildOperationCount());
        // The tree layout builds on the scheduler: time the build that the
        // switch asks for, then the one with every folder opened.
        size_t treeOperations = 0;
        const int64_t token = Html::AddEventHandler("updateFolderView", [&](const ScriptValue&, const ScriptValue& list) {
            treeOperations = list.AsArray().size();
        });
        scheduler->RunReady();
        view->SetLayoutType("TreeView");
        start = Clock::now();
        scheduler->AdvanceBy(std::chrono::milliseconds(FolderView::RenderDelayMs));
        report("tree build, root opened", MillisecondsSince(start), 100, treeOperations);
        if (std::shared_ptr<TreeView> treeView = view->Tree()) {
            for (const auto& child : tree->CurrentFolder()->Children())
                if (child->IsGroup()) treeView->SetOpened(std::static_pointer_cast<CardGroup>(child), true);
            treeOperations = 0;
            treeView->Render(true);
            start = Clock::now();
            scheduler->AdvanceBy(std::chrono::milliseconds(FolderView::RenderDelayMs));
            report("tree build, every folder opened", MillisecondsSince(start), 100, treeOperations);
        }
        Html::RemoveEventHandler("updateFolderView", token);
        view->Close();
        scheduler->AdvanceBy(std::chrono::seconds(5));
    }
    std::error_code error;
    fs::remove_all(data, error);
    return status;
}

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) {
    size_t count = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 10'000;
    return Folionix::Run(count == 0 ? 10'000 : count);
}
