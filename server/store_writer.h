// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "record_store.h"

namespace dravik::server {

struct WriterSettings {
    // A submission not committed within this time is answered "not stored".
    std::chrono::milliseconds deadline{3000};
    // Submissions waiting beyond this many are refused at once.
    std::size_t queueCapacity = 4096;
    // At most this many go into one transaction.
    std::size_t maxBatch = 1024;
    int keepPerLevel = 1000;
};

// The one owner of the store's write connection, on a thread of its own: whatever the store
// does, the threads that hand it work never wait for it. Submissions wait in a bounded queue;
// the writer commits everything waiting in one transaction and then answers each. Every
// submission is answered exactly once: "stored" only after its commit and once the tables it
// changed are published, "not stored" on a failure, at its deadline, or when the writer stops.
class StoreWriter {
  public:
    // Called once per submission, from the writer's threads; `outcome` counts only when stored
    // (a proven result whose deal was used already is answered stored, kDealUsed).
    using Answer = std::function<void(bool stored, SubmitOutcome outcome)>;
    // Receives the tables after a commit that changed them, before the answers go out; a
    // submission is answered "stored" only once they are received.
    using Publish = std::function<void(std::shared_ptr<const TablesView>)>;

    StoreWriter(std::unique_ptr<RecordStore> store, WriterSettings settings);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Starts the threads; submissions taken before wait for it.
    void Start(Publish publish);
    // Ends the threads after the batch in progress; whatever still waits is answered
    // "not stored". Also done on destruction.
    void Stop();

    // Stops the writer when it goes out of scope.
    class StopGuard {
      public:
        explicit StopGuard(StoreWriter& writer) : writer_(writer) {}
        ~StopGuard() { writer_.Stop(); }
        StopGuard(const StopGuard&) = delete;
        StopGuard& operator=(const StopGuard&) = delete;

      private:
        StoreWriter& writer_;
    };

    // Queues a submission; false, with `answer` not kept, when the queue is full.
    bool Enqueue(Submission submission, Answer answer);

    // Submissions queued or being written.
    std::size_t Waiting() const;
    // Whether the last attempt to use the store worked (true until one fails); after a failure
    // the idle writer tries the store every second.
    bool StoreReachable() const { return reachable_.load(); }
    // What the last failure was, while the store is not reachable.
    StoreCondition Condition() const { return condition_.load(); }

  private:
    struct Pending;

    void WriteLoop();
    void Probe();
    void DeadlineLoop();
    void WriteBatch(std::deque<std::shared_ptr<Pending>>& batch);
    // Whether a committed batch may have changed what the tables show.
    static bool ChangedTables(const std::vector<Submission>& submissions,
                              const std::vector<SubmitOutcome>& outcomes);
    static void Finish(Pending& pending, bool stored,
                       SubmitOutcome outcome = SubmitOutcome::kUnchanged);
    void ReportFailure(const char* what, const std::string& message,
                       StoreCondition condition = StoreCondition::kUnreachable);

    std::unique_ptr<RecordStore> store_;
    WriterSettings settings_;
    Publish publish_;

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable watched_;
    bool stopping_ = false;
    std::deque<std::shared_ptr<Pending>> queue_;      // waiting for the writer, in arrival order
    std::deque<std::shared_ptr<Pending>> deadlines_;  // every unanswered one, earliest first
    std::size_t writing_ = 0;

    std::atomic<bool> reachable_{true};
    std::atomic<StoreCondition> condition_{StoreCondition::kUnreachable};
    bool failing_ = false;  // writer thread only: a failure has been logged
    // While failing, how often the idle writer tries the store.
    static constexpr std::chrono::seconds kProbeInterval{1};
    std::thread writer_;
    std::thread watchdog_;
};

}  // namespace dravik::server
