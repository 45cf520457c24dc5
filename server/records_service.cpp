// SPDX-License-Identifier: GPL-3.0-or-later
#include "records_service.h"

#include <algorithm>

#include "game/proof.h"
#include "log.h"
#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "records/url_encoding.h"
#include "records/windows1251.h"
#include "web_assets.h"

namespace dravik::server {
namespace {

// The result request is the path and "Code=" query prefix the game sends, split at the '?'.
constexpr std::size_t kSubmitQueryStart = kResultRequestPrefix.find('?');
constexpr std::string_view kSubmitPath = kResultRequestPrefix.substr(0, kSubmitQueryStart);
constexpr std::string_view kSubmitKey = kResultRequestPrefix.substr(kSubmitQueryStart + 1);
constexpr const char* kTableContentType = "text/plain; charset=windows-1251";
constexpr const char* kPageContentType = "text/html; charset=utf-8";
constexpr std::size_t kDealQueryStart = kDealRequestPrefix.find('?');
constexpr std::string_view kDealPath = kDealRequestPrefix.substr(0, kDealQueryStart);
constexpr std::string_view kDealKey = kDealRequestPrefix.substr(kDealQueryStart + 1);

// The status that tells a client why its proof was refused.
unsigned ProofFaultStatus(ProofFault fault) {
    switch (fault) {
        case ProofFault::kMalformed:
        case ProofFault::kBadName:  // as a result line with that name would be
            return 400;
        case ProofFault::kBadSignature:
        case ProofFault::kTokenExpired:
        case ProofFault::kTokenFromFuture:
            return 403;
        case ProofFault::kTokenUsed:
            return 409;
        default:
            return 422;
    }
}

// The level of a table path, or 0.
int TableLevel(std::string_view path) {
    if (!path.starts_with(kTablePathPrefix)) {
        return 0;
    }
    path.remove_prefix(kTablePathPrefix.size());
    if (path.size() == 1 + kTablePathSuffix.size() && path[0] >= '1' && path[0] <= '3' &&
        path.substr(1) == kTablePathSuffix) {
        return path[0] - '0';
    }
    return 0;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

bool SameRows(const std::array<std::vector<HotTenRow>, kLevels>& a,
              const std::array<std::vector<HotTenRow>, kLevels>& b) {
    for (int level = 0; level < kLevels; ++level) {
        if (!std::equal(a[level].begin(), a[level].end(), b[level].begin(), b[level].end(),
                        [](const HotTenRow& x, const HotTenRow& y) {
                            return x.tenths == y.tenths && x.nameUtf8 == y.nameUtf8 &&
                                   x.verified == y.verified;
                        })) {
            return false;
        }
    }
    return true;
}

}  // namespace

RecordsService::RecordsService(StoreWriter& writer, int submissionsPerMinute)
    : writer_(writer),
      limiter_(submissionsPerMinute),
      ok_(std::make_shared<HttpResponse>(
          "OK", Headers{{"Content-Type", kTableContentType}, {"Cache-Control", "no-store"}})),
      empty_(std::make_shared<HttpResponse>("", Headers{{"Cache-Control", "no-store"}})),
      methodNotAllowed_("", {{"Allow", "GET, HEAD"}, {"Cache-Control", "no-store"}}),
      getOnly_("", {{"Allow", "GET"}, {"Cache-Control", "no-store"}}),
      postOnly_("", {{"Allow", "POST"}, {"Cache-Control", "no-store"}}) {
    for (const WebAsset& asset : WebAssets()) {
        webFiles_.emplace_back(asset.path,
                               MakeServed(MakeDocument(std::string(asset.body)),
                                          std::string(asset.contentType).c_str(), kViewerPolicy));
    }
}

HttpReply RecordsService::Replay(const HttpRequest& request, std::string_view path,
                                 const Installed& from) {
    // "/replay/L/P.json": level 1..3, place 1..10.
    path.remove_prefix(std::string_view("/replay/").size());
    int level = 0;
    int place = 0;
    if (path.size() >= 8 && path[0] >= '1' && path[0] <= '3' && path[1] == '/' &&
        path.ends_with(".json")) {
        level = path[0] - '0';
        const std::string_view number = path.substr(2, path.size() - 2 - 5);
        if (number == "10") {
            place = 10;
        } else if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') {
            place = number[0] - '0';
        }
    }
    if (place == 0 || !from.replays[level - 1][place - 1].full) {
        return {404, empty_.get()};
    }
    return ServeDocument(request, from.replays[level - 1][place - 1]);
}

void RecordsService::EnableProofs(const DealSigner* signer, bool requireProof) {
    signer_ = signer;
    requireProof_ = requireProof;
}

RecordsService::Served RecordsService::MakeServed(const Document& document, const char* contentType,
                                                  const char* policy) {
    Served served;
    served.etag = document.etag;
    served.full = std::make_unique<HttpResponse>(
        document.body,
        std::vector<std::pair<std::string, std::string>>{{"Content-Type", contentType},
                                                         {"ETag", document.etag},
                                                         {"Cache-Control", "no-cache"},
                                                         {"X-Content-Type-Options", "nosniff"},
                                                         {"Content-Security-Policy", policy}});
    served.notModified = std::make_unique<HttpResponse>(
        "", std::vector<std::pair<std::string, std::string>>{{"ETag", document.etag},
                                                             {"Cache-Control", "no-cache"}});
    return served;
}

void RecordsService::Install(const TablesView& view) {
    if (Rendered rendered = Render(view)) {
        Swap(std::move(rendered), view.version);
    }
}

RecordsService::Rendered RecordsService::Render(const TablesView& view) {
    if (installed_.load() && view.version <= installedVersion_.load()) {
        return nullptr;
    }
    {
        // Most changes (a new name far down, a worse time) leave the Hot Tens as they are.
        const std::lock_guard lock(installMutex_);
        const std::shared_ptr<const Installed> current = installed_.load();
        if (current && SameRows(current->topTen, view.topTen)) {
            if (view.version > installedVersion_.load()) {
                installedVersion_.store(view.version);
            }
            return nullptr;
        }
    }
    const PublishedTables published = RenderTables(view);
    auto installed = std::make_shared<Installed>();
    installed->topTen = view.topTen;
    for (int level = 0; level < kLevels; ++level) {
        installed->tables[level] = MakeServed(published.tables[level], kTableContentType);
    }
    installed->webPage = MakeServed(published.webPage, kPageContentType);
    for (int level = 0; level < kLevels; ++level) {
        for (int place = 0; place < kHotTenPlaces; ++place) {
            const Document& replay = published.replays[level][place];
            if (!replay.body.empty()) {
                installed->replays[level][place] =
                    MakeServed(replay, "application/json", kViewerPolicy);
            }
        }
    }
    return installed;
}

void RecordsService::Swap(Rendered rendered, std::int64_t version) {
    const std::lock_guard lock(installMutex_);
    if (installed_.load() && version <= installedVersion_.load()) {
        return;  // another thread installed newer tables meanwhile
    }
    // Connections still sending the old answers hold their own references to them.
    installed_.store(std::move(rendered));
    installedVersion_.store(version);
}

HttpReply RecordsService::ServeDocument(const HttpRequest& request, const Served& served) {
    const auto ifNoneMatch = request.Header("If-None-Match");
    if (ifNoneMatch && IfNoneMatchHits(*ifNoneMatch, served.etag)) {
        return {304, served.notModified.get()};
    }
    return {200, served.full.get()};
}

HttpReply RecordsService::Refuse(const HttpRequest& request, unsigned status,
                                 std::string_view why) {
    Log::Refusal(request.ClientText() + " " + std::to_string(status) + " " + std::string(why) +
                 ": \"" + Printable(request.target) + "\"");
    return {status, status == 405 ? &methodNotAllowed_ : empty_.get()};
}

HttpReply RecordsService::Health() const {
    // The process answers, so the check passes; the body tells operators how the store fares.
    // A store that can be asked says what a write would meet now, between its probes the
    // writer's last failure says why. A poller that fails can only say that it cannot read.
    std::optional<StoreCondition> condition;
    if (health_ != nullptr) {
        condition = health_->Condition();
    }
    if (!condition && !writer_.StoreReachable()) {
        condition = writer_.Condition();
    }
    if (!condition && !pollerReachesStore_.load()) {
        condition = StoreCondition::kUnreachable;
    }
    const char* store = !condition                              ? "reachable"
                        : *condition == StoreCondition::kLocked ? "locked"
                        : *condition == StoreCondition::kFull   ? "full"
                                                                : "unreachable";
    const std::string body = std::string("ok\nstore: ") + store +
                             "\nwaiting: " + std::to_string(writer_.Waiting()) + "\n";
    return HttpReply::Owned(
        200, std::make_shared<const HttpResponse>(
                 body, Headers{{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}));
}

HttpReply RecordsService::Handle(const HttpRequest& request) {
    // The server queues an answer after Handle returns: what it points into must outlive that,
    // so each thread holds the tables it last answered from until its next request.
    thread_local std::shared_ptr<const Installed> answeredFrom;
    answeredFrom = installed_.load();
    if (request.target.substr(0, request.target.find('?')) == kProofRequestPath) {
        if (signer_ == nullptr) {
            return {404, empty_.get()};
        }
        if (request.method != "POST") {
            HttpReply refused = Refuse(request, 405, "method " + Printable(request.method, 16));
            refused.response = &postOnly_;
            return refused;
        }
        return Prove(request);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return Refuse(request, 405, "method " + Printable(request.method, 16));
    }
    const std::size_t queryStart = request.target.find('?');
    const std::string_view path = request.target.substr(0, queryStart);
    const std::string_view query = queryStart == std::string_view::npos
                                       ? std::string_view()
                                       : request.target.substr(queryStart + 1);

    if (const int level = TableLevel(path)) {
        return ServeDocument(request, answeredFrom->tables[level - 1]);
    }
    if (path == kSubmitPath) {
        if (request.method == "HEAD") {
            // A HEAD changes nothing, and a result cannot be answered without storing it.
            HttpReply refused = Refuse(request, 405, "HEAD on the result path");
            refused.response = &getOnly_;
            return refused;
        }
        return Submit(request, query);
    }
    if (path == kDealPath) {
        return Deal(request, query);
    }
    if (path == "/") {
        return ServeDocument(request, answeredFrom->webPage);
    }
    if (path.starts_with("/replay/")) {
        return Replay(request, path, *answeredFrom);
    }
    for (const auto& [filePath, served] : webFiles_) {
        if (path == filePath) {
            return ServeDocument(request, served);
        }
    }
    if (path == "/healthz") {
        return Health();
    }
    return {404, empty_.get()};
}

HttpReply RecordsService::Submit(const HttpRequest& request, std::string_view query) {
    // The whole query after "Code=" is the value: a name may hold a raw '&'.
    if (!query.starts_with(kSubmitKey)) {
        return Refuse(request, 400, "no Code");
    }
    const std::optional<std::string> line = PercentDecode(query.substr(kSubmitKey.size()));
    if (!line) {
        return Refuse(request, 400, "broken percent-encoding");
    }
    const ResultLineCheck check = ParseResultLine(*line);
    if (!check.submission) {
        return Refuse(request, 400, DescribeResultLineFault(check.fault));
    }
    if (requireProof_) {
        return Refuse(request, 403, "bare result line: this server takes proven results only");
    }
    const ResultSubmission& result = *check.submission;
    return Store(request, {result.level, DecodeWindows1251(result.name), result.tenths});
}

HttpReply RecordsService::Store(const HttpRequest& request, Submission submission) {
    bool allowed = false;
    {
        const std::lock_guard lock(limiterMutex_);
        allowed = limiter_.Allow(request.ClientKey(), RateLimiter::Clock::now());
    }
    if (!allowed) {
        return Refuse(request, 429, "over the submission rate");
    }
    // "OK" only once the writer has committed; the connection waits meanwhile, the serving
    // thread does not.
    const DeferredReply reply = request.Defer();
    // Only a proven result can meet a used deal; the client is named in that refusal's line.
    std::string client = submission.Verified() ? request.ClientText() : std::string();
    const bool queued = writer_.Enqueue(
        std::move(submission), [reply, ok = ok_, empty = empty_, client = std::move(client)](
                                   bool stored, SubmitOutcome outcome) {
            if (stored && outcome == SubmitOutcome::kDealUsed) {
                Log::Refusal(client + " 409 proof refused: " +
                             std::string(DescribeProofFault(ProofFault::kTokenUsed)));
                reply.Send(409, empty);
                return;
            }
            reply.Send(stored ? 200 : 503, stored ? ok : empty);
        });
    if (!queued) {
        Log::Refusal(request.ClientText() + " 503 the store's queue is full");
        return {503, empty_.get()};
    }
    return HttpReply::Deferred();
}

HttpReply RecordsService::Deal(const HttpRequest& request, std::string_view query) {
    if (signer_ == nullptr) {
        return {404, empty_.get()};
    }
    const int level =
        query.size() == kDealKey.size() + 1 && query.starts_with(kDealKey) ? query.back() - '0' : 0;
    if (level < 1 || level > kLevels) {
        return Refuse(request, 400, "deal for no level");
    }
    const DealToken token = signer_->Issue(level, WallClockMs());
    return HttpReply::Owned(
        200, std::make_shared<const HttpResponse>(
                 token.Text(), Headers{{"Content-Type", "text/plain; charset=us-ascii"},
                                       {"Cache-Control", "no-store"}}));
}

HttpReply RecordsService::Prove(const HttpRequest& request) {
    CheckedProof checked = CheckProof(*signer_, request.body, WallClockMs());
    if (checked.fault != ProofFault::kNone) {
        std::string why = "proof refused: " + std::string(DescribeProofFault(checked.fault));
        if (!checked.lineFault.empty()) {
            why += ": " + std::string(checked.lineFault);
        }
        return Refuse(request, ProofFaultStatus(checked.fault), why);
    }
    Submission submission = std::move(checked.submission);
    if (checked.doubt != PlayDoubt::kNone) {
        const std::string doubt =
            "not a person's play: " + std::string(DescribePlayDoubt(checked.doubt));
        if (requireProof_) {
            return Refuse(request, 422, "proof refused: " + doubt);
        }
        // A legal game all the same: kept as a bare line would be, without the mark or the proof.
        Log::Refusal(request.ClientText() + " proof taken unmarked, " + doubt);
        submission.dealId.clear();
        submission.dealIssuedMs = 0;
        submission.proof.clear();
    }
    return Store(request, std::move(submission));
}

TablePoller::TablePoller(std::unique_ptr<RecordStore> store, std::chrono::milliseconds interval,
                         HttpServerPool& server, RecordsService& service)
    : store_(std::move(store)),
      knownVersion_(service.InstalledVersion()),
      interval_(interval),
      server_(server),
      service_(service),
      thread_([this](std::stop_token stop) { Loop(stop); }) {}

TablePoller::~TablePoller() {
    thread_.request_stop();
    store_->StopWaiting();
    wakeUp_.notify_all();
}

void TablePoller::Loop(std::stop_token stop) {
    bool failing = false;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            wakeUp_.wait_for(lock, stop, interval_, [] { return false; });
        }
        if (stop.stop_requested()) {
            break;
        }
        try {
            // A submission answered here has had its tables installed already: no second read.
            const std::int64_t version = store_->Version();
            if (version > std::max(knownVersion_, service_.InstalledVersion())) {
                const TablesView view = store_->ReadTables();
                knownVersion_ = view.version;
                // Rendered here: the replays' pages would hold up a serving thread.
                if (RecordsService::Rendered rendered = service_.Render(view)) {
                    server_.Post([this, rendered = std::move(rendered), version = view.version] {
                        service_.Swap(rendered, version);
                    });
                }
            }
            if (failing) {
                Log::Info("store poll: reachable again");
                failing = false;
                service_.SetPollerReachesStore(true);
            }
        } catch (const StoreError& error) {
            if (stop.stop_requested()) {
                break;  // the wait was ended by the stop, not by the store
            }
            if (!failing) {
                Log::Error(std::string("store poll: ") + error.what());
                failing = true;
                service_.SetPollerReachesStore(false);
            }
        }
    }
}

}  // namespace dravik::server
