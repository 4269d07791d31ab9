#include "cli/progress.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/io.hpp"
#include "base/screen_line.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

constexpr auto INTERVAL = 100ms;

}  // namespace

Progress::Progress(std::size_t total, bool quiet)
    : total_(total), start_(std::chrono::steady_clock::now()) {
    if (quiet || total == 0 || ::isatty(STDERR_FILENO) != 1) {
        return;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread, no line: the batch goes on without it.
    }
}

std::string Progress::line(std::size_t done, std::size_t total,
                           std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // With 25 of 100 done after 2000 ms, this gives 2000 * 75 / 25 = 6000 ms. The seconds are
    // rounded up below, so 6001 ms reads as 7 s. Zero done would divide by zero.
    const long long left_ms =
        done == 0 ? 0 : ms * static_cast<long long>(total - done) / static_cast<long long>(done);
    const std::size_t percent = total == 0 ? 100 : done * 100 / total;
    return "Hashing " + std::to_string(done) + " of " + std::to_string(total) + " (" +
           std::to_string(percent) + "%), " + std::to_string((left_ms + 999) / 1000) + " s left";
}

void Progress::show() {
    const std::size_t done = done_.load();
    if (done == 0) {
        return;
    }
    std::string text = line(done, total_, std::chrono::steady_clock::now() - start_);
    const std::size_t length = text.size();
    if (length < shown_) {
        text.append(shown_ - length, ' ');
    }
    write_shown(STDERR_FILENO, "\r" + text);
    shown_ = length;
    screen_line::show(static_cast<unsigned>(text.size()));
}

void Progress::run() {
    std::unique_lock lock(mutex_);
    // wait_for() gives up the mutex while it sleeps and returns false on a timeout, which draws
    // the line, or true once `stop_` is set, which ends the thread.
    while (!wake_.wait_for(lock, INTERVAL, [this] { return stop_; })) {
        show();
    }
}

void Progress::finish() noexcept {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (shown_ > 0) {
        write_shown(STDERR_FILENO, "\r" + std::string(shown_ + 1, ' ') + "\r");
        shown_ = 0;
        screen_line::show(0);
    }
}

}  // namespace quillet
