#include "records_service.h"

#include <algorithm>

#include "log.h"
#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "records/url_encoding.h"
#include "records/windows1251.h"

namespace dravik::server {
namespace {

// The result request is the path and "Code=" query prefix the game sends, split at the '?'.
constexpr std::size_t kSubmitQueryStart = kResultRequestPrefix.find('?');
constexpr std::string_view kSubmitPath = kResultRequestPrefix.substr(0, kSubmitQueryStart);
constexpr std::string_view kSubmitKey = kResultRequestPrefix.substr(kSubmitQueryStart + 1);
constexpr const char* kTableContentType = "text/plain; charset=windows-1251";
constexpr const char* kPageContentType = "text/html; charset=utf-8";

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
                            return x.tenths == y.tenths && x.nameUtf8 == y.nameUtf8;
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
      getOnly_("", {{"Allow", "GET"}, {"Cache-Control", "no-store"}}) {}

RecordsService::Served RecordsService::MakeServed(const Document& document,
                                                  const char* contentType) {
    Served served;
    served.etag = document.etag;
    served.full = std::make_unique<HttpResponse>(
        document.body,
        std::vector<std::pair<std::string, std::string>>{
            {"Content-Type", contentType},
            {"ETag", document.etag},
            {"Cache-Control", "no-cache"},
            {"X-Content-Type-Options", "nosniff"},
            {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}});
    served.notModified = std::make_unique<HttpResponse>(
        "", std::vector<std::pair<std::string, std::string>>{{"ETag", document.etag},
                                                             {"Cache-Control", "no-cache"}});
    return served;
}

void RecordsService::Install(const TablesView& view) {
    if (installed_.load() && view.version <= installedVersion_.load()) {
        return;
    }
    {
        // Most changes (a new name far down, a worse time) leave the Hot Tens as they are.
        const std::lock_guard lock(installMutex_);
        const std::shared_ptr<const Installed> current = installed_.load();
        if (current && SameRows(current->topTen, view.topTen)) {
            if (view.version > installedVersion_.load()) {
                installedVersion_.store(view.version);
            }
            return;
        }
    }
    const PublishedTables published = RenderTables(view);
    auto installed = std::make_shared<Installed>();
    installed->topTen = view.topTen;
    for (int level = 0; level < kLevels; ++level) {
        installed->tables[level] = MakeServed(published.tables[level], kTableContentType);
    }
    installed->webPage = MakeServed(published.webPage, kPageContentType);
    const std::lock_guard lock(installMutex_);
    if (installed_.load() && published.version <= installedVersion_.load()) {
        return;  // another thread installed newer tables meanwhile
    }
    // Connections still sending the old answers hold their own references to them.
    installed_.store(std::move(installed));
    installedVersion_.store(published.version);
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
    // A writer that fails says why; a poller that fails can only say that it cannot read.
    const char* store = "reachable";
    if (!writer_.StoreReachable()) {
        const StoreCondition condition = writer_.Condition();
        store = condition == StoreCondition::kLocked ? "locked"
                : condition == StoreCondition::kFull ? "full"
                                                     : "unreachable";
    } else if (!pollerReachesStore_.load()) {
        store = "unreachable";
    }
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
    if (path == "/") {
        return ServeDocument(request, answeredFrom->webPage);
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
    bool allowed = false;
    {
        const std::lock_guard lock(limiterMutex_);
        allowed = limiter_.Allow(request.ClientKey(), RateLimiter::Clock::now());
    }
    if (!allowed) {
        return Refuse(request, 429, "over the submission rate");
    }
    const ResultSubmission& result = *check.submission;
    // "OK" only once the writer has committed; the connection waits meanwhile, the serving
    // thread does not.
    const DeferredReply reply = request.Defer();
    const bool queued =
        writer_.Enqueue({result.level, DecodeWindows1251(result.name), result.tenths},
                        [reply, ok = ok_, empty = empty_](bool stored) {
                            reply.Send(stored ? 200 : 503, stored ? ok : empty);
                        });
    if (!queued) {
        Log::Refusal(request.ClientText() + " 503 the store's queue is full");
        return {503, empty_.get()};
    }
    return HttpReply::Deferred();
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
                auto view = std::make_shared<TablesView>(store_->ReadTables());
                knownVersion_ = view->version;
                server_.Post([this, view] { service_.Install(*view); });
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
