// SPDX-License-Identifier: GPL-3.0-or-later
// dravik-records: the Hot Ten's records server and its operator commands.
#include <netdb.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "deal_signer.h"
#include "entry_figures.h"
#include "game/proof.h"
#include "http_server.h"
#include "log.h"
#include "record_store.h"
#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "records_service.h"

namespace dravik::server {
namespace {

// The options' one description: the manual page and the README are checked against it.
constexpr const char* kUsage = R"(usage:
  dravik-records serve --listen HOST:PORT [--store STORE] [serve options]
  dravik-records list [--store STORE] --level N [--top N] [--sort place|strain]
  dravik-records remove [--store STORE] --level N --name NAME
  dravik-records --help | --version

STORE is sqlite:PATH or a postgresql:// URI. Without --store the DRAVIK_RECORDS_STORE
environment variable names it, which keeps a password off the command line; one of the two is
required. list and remove open only an existing SQLite file.

options:
  --help                           print this help and exit (also after a command)
  --version                        print the version and exit
  --store STORE                    where the tables are kept (default: $DRAVIK_RECORDS_STORE)

serve options:
  --listen HOST:PORT               address and port to serve on, [ADDRESS]:PORT for IPv6, port
                                   0 for any free one (required)
  --access-log                     one line per request on stderr
  --rate-limit N                   accepted submissions a minute per client address
                                   (default 30; 0 turns the limit off)
  --max-connections N              open connections in all
                                   (default: what the open-file limit allows, at most 65536)
  --max-connections-per-address N  open connections per client address (default 16)
  --threads N                      serving threads (default: one per core)
  --idle-timeout SECONDS           close kept-alive connections idle this long (default 10)
  --request-deadline SECONDS       time allowed for a complete request head (default 10)
  --poll-interval MS               how often to look for results stored by other processes
                                   sharing a PostgreSQL database (default 250)
  --store-deadline MS              a result not stored by then is answered 503 (default 3000)
  --store-queue N                  results waiting for the store; more are answered 503 at once
                                   (default 4096)
  --keep N                         best distinct names kept per level (default 1000)
  --secret-file PATH               hand out deals and take proofs of won games, signed with
                                   the secret in PATH (made, readable by the owner only, when
                                   missing; instances on one store share it)
  --require-proof                  store proven results only: a bare result line gets 403
                                   (needs --secret-file)

list and remove options:
  --level N                        the level, 1 to 3 (required)
  --top N                          list: the first N places (default: every name kept)
  --sort place|strain              list: by place, or with strain the verified entries
                                   nearest the limits of a person's play first (default place)
  --name NAME                      remove: the player's name (required)
)";

// Caught apart in main: a one-line message and exit status 2, where other failures give 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Options = std::map<std::string, std::string>;

// Parsing starts after argv[1], the command. A valued option takes the next argument whatever it
// looks like, a repeated one keeps its last value, and a flag is stored as "1". For example,
// "serve --listen :8080 --access-log" gives --listen ":8080" and --access-log "1".
Options ParseOptions(int argc, char** argv, std::initializer_list<const char*> valued,
                     std::initializer_list<const char*> flags) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        bool known = false;
        for (const char* name : valued) {
            if (argument == name) {
                // A valued option as the last argument has no value to take.
                if (i + 1 >= argc) {
                    throw UsageError(argument + " needs a value");
                }
                options[argument] = argv[++i];
                known = true;
            }
        }
        for (const char* name : flags) {
            if (argument == name) {
                options[argument] = "1";
                known = true;
            }
        }
        if (!known) {
            throw UsageError("unknown argument: " + argument);
        }
    }
    return options;
}

std::string Required(const Options& options, const std::string& name) {
    const auto found = options.find(name);
    if (found == options.end()) {
        throw UsageError(name + " is required");
    }
    return found->second;
}

// The fallback comes back as given, unchecked against low and high. List relies on this with -1
// for --top, meaning every name.
long Number(const Options& options, const std::string& name, long fallback, long low, long high) {
    const auto found = options.find(name);
    if (found == options.end()) {
        return fallback;
    }
    char* end = nullptr;
    // strtol sets errno only on failure, so it is cleared first; ERANGE then marks a number beyond
    // long.
    errno = 0;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    // Rejects an empty value, trailing characters and anything outside the range. For example,
    // "8x" leaves end on 'x', and "0" for --threads is below 1.
    if (errno != 0 || end == found->second.c_str() || *end != '\0' || value < low || value > high) {
        throw UsageError(name + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    }
    return value;
}

// --store wins over the environment variable.
std::string StoreUri(const Options& options) {
    const auto found = options.find("--store");
    if (found != options.end()) {
        return found->second;
    }
    if (const char* fromEnvironment = std::getenv("DRAVIK_RECORDS_STORE")) {
        return fromEnvironment;
    }
    throw UsageError("--store is required");
}

int Level(const Options& options) {
    return static_cast<int>(Number(options, "--level", 0, 1, 3));
}

// Deleter for the getaddrinfo list, so every way out of the caller frees it.
struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoFree>;

// "HOST:PORT" or "[IPv6]:PORT".
AddrinfoList ResolveListen(const std::string& listen) {
    std::string host;
    std::string port;
    // "[::1]:8080" gives host "::1" and port "8080". The search is for "]:", so a bracket with no
    // port after it is refused.
    if (listen.starts_with("[")) {
        const std::size_t close = listen.find("]:");
        if (close == std::string::npos) {
            throw UsageError("--listen: expected [ADDRESS]:PORT");
        }
        host = listen.substr(1, close - 1);
        port = listen.substr(close + 2);
    } else {
        const std::size_t colon = listen.rfind(':');
        if (colon == std::string::npos) {
            throw UsageError("--listen: expected HOST:PORT");
        }
        host = listen.substr(0, colon);
        port = listen.substr(colon + 1);
    }
    // getaddrinfo takes a port modulo 65536: 80000 would quietly become 14464.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        throw UsageError("--listen " + listen + ": the port must be a number from 0 to 65535");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE with a null host gives the wildcard address for binding; AI_NUMERICSERV skips any
    // service-name lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    const int rc =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &result);
    if (rc != 0) {
        throw UsageError("--listen " + listen + ": " + gai_strerror(rc));
    }
    // Serve binds only the first address in the list.
    return AddrinfoList(result);
}

// Connections are file descriptors: let the connection cap, not the default descriptor limit,
// decide how many clients fit. Returns the limit now in force.
rlim_t RaiseDescriptorLimit() {
    // When the limit cannot be read, 1024 is assumed.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    // The soft limit is raised to the hard one, which needs no privilege; if that fails, the old
    // soft limit still holds.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            return raised.rlim_cur;
        }
    }
    return limit.rlim_cur;
}

// Descriptors kept for everything but client connections: listening socket, epoll sets, store
// connections and files, logs.
constexpr rlim_t kReservedDescriptors = 128;
// Each connection may take 16 KiB of buffers: the default stops at 1 GiB of them.
constexpr rlim_t kMostConnectionsByDefault = 65536;

// With few descriptors, half go to connections and at least one; otherwise the reserve is kept
// back and the result is capped. For example, 200 gives 100, 1 gives 1, 1024 gives 896, and
// 1048576 gives 65536.
unsigned ConnectionsAllowedBy(rlim_t descriptors) {
    if (descriptors <= 2 * kReservedDescriptors) {
        return static_cast<unsigned>(std::max<rlim_t>(descriptors / 2, 1));
    }
    return static_cast<unsigned>(
        std::min(descriptors - kReservedDescriptors, kMostConnectionsByDefault));
}

// The order matters. The options are checked and the address resolved before anything opens. The
// signals are blocked before any thread starts. The store is read and the tables installed before
// the server exists, and the poller, which holds the server, goes before the writer stops.
int Serve(int argc, char** argv) {
    const Options options = ParseOptions(
        argc, argv,
        {"--listen", "--store", "--rate-limit", "--max-connections",
         "--max-connections-per-address", "--idle-timeout", "--request-deadline", "--poll-interval",
         "--threads", "--store-deadline", "--store-queue", "--keep", "--secret-file"},
        {"--access-log", "--require-proof"});
    const std::string listen = Required(options, "--listen");
    const std::string storeUri = StoreUri(options);
    // This room also caps an explicit --max-connections below.
    const unsigned descriptorRoom = ConnectionsAllowedBy(RaiseDescriptorLimit());
    HttpLimits limits;
    limits.maxConnections =
        static_cast<unsigned>(Number(options, "--max-connections", descriptorRoom, 1, 1000000));
    if (limits.maxConnections > descriptorRoom) {
        Log::Info("--max-connections lowered to " + std::to_string(descriptorRoom) +
                  ": the open-file limit allows no more");
        limits.maxConnections = descriptorRoom;
    }
    limits.maxConnectionsPerAddress =
        static_cast<unsigned>(Number(options, "--max-connections-per-address", 16, 1, 1000000));
    // hardware_concurrency may return 0 when unknown; one thread is then the default.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    limits.threads = static_cast<unsigned>(Number(options, "--threads", cores, 1, 256));
    limits.idleTimeoutSeconds =
        static_cast<unsigned>(Number(options, "--idle-timeout", 10, 1, 3600));
    limits.requestDeadline =
        std::chrono::seconds(Number(options, "--request-deadline", 10, 1, 3600));
    const int rateLimit = static_cast<int>(Number(options, "--rate-limit", 30, 0, 1000000));
    const auto pollInterval =
        std::chrono::milliseconds(Number(options, "--poll-interval", 250, 10, 60000));
    const bool accessLog = options.contains("--access-log");
    const bool requireProof = options.contains("--require-proof");
    if (requireProof && !options.contains("--secret-file")) {
        throw UsageError("--require-proof needs --secret-file");
    }
    std::optional<DealSigner> signer;
    if (options.contains("--secret-file")) {
        signer.emplace(DealSigner::FromSecretFile(options.at("--secret-file")));
        // Only with a secret do request bodies get room, and only on the proof path; without one,
        // HttpLimits keeps its own body settings.
        limits.maxBodyBytes = Proof::kMaxBytes;
        limits.bodyPath = std::string(kProofRequestPath);
    }
    WriterSettings writerSettings;
    writerSettings.deadline =
        std::chrono::milliseconds(Number(options, "--store-deadline", 3000, 100, 600000));
    writerSettings.queueCapacity =
        static_cast<std::size_t>(Number(options, "--store-queue", 4096, 1, 1000000));
    writerSettings.keepPerLevel = static_cast<int>(Number(options, "--keep", 1000, 10, 100000000));
    // Every store call of the server, reads included, gives up within the same time.
    StoreSettings storeSettings;
    storeSettings.timeLimit = writerSettings.deadline;
    // A loop that fails still sends the answers the writer gives, which come by its deadline.
    limits.deferredAnswerLimit = writerSettings.deadline + std::chrono::seconds(1);

    // Resolved before the store opens, so a bad --listen ends as a usage error without touching
    // the store.
    const AddrinfoList address = ResolveListen(listen);

    // Signals are taken by one thread of ours; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask, so only sigwait in signalWaiter receives SIGINT and
    // SIGTERM. SIGPIPE is ignored, so writing to a socket the client closed fails with EPIPE
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The form of the URI used in the log line below.
    const std::string shownStore = RedactStoreUri(storeUri);
    std::unique_ptr<RecordStore> store = OpenStore(storeUri, storeSettings);
    // Read while this function still holds the store, before the writer takes it over, and
    // installed before any request can arrive.
    const TablesView initial = store->ReadTables();
    StoreWriter writer(std::move(store), writerSettings);
    RecordsService service(writer, rateLimit);
    if (signer) {
        service.EnableProofs(&*signer, requireProof);
    }
    service.Install(initial);
    const StoreHealth health(storeUri, std::chrono::milliseconds(250));
    service.SetStoreHealth(&health);
    // Tables are installed before the answers that stored them go out. The writer stops before
    // the service it installs into goes, however this function ends.
    writer.Start([&service](std::shared_ptr<const TablesView> view) { service.Install(*view); });
    const StoreWriter::StopGuard stopWriter(writer);

    // Made before the poller, which is given the server.
    auto server = std::make_unique<HttpServerPool>(
        address->ai_addr, limits,
        [&service](const HttpRequest& request) { return service.Handle(request); }, accessLog);

    std::optional<TablePoller> poller;
    // The poller opens a store connection of its own; it is optional so it can be reset before the
    // writer stops.
    poller.emplace(OpenStore(storeUri, storeSettings), pollInterval, *server, service);

    // The first signal starts the stop; later ones stay blocked and pending, so nothing touches
    // the server while it is being taken down.
    std::atomic<bool> failed{false};
    std::thread signalWaiter([&server, &failed, stopSignals] {
        int signal = 0;
        // Returns with whichever of the two signals is pending first.
        sigwait(&stopSignals, &signal);
        if (failed.load()) {
            return;  // woken to let the process end
        }
        Log::Info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        server->RequestStop();
    });

    // The host is everything up to the last colon, so "[::1]:8080" shows "[::1]". Port() gives the
    // port actually bound, which differs from the one asked for when it was 0.
    const std::string host = listen.substr(0, listen.rfind(':'));
    Log::Info("listening on http://" + host + ":" + std::to_string(server->Port()) +
              " with store " + shownStore);
    Log::Info(std::to_string(limits.threads) + " serving threads, up to " +
              std::to_string(limits.maxConnections) + " connections, " +
              std::to_string(limits.maxConnectionsPerAddress) + " per address");
    try {
        server->Run();
    } catch (...) {
        // A serving thread failed: the process ends with an error, so that its supervisor
        // starts it again, instead of living on without serving.
        failed.store(true);
        // failed is set first, so the waiter returns without touching the server. SIGTERM is
        // blocked in that thread, so it stays pending and sigwait takes it.
        pthread_kill(signalWaiter.native_handle(), SIGTERM);  // ends its wait
        signalWaiter.join();
        // Rethrown to main, which logs it and exits with 1.
        throw;
    }
    signalWaiter.join();
    // Whatever the store's threads still report belongs before the last line.
    poller.reset();
    writer.Stop();
    Log::Info("stopped");
    return 0;
}

// The operator's commands work on a store that exists: a mistyped path is an error.
StoreSettings ExistingOnly() {
    StoreSettings settings;
    // With this setting, opening a missing store fails instead of making an empty one.
    settings.createIfMissing = false;
    return settings;
}

int List(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, {"--store", "--level", "--top", "--sort"}, {});
    const int level = Level(options);
    // -1 when --top is absent: every name kept. An explicit --top must be at least 1.
    const int top = static_cast<int>(Number(options, "--top", -1, 1, 1000000));
    const auto sort = options.find("--sort");
    const bool byStrain = sort != options.end() && sort->second == "strain";
    if (sort != options.end() && !byStrain && sort->second != "place") {
        throw UsageError("--sort: expected place or strain");
    }
    auto store = OpenStore(StoreUri(options), ExistingOnly());

    struct Listed {
        int place;
        HotTenRow row;
        std::optional<PlayFigures> figures;
    };
    std::vector<Listed> listed;
    int place = 0;
    // For a strain sort, every row is fetched and the cut to --top comes after sorting. For
    // example, "--top 5 --sort strain" ranks all rows, drops the unproven ones, sorts, then keeps
    // 5.
    for (HotTenRow& row : store->Ranking(level, byStrain ? -1 : top)) {
        std::optional<PlayFigures> figures = EntryFigures(level, row);
        // Places are numbered in ranking order before any sort, so each line shows the entry's
        // place in the ranking even when listed by strain.
        listed.push_back({++place, std::move(row), figures});
    }
    if (byStrain) {
        // The verified entries nearest the limits of a person's play first, for a closer look;
        // entries without a proof have nothing to judge and are left out.
        std::erase_if(listed, [](const Listed& entry) { return !entry.figures; });
        // stable_sort keeps ranking order among entries of equal strain.
        std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
            return Strain(*a.figures) > Strain(*b.figures);
        });
        // top is -1 when absent, so no cut is made.
        if (top >= 0 && listed.size() > static_cast<std::size_t>(top)) {
            listed.resize(static_cast<std::size_t>(top));
        }
    }
    // Figures on a line of their own below a verified entry, so that names stay last on theirs.
    std::printf("Place  Time     Proof     Name\n");
    for (const Listed& entry : listed) {
        std::printf("%5d  %-7s  %-8s  %s\n", entry.place, FormatTenths(entry.row.tenths).c_str(),
                    entry.row.verified ? "verified" : "-", entry.row.nameUtf8.c_str());
        if (const std::optional<PlayFigures>& f = entry.figures) {
            std::printf(
                "       moves %d, openings %d, flags %d, blind %d, peak %d/s, "
                "sustained %.1f/s, effort %d, strain %.2f\n",
                f->Moves, f->Openings, f->Flags, f->BlindGuesses, f->PeakMovesPerSecond,
                f->SustainedMovesPerSecond, f->Effort, Strain(*f));
        }
    }
    return 0;
}

int Remove(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv, {"--store", "--level", "--name"}, {});
    const int level = Level(options);
    const std::string name = Required(options, "--name");
    auto store = OpenStore(StoreUri(options), ExistingOnly());
    // A name not on that level gives exit status 1 with a message on stderr.
    if (!store->Remove(level, name)) {
        std::fprintf(stderr, "no entry named \"%s\" on level %d\n", name.c_str(), level);
        return 1;
    }
    std::printf("removed \"%s\" from level %d\n", name.c_str(), level);
    return 0;
}

}  // namespace
}  // namespace dravik::server

// Exit status: 0 on success, 2 for a usage error, 1 for any other failure.
int main(int argc, char** argv) {
    using namespace dravik::server;
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        // Help goes to stdout and succeeds, also as "dravik-records COMMAND --help".
        if (command == "--help" || command == "-h" || command == "help" ||
            (argc > 2 && std::string(argv[2]) == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (command == "--version") {
            // DRAVIK_VERSION is a string literal joined to the text at compile time.
            std::puts("dravik-records " DRAVIK_VERSION);
            return 0;
        }
        if (command == "serve") {
            return Serve(argc, argv);
        }
        if (command == "list") {
            return List(argc, argv);
        }
        if (command == "remove") {
            return Remove(argc, argv);
        }
        // No command at all and an unknown one get different messages.
        throw UsageError(command.empty() ? "a command is required" : "unknown command: " + command);
    } catch (const UsageError& error) {
        // One line, as command-line tools do; the full usage is one --help away.
        std::fprintf(stderr, "dravik-records: %s (see dravik-records --help)\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        Log::Error(error.what());
        return 1;
    } catch (...) {
        Log::Error("unknown failure");
        return 1;
    }
}
