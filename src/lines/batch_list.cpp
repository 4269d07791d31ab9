#include "lines/batch_list.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "base/printable.hpp"
#include "lines/entry_line.hpp"
#include "lines/list_scan.hpp"
#include "lines/many_entries.hpp"
#include "password/hash_all.hpp"
#include "password/terminal.hpp"

namespace quillet {
namespace {

// No echo, and no signal keys, which would stop or end the run with the echo
// off; line editing stays as the terminal has it (Ctrl-D ends the list).
void echo_off(termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ISIG);
}

// Reads standard input's terminal to its end of input. What was read before
// a stop stays: the terminal hands over only whole lines.
void read_terminal(Terminal& in, SecretBuffer& text, ListScan& scan) {
    for (int c = in.next_byte(); c != END_OF_INPUT; c = in.next_byte()) {
        if (c != CONTINUED) {
            *text.grow(1) = static_cast<char>(c);
            text.added(1);
            if (c == '\n' || text.size() % LIST_LINE_LIMIT == 0) {
                scan.scan(false);
            }
        }
    }
}

// The end of the list: the NUL after the content, and its last line.
std::vector<ListEntry> finish(SecretBuffer& text, ListScan& scan) {
    *text.grow(0) = '\0';
    scan.scan(true);
    return scan.entries();
}

}  // namespace

std::string list_title(std::string_view list) {
    return list == "-" ? "standard input" : printable(list);
}

std::vector<ListEntry> read_list(const char* list, SecretBuffer& text, ListForm form) {
    const std::string title = list_title(list);
    text.set_most(LIST_SIZE_LIMIT + 2);  // the NUL, and one byte too many
    ListScan scan(text, title, form == ListForm::lines);
    Fd own;
    int fd = STDIN_FILENO;
    if (std::strcmp(list, "-") != 0) {
        own.reset(::open(list, O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!own.valid()) {
            throw Failure("Could not read list " + title + ": " + error_text(errno));
        }
        fd = own.get();
    } else if (::isatty(fd) == 1) {
        Terminal in(echo_off, TCSANOW);
        read_terminal(in, text, scan);
        return finish(text, scan);
    }
    for (;;) {
        // One byte past the limit is read, so that a list too large is told.
        constexpr std::size_t CHUNK = std::size_t{64} * 1024;
        const std::size_t want = std::min(CHUNK, LIST_SIZE_LIMIT + 1 - text.size());
        ssize_t n = ::read(fd, text.grow(want), want);
        if (n > 0) {
            text.added(static_cast<std::size_t>(n));
            scan.scan(false);
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A standard input that the caller left non-blocking: waited on.
            pollfd p{fd, POLLIN, 0};
            (void)::ppoll(&p, 1, nullptr, nullptr);
        } else if (errno != EINTR) {
            throw Failure("Could not read list " + title + ": " + error_text(errno));
        }
    }
    return finish(text, scan);
}

std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title) {
    ListScan scan(text, title);
    return finish(text, scan);
}

void check_passwords(const std::vector<ListEntry>& listed, std::string_view title,
                     const std::vector<Method>& methods) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
        std::string why = refusal(methods[i], listed[i].password, listed[i].size);
        if (!why.empty()) {
            throw list_line_failure(listed[i].line, title, why);
        }
    }
}

std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title, Method method) {
    std::vector<ListEntry> entries = parse_list(text, title);
    check_passwords(entries, title, std::vector<Method>(entries.size(), method));
    return entries;
}

std::vector<std::string> hash_listed(const std::vector<ListEntry>& listed,
                                     const std::vector<HashChoice>& choices,
                                     std::atomic<std::size_t>* done) {
    // Each choice's entries are hashed together, on all processors.
    std::map<std::pair<Method, unsigned long>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        groups[{choices[i].method, choices[i].cost}].push_back(i);
    }
    std::vector<std::string> hashes(listed.size());
    for (const auto& [choice, at] : groups) {
        std::vector<const char*> keys;
        keys.reserve(at.size());
        for (std::size_t i : at) {
            keys.push_back(listed[i].password);
        }
        std::vector<std::string> made = hash_all({choice.first, choice.second}, keys, 0, done);
        for (std::size_t k = 0; k < at.size(); ++k) {
            hashes[at[k]] = std::move(made[k]);
        }
    }
    return hashes;
}

std::vector<NewEntry> hash_entries(const std::vector<ListEntry>& listed, const HashChoice& choice,
                                   SecretBuffer& text, std::atomic<std::size_t>* done) {
    const std::vector<std::string> hashes =
        hash_listed(listed, std::vector<HashChoice>(listed.size(), choice), done);
    text.wipe();
    std::vector<NewEntry> entries;
    entries.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        entries.push_back({listed[i].user, entry_line(listed[i].user, hashes[i])});
    }
    return entries;
}

}  // namespace quillet
