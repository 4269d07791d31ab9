// The thread that keeps each site's index the file's: it reads a file again
// when inotify tells of a change (file_watch.hpp), and, as a check that
// needs no event, when the file's identity (device, inode, size, times)
// differs from that of the index in service, looked at every TICK_MS. A
// file that a run holds locked is tried again every RETRY_MS, so that a
// change made with quillet is in service well within a second of its run's
// end. The new index is swapped in whole (site.hpp), off the request path.
//
// Each reload says one line on standard error:
//   "quilletd: PATH: N entries from passwd file FILE."
// and so does each new reason not to read the file, once:
//   "quilletd: PATH: MESSAGE; the entries read before stay in service."
//   "quilletd: PATH: passwd file FILE has an interrupted update to recover;
//    the entries read before stay in service until a run of quillet has
//    recovered it." (one line)
//
// Calling sequence:
//   SiteReload reload(sites, counters);   // after each site's first load
//   reload.start();  ...  reload.stop();  // (the destructor stops too)
// start() throws a Failure when inotify cannot be had.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "daemon/index_load.hpp"
#include "daemon/site.hpp"

namespace quillet {

inline constexpr int TICK_MS = 250;
inline constexpr int RETRY_MS = 20;

// What the reloading thread knows of one site's file.
struct SiteState {
    Site* site = nullptr;
    Identity identity;    // of the index in service
    bool due = false;     // to be read again
    std::string trouble;  // the reason told last, if any
};

// Reads `state`'s file now and puts the index into service if it could be
// read; tells what happened as above. Returns whether it is still due.
bool reload_site(SiteState& state);

class SiteReload {
public:
    explicit SiteReload(std::vector<SiteState> states);
    SiteReload(const SiteReload&) = delete;
    SiteReload& operator=(const SiteReload&) = delete;
    ~SiteReload() { stop(); }

    void start();
    void stop();

private:

    std::vector<SiteState> states_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quillet
