// SPDX-License-Identifier: GPL-3.0-or-later
#include "record_store.h"

namespace dravik::server {

SubmitOutcome RecordStore::Submit(int level, std::string_view nameUtf8, int tenths) {
    const Submission submission{level, std::string(nameUtf8), tenths};
    return SubmitAll(std::span(&submission, 1), WriteLimits{})[0];
}

TablesView RecordStore::ReadTablesWith(
    const std::function<std::int64_t()>& readVersion,
    const std::function<std::vector<HotTenRow>(int level)>& topTen) {
    TablesView view;
    view.version = readVersion();
    for (int level = 1; level <= kLevels; ++level) {
        view.topTen[level - 1] = topTen(level);
    }
    return view;
}

bool StoreBatch(std::span<const Submission> batch, const WriteLimits& limits,
                std::int64_t lastVersion, const BatchSteps& steps, NameCounts& counts,
                std::vector<SubmitOutcome>& outcomes) {
    const bool pruning = limits.keepPerLevel != kKeepAll;
    const std::int64_t before = lastVersion - static_cast<std::int64_t>(batch.size());
    if (pruning && counts.version != before) {
        counts = steps.countNames();  // somebody else wrote meanwhile
    }
    outcomes.assign(batch.size(), SubmitOutcome::kUnchanged);
    std::int64_t reached = before;
    bool changed = false;
    bool recorded = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Written written = steps.write(batch[i], ++reached);
        counts.names[batch[i].level] += written.added ? 1 : 0;
        if (written.dealUsed) {
            outcomes[i] = SubmitOutcome::kDealUsed;
        } else if (written.improved) {
            outcomes[i] = SubmitOutcome::kImproved;
            changed = true;
        }
        recorded = recorded || written.recorded;
    }
    for (int level = 1; pruning && level <= kLevels; ++level) {
        if (counts.names[level] > limits.keepPerLevel) {
            steps.pruneWorst(level, counts.names[level] - limits.keepPerLevel);
            counts.names[level] = limits.keepPerLevel;
        }
    }
    // Without a change the transaction is rolled back: the version stays where it was.
    counts.version = !pruning ? NameCounts::kUnknown : changed || recorded ? lastVersion : before;
    return changed || recorded;
}

std::unique_ptr<RecordStore> OpenStore(std::string_view uri, const StoreSettings& settings) {
    if (uri.starts_with("sqlite:")) {
        const std::string path(uri.substr(7));
        if (path.empty()) {
            throw StoreError("sqlite: store needs a file path");
        }
        return OpenSqliteStore(path, settings);
    }
    if (uri.starts_with("postgresql://") || uri.starts_with("postgres://")) {
        return OpenPostgresStore(std::string(uri), settings);
    }
    throw StoreError("unknown store (expected sqlite:PATH or postgresql://...): " +
                     RedactStoreUri(uri));
}

std::string RedactStoreUri(std::string_view uri) {
    std::string text(uri);
    // postgresql://user:password@host/... : hide what lies between the first ':' after the
    // scheme and the '@'.
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authorityStart = scheme + 3;
        const std::size_t authorityEnd = text.find_first_of("/?", authorityStart);
        const std::size_t at = text.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authorityStart) {
            const std::size_t colon = text.find(':', authorityStart);
            if (colon != std::string::npos && colon < at) {
                text.replace(colon + 1, at - colon - 1, "***");
            }
        }
    }
    // A password given as a query parameter.
    const std::size_t password = text.find("password=");
    if (password != std::string::npos) {
        const std::size_t valueStart = password + 9;
        const std::size_t valueEnd = text.find('&', valueStart);
        text.replace(valueStart,
                     (valueEnd == std::string::npos ? text.size() : valueEnd) - valueStart, "***");
    }
    return text;
}

}  // namespace dravik::server
