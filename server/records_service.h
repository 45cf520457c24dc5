// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "deal_signer.h"
#include "http_server.h"
#include "published_tables.h"
#include "rate_limiter.h"
#include "record_store.h"
#include "store_health.h"
#include "store_writer.h"

namespace dravik::server {

// The records service behind the HTTP server: routes requests, hands results to the store
// writer, and answers the tables, the web page and the health check from memory. Handle and
// Install may run on any thread.
class RecordsService {
  public:
    RecordsService(StoreWriter& writer, int submissionsPerMinute);

    HttpReply Handle(const HttpRequest& request);

    // Turns on deals and proofs, signed with `signer`, which must outlive the service. With
    // `requireProof` a bare result line is refused (403) and only proven results are stored.
    // Without a call the deal and proof paths answer 404, and the game deals by itself.
    void EnableProofs(const DealSigner* signer, bool requireProof);

    // Switches to tables read from the store, unless newer ones are already served.
    void Install(const TablesView& view);
    // Install in two steps: the tables rendered, on any thread (nothing when the served ones
    // are as new or show the same rows), then put in place, which costs nothing.
    struct Installed;
    using Rendered = std::shared_ptr<const Installed>;
    Rendered Render(const TablesView& view);
    void Swap(Rendered rendered, std::int64_t version);

    // The store version of the tables served now; safe from any thread.
    std::int64_t InstalledVersion() const { return installedVersion_.load(); }

    // Where the health check learns what a write would meet now; must outlive the service.
    void SetStoreHealth(const StoreHealth* health) { health_ = health; }

    // Whether the table poller reaches the store; safe from any thread.
    void SetPollerReachesStore(bool reaches) { pollerReachesStore_.store(reaches); }

  private:
    // A document and its two answers: the full one and "not modified".
    struct Served {
        std::unique_ptr<HttpResponse> full;
        std::unique_ptr<HttpResponse> notModified;
        std::string etag;
    };

    HttpReply ServeDocument(const HttpRequest& request, const Served& served);
    HttpReply Submit(const HttpRequest& request, std::string_view query);
    HttpReply Deal(const HttpRequest& request, std::string_view query);
    HttpReply Prove(const HttpRequest& request);
    // Queues a checked result; the answer comes when the writer has stored it.
    HttpReply Store(const HttpRequest& request, Submission submission);
    HttpReply Refuse(const HttpRequest& request, unsigned status, std::string_view why);
    HttpReply Health() const;
    static Served MakeServed(const Document& document, const char* contentType,
                             const char* policy = kPagePolicy);
    // The tables' page keeps its style inline; the replay viewer takes everything from here.
    static constexpr const char* kPagePolicy =
        "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'";
    static constexpr const char* kViewerPolicy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    HttpReply Replay(const HttpRequest& request, std::string_view path, const Installed& from);

    StoreWriter& writer_;
    const DealSigner* signer_ = nullptr;
    bool requireProof_ = false;
    std::mutex limiterMutex_;
    RateLimiter limiter_;
    std::mutex installMutex_;
    // Every serving thread reads the same tables; a new set replaces them whole.
    std::atomic<std::shared_ptr<const Installed>> installed_;
    std::atomic<std::int64_t> installedVersion_{0};
    std::atomic<bool> pollerReachesStore_{true};
    const StoreHealth* health_ = nullptr;

    std::shared_ptr<const HttpResponse> ok_;
    std::shared_ptr<const HttpResponse> empty_;
    HttpResponse methodNotAllowed_;
    HttpResponse getOnly_;
    HttpResponse postOnly_;
    // The viewer's own files, by path.
    std::vector<std::pair<std::string_view, Served>> webFiles_;
};

// Tables, web page and replays ready to serve.
struct RecordsService::Installed {
    std::array<std::vector<HotTenRow>, kLevels> topTen;
    std::array<Served, kLevels> tables;
    Served webPage;
    std::array<std::array<Served, kHotTenPlaces>, kLevels> replays;  // empty where none
};

// Watches the store's version from its own connection and hands newer tables to the serving
// thread, so that changes made by other processes show within a poll interval. Starts from the
// version the service serves.
class TablePoller {
  public:
    TablePoller(std::unique_ptr<RecordStore> store, std::chrono::milliseconds interval,
                HttpServerPool& server, RecordsService& service);
    ~TablePoller();

  private:
    void Loop(std::stop_token stop);

    std::unique_ptr<RecordStore> store_;
    std::int64_t knownVersion_;  // the newest version this poller has read
    std::chrono::milliseconds interval_;
    HttpServerPool& server_;
    RecordsService& service_;
    std::mutex mutex_;
    std::condition_variable_any wakeUp_;
    std::jthread thread_;
};

}  // namespace dravik::server
