/*
 * Runs the daemon: run_daemon() parses the words, answers --help and --version itself, and leaves
 * the rest to serve(), turning exceptions into one line on standard error and status 1. serve()
 * builds everything as local objects that refer to one another, so each is declared after those it
 * uses and destroyed before them. Once the server is up, the main thread only waits for a signal
 * and then stops the parts in order.
 */
#include "daemon/daemon_run.hpp"

#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "base/secrets.hpp"
#include "daemon/authenticate.hpp"
#include "daemon/basic_auth.hpp"
#include "daemon/check_cache.hpp"
#include "daemon/counters.hpp"
#include "daemon/daemon_options.hpp"
#include "daemon/hash_pool.hpp"
#include "daemon/listen_socket.hpp"
#include "daemon/run_as.hpp"
#include "daemon/secret_slots.hpp"
#include "daemon/server.hpp"
#include "daemon/site_reload.hpp"
#include "file/passwd_file.hpp"
#include "password/hash_all.hpp"
#include "password/memory_room.hpp"

#ifndef QUILLET_VERSION
#error "QUILLET_VERSION comes from the build (CMakeLists.txt)"
#endif

namespace quillet {
namespace {

constexpr unsigned POLLING_THREADS = 4;
constexpr std::size_t QUEUE_PER_THREAD = 64;

// Reads a site's file for the start, waiting while a run holds it.
SiteState first_load(Site& site) {
    SiteState s;
    s.site = &site;
    const char* file = site.file().c_str();
    bool told = false;
    for (;;) {
        Loaded l = load_index(file);
        if (l.outcome == LoadOutcome::pending) {
            throw Failure(passwd_file(file) +
                          " has an interrupted update to recover: run quillet on it first.");
        }
        if (l.outcome == LoadOutcome::loaded) {
            std::fprintf(stderr, "quilletd: %s: %zu entries from %s.\n", printable(site.path()).c_str(),
                         l.index->size(), passwd_file(file).c_str());
            // The move empties l.index, so the message above has to read the size first.
            site.put(std::move(l.index));
            s.identity = l.identity;
            return s;
        }
        if (!told) {
            std::fprintf(stderr, "quilletd: waiting for %s, which a run of quillet has locked.\n",
                         passwd_file(file).c_str());
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_MS));
    }
}

// As many threads as processors, but no more than the memory holds for the
// costliest stored yescrypt hash (half of what the process may still take).
unsigned hashing_threads(unsigned asked, const std::vector<SiteState>& states) {
    // A number asked for is taken as it is, without a look at the memory.
    if (asked != 0) {
        return asked;
    }
    std::size_t largest = 0;
    for (const SiteState& s : states) {
        largest = std::max(largest, s.site->current()->largest_hash_memory());
    }
    unsigned threads = processors();
    // The largest is 0 when no index reports any such memory; the processors alone decide then,
    // and the division below is never by zero.
    if (largest > 0) {
        const MemoryRoom room = memory_room();
        // With room for 1 GiB and a largest hash of 128 MiB, fit is 512 / 128 = 4, so 8 processors
        // get 4 threads. A fit of 0 is raised to 1, since the pool needs a thread. The clamp
        // relies on processors() being at least 1.
        const std::size_t fit = std::min(room.physical, room.address_space) / 2 / largest;
        threads = static_cast<unsigned>(std::clamp<std::size_t>(fit, 1, threads));
    }
    return threads;
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    // SIGHUP is in the set although the wait in serve() passes over it: left unblocked, its
    // default action would end the process.
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&set, s);
    }
    return set;
}

int serve(const DaemonOptions& o) {
    if (sodium_init() < 0) {
        throw Failure("Could not start libsodium.");
    }
    keep_out_of_dumps();
    // Before any thread starts: every thread has these blocked, and the
    // main thread takes them with sigwait.
    const sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Opened before the change of user, so the address may be one that only the starting user can
    // bind. The sites' files are read after it, with the rights of the new user.
    ListenSocket socket = listen_socket(o.listen);
    if (!o.user.empty()) {
        run_as(o.user);
        // Linux may set a process's dumpable flag back when its effective user changes, so this is
        // done once more.
        keep_out_of_dumps();
    }
    // Each Site is held by pointer so that its address stays the same while the vector grows:
    // states and served keep plain pointers to it.
    std::vector<std::unique_ptr<Site>> sites;
    std::vector<SiteState> states;
    std::vector<Site*> served;
    for (const auto& [path, file] : o.sites) {
        sites.push_back(std::make_unique<Site>(path, file));
        states.push_back(first_load(*sites.back()));
        served.push_back(sites.back().get());
    }
    // Needs every site loaded, as it looks at their indexes, and has to come before states is
    // moved into the reload.
    const unsigned threads = hashing_threads(o.threads, states);
    const std::size_t queue = o.queue != 0 ? o.queue : QUEUE_PER_THREAD * threads;
    const unsigned polling = std::min(POLLING_THREADS, processors());

    // Room for each check waiting, each being hashed, and one more for each polling thread: 8
    // threads with the default queue of 512 and 4 polling threads make 524 slots.
    SecretSlots slots(queue + threads + polling, CREDENTIALS_LIMIT + 1);
    std::optional<CheckCache> cache;
    if (o.cache) {
        cache.emplace(o.cache_size, o.cache_ttl);
    }
    Counters counters;
    HashPool pool(threads, queue);
    Authenticator authenticator(cache ? &*cache : nullptr, pool, slots, counters);
    SiteReload reload(std::move(states));
    reload.start();
    Server server(socket.fd.get(),
                  {served, &authenticator, &counters, cache ? &*cache : nullptr, o.realm, polling});
    std::fprintf(stderr, "quilletd: serving %zu sites on %s with %u hashing threads.\n",
                 served.size(),
                 socket.path.empty()
                     ? (o.listen.empty() ? "the socket from systemd" : printable(o.listen).c_str())
                     : printable(socket.path).c_str(),
                 threads);
    for (;;) {
        int signal = 0;
        // A failed sigwait is tried again like a SIGHUP; only SIGTERM or SIGINT leaves the loop.
        if (sigwait(&stops, &signal) == 0 && signal != SIGHUP) {
            break;  // the files are watched: SIGHUP has nothing to do
        }
    }
    // The pool has to stop while the server still runs, because the jobs left in its queue are run
    // to the end and their answers go out through the server.
    reload.stop();
    pool.stop();  // every suspended connection gets its answer
    server.stop();
    return 0;
}

}  // namespace

int run_daemon(const std::vector<std::string>& args) {
    try {
        const DaemonOptions o = parse_daemon_options(args);
        if (o.help) {
            std::fputs(daemon_usage().c_str(), stdout);
            // The flush brings out a write error that buffering would hide, such as a full disk,
            // and makes the status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (o.version) {
            std::printf("quilletd %s\n", QUILLET_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        return serve(o);
    } catch (const Failure& f) {
        std::fprintf(stderr, "quilletd: %s\n", f.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quilletd: %s\n", "Out of memory.");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilletd: %s%s\n", "Unexpected failure: ", e.what());
    }
    return 1;
}

}  // namespace quillet
