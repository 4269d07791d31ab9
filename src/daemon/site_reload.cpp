/*
 * Keeps each site's index in step with its password file from one background thread. File events
 * and a regular tick mark a site as due; reload_site then loads the file and puts the new index in
 * service, or leaves the old one and reports why. Its result becomes the new due mark, so a file
 * that is locked or awaits recovery is tried again after RETRY_MS.
 */
#include "daemon/site_reload.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "daemon/file_watch.hpp"
#include "file/passwd_file.hpp"

namespace quillet {
namespace {

void tell(SiteState& state, const std::string& trouble) {
    // Only a change of trouble is printed, so a file retried over and over does not fill the log.
    if (trouble != state.trouble) {
        std::fprintf(stderr, "quilletd: %s: %s\n", printable(state.site->path()).c_str(), trouble.c_str());
        state.trouble = trouble;
    }
}

// Whether an event on the file calls for reading it: its identity differs
// from that of the index in service, or is so recent that a second change
// in the same tick of the file system's clock could share its times.
bool worth_reading(const SiteState& s) {
    const Identity now = identity_of(s.site->file().c_str());
    if (!(now == s.identity)) {
        return true;
    }
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    // Changed at 12.950 s and looked at when the clock says 13.020 s, this gives 1000 - 930 = 70
    // ms, under the 100 ms limit, so the file is read although its identity is the same.
    const long long ns = (clock.tv_sec - now.ctime.tv_sec) * 1000000000LL +
                         (clock.tv_nsec - now.ctime.tv_nsec);
    return ns < 100 * 1000000LL;
}

}  // namespace

bool reload_site(SiteState& state) {
    const char* file = state.site->file().c_str();
    Loaded l;
    try {
        l = load_index(file);
    } catch (const std::exception& e) {
        // The identity is left as it was, so a tick that finds the file different from it makes
        // the site due again.
        tell(state, std::string(e.what()) + "; the entries read before stay in service.");
        return false;  // read again at the next change
    }
    switch (l.outcome) {
    case LoadOutcome::busy:
        return true;
    case LoadOutcome::pending:
        tell(state, passwd_file(file) +
                        " has an interrupted update to recover; the entries read before stay in "
                        "service until a run of quillet has recovered it.");
        return true;
    case LoadOutcome::loaded:
        break;
    }
    // Taken before the move, which leaves l.index null.
    const std::size_t entries = l.index->size();
    state.site->put(std::move(l.index));
    // This is the identity load_index returned with the index, not a fresh look, so a change made
    // since the load still shows as a difference.
    state.identity = l.identity;
    state.trouble.clear();
    std::fprintf(stderr, "quilletd: %s: %zu entries from %s.\n", printable(state.site->path()).c_str(),
                 entries, passwd_file(file).c_str());
    return false;
}

SiteReload::SiteReload(std::vector<SiteState> states) : states_(std::move(states)) {}

void SiteReload::start() {
    auto watch = std::make_shared<FileWatch>();
    for (std::size_t i = 0; i < states_.size(); ++i) {
        watch->add(i, states_[i].site->file());
    }
    thread_ = std::thread([this, watch] {
        using Clock = std::chrono::steady_clock;
        auto checked = Clock::now();
        while (!stopping_) {
            bool retry = false;
            for (const SiteState& s : states_) {
                retry = retry || s.due;
            }
            for (std::size_t n : watch->wait(retry ? RETRY_MS : TICK_MS)) {
                // A site already due stays due, whatever worth_reading would say.
                states_[n].due = states_[n].due || worth_reading(states_[n]);
            }
            // The tick compares identities itself, so a change that brought no event is still
            // found.
            const bool tick = Clock::now() - checked >= std::chrono::milliseconds(TICK_MS);
            if (tick) {
                checked = Clock::now();
            }
            for (std::size_t i = 0; i < states_.size() && !stopping_; ++i) {
                SiteState& s = states_[i];
                if (tick && !(identity_of(s.site->file().c_str()) == s.identity)) {
                    s.due = true;
                }
                if (s.due) {
                    s.due = reload_site(s);
                    watch->follow(i);
                }
            }
        }
    });
}

void SiteReload::stop() {
    // The loop sees this once its wait or the reload in hand ends, so the join may take that long.
    // A second call finds nothing to join.
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace quillet
