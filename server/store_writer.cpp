// SPDX-License-Identifier: GPL-3.0-or-later
#include "store_writer.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "log.h"

namespace dravik::server {

struct StoreWriter::Pending {
    Submission submission;
    StoreClock::time_point deadline;
    Answer answer;
    std::atomic<bool> answered{false};
};

StoreWriter::StoreWriter(std::unique_ptr<RecordStore> store, WriterSettings settings)
    : store_(std::move(store)), settings_(settings) {}

StoreWriter::~StoreWriter() {
    Stop();
}

void StoreWriter::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    store_->StopWaiting();
    queued_.notify_all();
    watched_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
    if (watchdog_.joinable()) {
        watchdog_.join();
    }
    std::deque<std::shared_ptr<Pending>> left;
    {
        const std::lock_guard lock(mutex_);
        left.swap(deadlines_);
        queue_.clear();
    }
    for (const auto& pending : left) {
        Finish(*pending, false);
    }
}

void StoreWriter::Start(Publish publish) {
    publish_ = std::move(publish);
    writer_ = std::thread([this] { WriteLoop(); });
    watchdog_ = std::thread([this] { DeadlineLoop(); });
}

bool StoreWriter::Enqueue(Submission submission, Answer answer) {
    auto pending = std::make_shared<Pending>();
    pending->submission = std::move(submission);
    pending->deadline = StoreClock::now() + settings_.deadline;
    pending->answer = std::move(answer);
    bool firstToWatch = false;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= settings_.queueCapacity) {
            return false;
        }
        // Answered ones leave the deadline list here too, so that it stays short under load.
        while (!deadlines_.empty() && deadlines_.front()->answered.load()) {
            deadlines_.pop_front();
        }
        firstToWatch = deadlines_.empty();
        queue_.push_back(pending);
        deadlines_.push_back(std::move(pending));
    }
    queued_.notify_one();
    if (firstToWatch) {
        watched_.notify_one();
    }
    return true;
}

std::size_t StoreWriter::Waiting() const {
    const std::lock_guard lock(mutex_);
    return queue_.size() + writing_;
}

void StoreWriter::Finish(Pending& pending, bool stored, SubmitOutcome outcome) {
    if (pending.answered.exchange(true)) {
        return;
    }
    try {
        pending.answer(stored, outcome);
    } catch (const std::exception& error) {
        Log::Error(std::string("answering a submission: ") + error.what());
    }
}

void StoreWriter::ReportFailure(const char* what, const std::string& message,
                                StoreCondition condition) {
    condition_.store(condition);
    reachable_.store(false);
    bool stopping = false;
    {
        const std::lock_guard lock(mutex_);
        stopping = stopping_;  // the stop ended the wait: no fault of the store
    }
    if (!failing_ && !stopping) {
        Log::Error(std::string(what) + message);
        failing_ = true;
    }
}

void StoreWriter::Probe() {
    // Nothing to write, yet the last write failed: whether the store takes writes again shows
    // here, so that the health check follows the store rather than the last result that came.
    // An empty batch takes the write lock and changes nothing.
    WriteLimits limits;
    limits.deadline = StoreClock::now() + settings_.deadline;
    try {
        store_->SubmitAll({}, limits);
    } catch (const StoreError& error) {
        condition_.store(error.Condition());
        return;
    }
    reachable_.store(true);
    if (failing_) {
        Log::Info("store reachable again");
        failing_ = false;
    }
}

void StoreWriter::WriteLoop() {
    while (true) {
        std::deque<std::shared_ptr<Pending>> batch;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] { return stopping_ || !queue_.empty(); };
            if (failing_) {
                if (!queued_.wait_for(lock, kProbeInterval, ready)) {
                    lock.unlock();
                    Probe();
                    continue;
                }
            } else {
                queued_.wait(lock, ready);
            }
            if (stopping_) {
                break;
            }
            while (!queue_.empty() && batch.size() < settings_.maxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            writing_ = batch.size();
        }
        // Nothing ends this thread but the stop: a failure fails the batch, never the writer.
        try {
            WriteBatch(batch);
        } catch (const std::exception& error) {
            ReportFailure("store writer: ", error.what());
        } catch (...) {
            ReportFailure("store writer: ", "unknown failure");
        }
        for (const auto& pending : batch) {
            Finish(*pending, false);  // nothing left unanswered, whatever happened
        }
        const std::lock_guard lock(mutex_);
        writing_ = 0;
    }
}

bool StoreWriter::ChangedTables(const std::vector<Submission>& submissions,
                                const std::vector<SubmitOutcome>& outcomes) {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // A proof that took its deal may have marked an entry of the same time verified.
        if (outcomes[i] == SubmitOutcome::kImproved ||
            (submissions[i].Verified() && outcomes[i] != SubmitOutcome::kDealUsed)) {
            return true;
        }
    }
    return false;
}

void StoreWriter::WriteBatch(std::deque<std::shared_ptr<Pending>>& batch) {
    // Submissions already answered at their deadline are not written: their clients have
    // heard "not stored".
    std::erase_if(batch, [](const auto& pending) { return pending->answered.load(); });
    if (batch.empty()) {
        return;
    }
    std::vector<Submission> submissions;
    submissions.reserve(batch.size());
    for (const auto& pending : batch) {
        submissions.push_back(pending->submission);
    }
    WriteLimits limits;
    limits.keepPerLevel = settings_.keepPerLevel;
    limits.deadline = batch.front()->deadline;  // the earliest: they arrived in order

    std::vector<SubmitOutcome> outcomes;
    try {
        outcomes = store_->SubmitAll(submissions, limits);
    } catch (const StoreError& error) {
        ReportFailure("store: ", error.what(), error.Condition());
        return;  // answered "not stored" by the caller
    }
    reachable_.store(true);
    if (failing_) {
        Log::Info("store reachable again");
        failing_ = false;
    }
    if (ChangedTables(submissions, outcomes)) {
        // "Stored" is answered only once the tables served show it. The results are stored
        // whatever happens here, but when the tables cannot be read now they are answered "not
        // stored", as at the deadline; the poller brings the tables once the store answers again.
        try {
            publish_(std::make_shared<const TablesView>(store_->ReadTables()));
        } catch (const StoreError& error) {
            ReportFailure("store: ", error.what(), error.Condition());
            return;
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Finish(*batch[i], true, outcomes[i]);
    }
}

void StoreWriter::DeadlineLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            watched_.wait(lock, [this] { return stopping_ || !deadlines_.empty(); });
            continue;
        }
        const std::shared_ptr<Pending> first = deadlines_.front();
        if (first->answered.load()) {
            deadlines_.pop_front();
            continue;
        }
        if (StoreClock::now() >= first->deadline) {
            deadlines_.pop_front();
            lock.unlock();
            Finish(*first, false);
            lock.lock();
            continue;
        }
        watched_.wait_until(lock, first->deadline, [this] { return stopping_; });
    }
}

}  // namespace dravik::server
