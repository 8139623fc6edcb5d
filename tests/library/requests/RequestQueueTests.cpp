/*
 * Drives a library's request queues on virtual time and checks when requests start, merge, repeat,
 * fail or get cancelled. A test enqueues probe requests through the fixture, moves the scheduler
 * and compares the journal that the bodies share. A body either takes virtual time or waits at a
 * gate, which the test opens by its index. The scheduler has to run before the journal is read,
 * because resumed bodies write their lines there. The last test leaves the queues alone and checks
 * the state of a new library.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/requests/ALibrary.h"
#include "library/requests/LibraryRequests.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;

// What the probe requests did, in order: "start K@seconds", "end K@seconds".
struct Journal {
    std::vector<std::string> lines;
    // Indexed by the order in which bodies reach their wait, not by the order of asking: with a
    // limit of 3, the fourth gate can belong to the fifth request. Bodies with a bodyTime add
    // none.
    std::vector<Completion<void>> gates;  // one per started body that waits for the test
};

// Tests fill this by position, as in {SaveMarks, 15'000, 10, true, 1s}: kind, start delay in
// milliseconds, limit, repeat, body time. A field inserted in between would shift the values in
// those lists.
struct ProbeSettings {
    RequestKind kind = RequestKind::SaveBookCardOnDevice;
    int32_t startDelay = ALibraryRequest::UntilReleased;
    int32_t maxRunning = 10;
    bool canRunAgain = true;
    TimeSpan bodyTime{0};  // virtual time the body takes; 0: it waits for its gate
    bool fails = false;
};

// A request kind whose body the test drives: it records when it starts and
// ends, takes bodyTime of virtual time or waits until the test opens its gate.
class ProbeRequest final : public ALibraryRequest {
public:
    // The library is held weakly, so a queued probe does not keep it alive. Scheduler and clock
    // are plain references and must outlive the request and its clones.
    ProbeRequest(std::weak_ptr<ALibrary> library, std::optional<std::string> key, ProbeSettings settings,
                 std::shared_ptr<Journal> journal, IScheduler& scheduler, IClock& clock)
        : ALibraryRequest(settings.kind, std::move(library), std::move(key)),
          settings_(settings), journal_(std::move(journal)), scheduler_(scheduler), clock_(clock) {}

    // The copy shares the journal, so the lines of a repeated run land behind those of the first.
    // It has no gate of its own until its body runs.
    std::shared_ptr<ALibraryRequest> Clone() const override {
        return std::make_shared<ProbeRequest>(Library(), Key(), settings_, journal_, scheduler_, clock_);
    }
    bool CanRunAgain() const override { return settings_.canRunAgain; }
    int32_t MaxRunning() const override { return settings_.maxRunning; }
    int32_t StartDelay() const override { return settings_.startDelay; }

protected:
    // The order of the steps lets the journal tell the outcomes apart: a successful run leaves
    // start and end, a cancelled one only start, a failing one start, end and failure.
    Task<void> DoWork(ALibrary&) override {
        journal_->lines.push_back("start " + Key().value_or("-") + "@" + Seconds());
        if (settings_.bodyTime.count() > 0) {
            co_await Delay(scheduler_, settings_.bodyTime);
        } else {
            ::Folionix::Completion<void> gate;
            // The stored copy shares its state with the local one, so setting the result in the
            // journal resumes this body. It has to be stored before the wait, or the test could
            // not reach it.
            journal_->gates.push_back(gate);
            co_await gate.GetTask();
        }
        // Placed before the end line, so that a missing "end" shows that the cancellation stopped
        // the body here.
        ThrowIfCancelled();
        journal_->lines.push_back("end " + Key().value_or("-") + "@" + Seconds());
        // Thrown after the cancellation check and before SetSucceeded, so this run counts as a
        // failure and not as cancelled.
        if (settings_.fails) throw std::runtime_error("probe failure");
        SetSucceeded();
    }
    // Shows up in the action counts as "e999", which the failure tests compare before and after a
    // run.
    int32_t ErrorCode() const override { return 999; }
    void OnFailure(ALibrary&, std::exception_ptr) override { journal_->lines.push_back("failure " + Key().value_or("-")); }

private:
    // Whole seconds since 12:00:00 on 1 November 2014, with fractions cut off: 15.9 s gives "15".
    // The expected "@0" lines hold only while the test clock starts at that moment.
    std::string Seconds() const {
        return std::to_string((clock_.Now() - DateTime(2014, 11, 1, 12, 0, 0)).count() / DateTime::TicksPerSecond);
    }

    ProbeSettings settings_;
    std::shared_ptr<Journal> journal_;
    IScheduler& scheduler_;
    IClock& clock_;
};

class RequestQueueTest : public ::testing::Test {
protected:
    RequestQueueTest()
        : library_(std::make_shared<DeviceLibrary>(std::weak_ptr<CardTree>(), StorageFolder(env_.LocalFolder()),
                                                   env_.SchedulerPtr())),
          journal_(std::make_shared<Journal>()) {}
    // Every run ends before the scheduler goes: cancelled by the library's
    // end, the bodies still waiting are let through.
    ~RequestQueueTest() override {
        library_.reset();
        // The size is read again in each round, because letting one body through can start a
        // waiting request that adds a gate. Gates the test has already opened are simply tried
        // again.
        for (size_t opened = 0; opened < journal_->gates.size(); ++opened) {
            journal_->gates[opened].TrySetResult();
            env_.Scheduler().RunReady();
        }
        env_.Scheduler().AdvanceBy(std::chrono::hours(1));  // bodies that take time
    }

    // Picks the queue by the kind in the settings and hands it a factory for the probe. The
    // factory captures key and settings by reference, so it is valid only during this call. The
    // scheduler is passed twice, once as scheduler and once as clock, which keeps the delays and
    // the journal's seconds on the same time.
    Task<bool> Enqueue(std::optional<std::string> key, ProbeSettings settings = {}) {
        return library_->Queue(settings.kind).Enqueue(key, [&] {
            return std::make_shared<ProbeRequest>(library_, key, settings, journal_, env_.Scheduler(), env_.Scheduler());
        });
    }
    void RunReady() { env_.Scheduler().RunReady(); }
    // Runs the scheduler as well, so the lines of the resumed body, and of a request that starts
    // in its place, are there on return. An index without a started body throws instead of reading
    // past the end.
    void Open(size_t gate) {
        journal_->gates.at(gate).TrySetResult();
        RunReady();
    }
    std::vector<std::string>& Lines() { return journal_->lines; }

    // Declared first, since the library's initialiser uses it, and therefore destroyed last, after
    // the library and the journal.
    Testing::TestEnvironment env_;
    std::shared_ptr<DeviceLibrary> library_;
    std::shared_ptr<Journal> journal_;
};

// The asks come at 0, 5 and 10 s. The delay counts from the first one, so the run lasts from 15 to
// 16 s; a delay restarted by each ask would begin at 25 s. The two later asks together give one
// repeat, at 16 + 15 = 31 s.
TEST_F(RequestQueueTest, DelayedSavesRunFifteenSecondsAfterTheFirstAskAndOnceMoreAfterTheRun) {
    ProbeSettings save{RequestKind::SaveLibraryMetadata, 15'000, 10, true, 1s};
    Task<bool> first = Enqueue(std::nullopt, save);
    env_.Scheduler().AdvanceBy(5s);
    Task<bool> second = Enqueue(std::nullopt, save);
    env_.Scheduler().AdvanceBy(5s);
    Task<bool> third = Enqueue(std::nullopt, save);
    EXPECT_TRUE(first.SharesCompletionWith(second));
    EXPECT_TRUE(first.SharesCompletionWith(third));

    env_.Scheduler().AdvanceBy(60s);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start -@15", "end -@16", "start -@31", "end -@32"}));
    ASSERT_TRUE(first.IsDone());
    EXPECT_TRUE(first.Result());
    // Finished requests leave the queue, the repeat included.
    EXPECT_EQ(library_->Queue(RequestKind::SaveLibraryMetadata).Count(), 0u);
}

// The ask at 17 s falls into the run from 15 to 19 s. Its repeat is counted from the end of that
// run, 19 + 15 = 34 s, and not from the ask, which would give 32 s.
TEST_F(RequestQueueTest, ASaveAskedForWhileItRunsFollowsFifteenSecondsAfterIt) {
    ProbeSettings save{RequestKind::SaveCardTree, 15'000, 10, true, 4s};
    Task<bool> first = Enqueue(std::nullopt, save);
    env_.Scheduler().AdvanceBy(17s);  // the run is under way (15 s to 19 s)
    Task<bool> during = Enqueue(std::nullopt, save);
    EXPECT_TRUE(first.SharesCompletionWith(during));
    env_.Scheduler().AdvanceBy(60s);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start -@15", "end -@19", "start -@34", "end -@38"}));
}

TEST_F(RequestQueueTest, AtMostThreeDownloadsRunAndTheNewestWaitingOneStartsNext) {
    ProbeSettings download{RequestKind::DownloadFromLibrary, ALibraryRequest::UntilReleased, 3, false};
    for (const char* key : {"D1", "D2", "D3", "D4", "D5"}) (void)Enqueue(std::string(key), download);
    RunReady();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start D1@0", "start D2@0", "start D3@0"}));
    // Gate 0 is D1's. Its place goes to D5, asked for last, although D4 has waited longer. The end
    // line of D1 comes before the new start, so the last line names the successor.
    Open(0);
    EXPECT_EQ(Lines().back(), "start D5@0");
    Open(1);
    EXPECT_EQ(Lines().back(), "start D4@0");
    // Five gates mean that each of the five downloads got its turn.
    EXPECT_EQ(journal_->gates.size(), 5u);
}

TEST_F(RequestQueueTest, AskingAgainForARequestThatRunsRunsItOnceMore) {
    Task<bool> first = Enqueue(std::string("K"));
    RunReady();
    ASSERT_EQ(Lines(), std::vector<std::string>{"start K@0"});
    Task<bool> again = Enqueue(std::string("K"));
    EXPECT_TRUE(first.SharesCompletionWith(again));
    Open(0);
    // The repeat is kicked at once: it does not wait for the next enqueue.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start K@0", "end K@0", "start K@0"}));
    // The answer comes with the first run; the repeat is still waiting at gate 1 here.
    EXPECT_TRUE(first.IsDone());
    Open(1);
    EXPECT_EQ(library_->Queue(RequestKind::SaveBookCardOnDevice).Count(), 0u);
}

TEST_F(RequestQueueTest, KindsThatNeverRepeatAnswerTheQueuedRequestWithoutARepeat) {
    ProbeSettings upload{RequestKind::UploadToLibrary, ALibraryRequest::UntilReleased, 3, false};
    Task<bool> first = Enqueue(std::string("K"), upload);
    Task<bool> second = Enqueue(std::string("K"), upload);
    EXPECT_TRUE(first.SharesCompletionWith(second));
    RunReady();
    // Taken while the body waits at its gate, since a finished request would no longer be listed.
    // Both asks were made before the scheduler ran and are held by one entry.
    auto requests = library_->Queue(RequestKind::UploadToLibrary).Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]->RunAgain());
    Open(0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start K@0", "end K@0"}));
}

TEST_F(RequestQueueTest, CancellingAWaitingRequestRunsItAtOnceWithoutWorkAndAnswersTrue) {
    ProbeSettings save{RequestKind::SaveLibraryMetadata, 15'000, 10, true, 1s};
    Task<bool> task = Enqueue(std::nullopt, save);
    // No key list means every request of the given kinds. One completion comes back for each
    // request cancelled, here the single save that still waits for its 15 seconds.
    std::vector<Task<bool>> completions = library_->CancelRequests(
        std::array{RequestKind::SaveLibraryMetadata}, std::nullopt);
    ASSERT_EQ(completions.size(), 1u);
    // The clock is not moved: the answer has to come at 0 s, not when the delay would have ended.
    RunReady();
    ASSERT_TRUE(task.IsDone());
    EXPECT_TRUE(task.Result());
    EXPECT_TRUE(Lines().empty());
    // The timer of the start delay has to go with the request, or it would stay behind for 15
    // seconds.
    EXPECT_EQ(env_.Scheduler().PendingTimers(), 0u);
}

TEST_F(RequestQueueTest, ACancelledRequestTakesNoNewWorkAndNoSecondBodyRunsBesideIt) {
    Task<bool> cancelled = Enqueue(std::string("K"));
    RunReady();
    library_->CancelRequests(std::array{RequestKind::SaveBookCardOnDevice}, std::nullopt);
    Task<bool> fresh = Enqueue(std::string("K"));
    // Joining the cancelled request would give the new ask an answer without any work done, so it
    // gets a request of its own.
    EXPECT_FALSE(fresh.SharesCompletionWith(cancelled));
    RunReady();
    // The cancelled body still runs to its next check: the new one waits.
    EXPECT_EQ(Lines(), std::vector<std::string>{"start K@0"});
    Open(0);
    ASSERT_TRUE(cancelled.IsDone());
    EXPECT_TRUE(cancelled.Result());
    // Two starts in a row: the first body stopped at its check without an end line, and only then
    // did the second one begin.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start K@0", "start K@0"}));
    Open(1);
    ASSERT_TRUE(fresh.IsDone());
    EXPECT_TRUE(fresh.Result());
}

// The body stops at its check with the cancellation: the run ends quietly,
// as a failure of the body would not.
TEST_F(RequestQueueTest, ARunCancelledWhileItWorksIsNoFailure) {
    // Only the difference is compared, so failures counted earlier do not disturb the result.
    const int64_t errorsBefore = Testing::ActionCount("e999");
    Task<bool> task = Enqueue(std::string("K"));
    RunReady();
    library_->CancelRequests(std::array{RequestKind::SaveBookCardOnDevice}, std::nullopt);
    Open(0);
    ASSERT_TRUE(task.IsDone());
    EXPECT_TRUE(task.Result());
    EXPECT_EQ(Lines(), std::vector<std::string>{"start K@0"});
    EXPECT_EQ(Testing::ActionCount("e999"), errorsBefore);

    // The counterpart with a body that throws. K used gate 0, so F waits at gate 1, and its end
    // line shows that it got past the cancellation check before failing.
    ProbeSettings failing;
    failing.fails = true;
    Task<bool> failed = Enqueue(std::string("F"), failing);
    RunReady();
    Open(1);
    ASSERT_TRUE(failed.IsDone());
    EXPECT_FALSE(failed.Result());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start K@0", "start F@0", "end F@0", "failure F"}));
    EXPECT_EQ(Testing::ActionCount("e999"), errorsBefore + 1);
}

TEST_F(RequestQueueTest, CancelledRunsDoNotCountAgainstTheLimit) {
    ProbeSettings download{RequestKind::DownloadFromLibrary, ALibraryRequest::UntilReleased, 3, false};
    for (const char* key : {"D1", "D2", "D3"}) (void)Enqueue(std::string(key), download);
    RunReady();
    // Only D1 is cancelled, and its gate stays closed: the body still exists but gives up its
    // place. That leaves D2 and D3 counted, so D4 fits under the limit of 3 and D5 does not.
    library_->CancelRequests(std::array{RequestKind::DownloadFromLibrary}, std::vector<std::string>{"D1"});
    (void)Enqueue(std::string("D4"), download);
    RunReady();
    EXPECT_EQ(Lines().back(), "start D4@0");
    (void)Enqueue(std::string("D5"), download);
    RunReady();
    EXPECT_EQ(Lines().back(), "start D4@0");  // D2, D3 and D4 run: D5 waits
}

// B is answered at 0 s without leaving a line, while A keeps its own timer and runs from 15 to 16
// s. The 20 seconds cover both delay and body.
TEST_F(RequestQueueTest, CancellingByKeyLeavesTheOtherRequestsWaiting) {
    ProbeSettings save{RequestKind::SaveMarks, 15'000, 10, true, 1s};
    Task<bool> a = Enqueue(std::string("A"), save);
    Task<bool> b = Enqueue(std::string("B"), save);
    auto completions = library_->CancelRequests(std::array{RequestKind::SaveMarks}, std::vector<std::string>{"B"});
    RunReady();
    EXPECT_TRUE(b.IsDone());
    EXPECT_FALSE(a.IsDone());
    env_.Scheduler().AdvanceBy(20s);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start A@15", "end A@16"}));
}

TEST_F(RequestQueueTest, WaitingForRequestsAnswersWhetherEveryRunSucceeded) {
    // With no tasks to wait for, the answer is true.
    EXPECT_TRUE(env_.Run(WaitForRequestsAsync(std::nullopt)));
    ProbeSettings ok{RequestKind::SaveMarks, ALibraryRequest::UntilReleased, 10, true, 1s};
    ProbeSettings failing = ok;
    failing.fails = true;
    int64_t errorsBefore = Testing::ActionCount("e999");
    // Both bodies take one second and need no gate, so advancing by 2 s finishes them.
    std::vector<Task<bool>> tasks{Enqueue(std::string("A"), ok), Enqueue(std::string("B"), failing)};
    Task<bool> wait = WaitForRequestsAsync(tasks);
    env_.Scheduler().AdvanceBy(2s);
    ASSERT_TRUE(wait.IsDone());
    EXPECT_FALSE(wait.Result());
    // A failure makes the common answer false but leaves the answer of the other request as it
    // was.
    EXPECT_TRUE(tasks[0].Result());
    EXPECT_FALSE(tasks[1].Result());
    EXPECT_EQ(Testing::ActionCount("e999"), errorsBefore + 1);
}

TEST_F(RequestQueueTest, CancellingTheCloudQueuesLeavesTheDeviceQueuesAndWaits) {
    ProbeSettings load{RequestKind::LoadLibrary};
    ProbeSettings save{RequestKind::SaveBookCardOnDevice};
    ProbeSettings marks{RequestKind::SaveMarks};
    ProbeSettings sync{RequestKind::SynchronizeLibrary};
    (void)Enqueue(std::nullopt, load);
    (void)Enqueue(std::string("K"), save);
    Task<bool> marksTask = Enqueue(std::string("K"), marks);
    (void)Enqueue(std::nullopt, sync);
    RunReady();
    // All four bodies have started, also the two with key K, which differ in kind. The
    // cancellation therefore meets running work, not waiting requests.
    ASSERT_EQ(journal_->gates.size(), 4u);
    int64_t before = Testing::ActionCount("rcs");
    Task<bool> cancelled = library_->CancelCloudRequestsAsync(std::nullopt);
    // Counted within the call itself, before the scheduler runs again.
    EXPECT_EQ(Testing::ActionCount("rcs"), before + 1);
    RunReady();
    EXPECT_FALSE(cancelled.IsDone());  // the running bodies end at their next check
    // Opens the gates without running the scheduler in between, so the bodies resume together in
    // the RunReady that follows.
    for (size_t gate = 0; gate < 4; ++gate) journal_->gates[gate].TrySetResult();
    RunReady();
    ASSERT_TRUE(cancelled.IsDone());
    EXPECT_TRUE(cancelled.Result());
    EXPECT_TRUE(marksTask.Result());
    // The device-side work ran to its end.
    EXPECT_NE(std::find(Lines().begin(), Lines().end(), "end K@0"), Lines().end());
    EXPECT_NE(std::find(Lines().begin(), Lines().end(), "end -@0"), Lines().end());
}

TEST_F(RequestQueueTest, AnUnreleasedRequestStartsByItselfAfterTheLongestDelay) {
    // With a limit of 1, A holds the only place from 0 to 1 s, and B starts at 1 s, as soon as A
    // ends.
    ProbeSettings one{RequestKind::SaveMarks, ALibraryRequest::UntilReleased, 1, true, 1s};
    (void)Enqueue(std::string("A"), one);
    (void)Enqueue(std::string("B"), one);
    RunReady();
    // A runs; B waits for A's end or its delay, whichever comes first.
    env_.Scheduler().AdvanceBy(1s);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"start A@0", "end A@1", "start B@1"}));
}

TEST_F(RequestQueueTest, ALibraryThatGoesAwayEndsItsRequests) {
    ProbeSettings save{RequestKind::SaveLibraryMetadata, 15'000, 10, true, 1s};
    Task<bool> task = Enqueue(std::nullopt, save);
    // The fixture gives up its pointer and the queued request holds the library only weakly, so
    // the library ends here. The waiting save is answered like a cancelled one: true, without work
    // and without a timer left.
    library_.reset();
    RunReady();
    ASSERT_TRUE(task.IsDone());
    EXPECT_TRUE(task.Result());
    EXPECT_EQ(env_.Scheduler().PendingTimers(), 0u);
    EXPECT_TRUE(Lines().empty());
}

TEST(LibraryTest, ANewLibraryIsDetachedWithSynchronisationOnAndQuotasUnknown) {
    Testing::TestEnvironment env;
    auto library = std::make_shared<DeviceLibrary>(std::weak_ptr<CardTree>(), StorageFolder(env.LocalFolder()),
                                                   env.SchedulerPtr());
    EXPECT_FALSE(library->IsAttached());
    EXPECT_TRUE(library->IsSynchronizationEnabled());
    EXPECT_FALSE(library->IsMeteredSynchronizationEnabled());
    // -1 marks a value not known yet, as distinct from 0, which a quota update sets further down.
    EXPECT_EQ(library->QuotaTotal(), -1);
    EXPECT_EQ(library->QuotaRemaining(), -1);
    EXPECT_EQ(library->LibrarySize(), -1);
    EXPECT_EQ(library->LastErrorText(), "");
    EXPECT_FALSE(library->CanSynchronize());
    EXPECT_FALSE(library->IsLibraryBlocked());

    // The failure arrives in the returned task, not as an exception from the call, so IsFaulted
    // can be asked before Result rethrows it. The message is compared letter by letter, spelling
    // included.
    Task<SFolder> root = library->OpenRootAsync("LumoraLibrary");
    ASSERT_TRUE(root.IsFaulted());
    try {
        root.Result();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Must be overriden");
    }
    // The update fails and still changes state: both quotas go from -1 to 0.
    EXPECT_TRUE(library->UpdateStorageQuota().IsFaulted());
    EXPECT_EQ(library->QuotaTotal(), 0);
    EXPECT_EQ(library->QuotaRemaining(), 0);
    EXPECT_TRUE(env.Run(library->SignInSilentAsync()));
}

}  // namespace
}  // namespace Folionix
