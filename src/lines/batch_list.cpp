#include "lines/batch_list.hpp"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "base/secrets.hpp"
#include "lines/entry_line.hpp"
#include "lines/many_entries.hpp"
#include "password/hash_all.hpp"
#include "password/terminal.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

constexpr std::size_t FIRST_CAPACITY = std::size_t{64} * 1024;

Failure line_failure(int line, std::string_view title, std::string_view reason) {
    return Failure("Line "s + std::to_string(line) + " of " + std::string(title) + ": " +
                   std::string(reason));
}

// The checks of one line's user name, with the line's number for the message.
void check_entry(const ListEntry& e, std::string_view title) {
    if (e.user.find('\0') != std::string::npos) {
        throw line_failure(e.line, title, "the user name holds a NUL byte.");
    }
    try {
        check_user_name(e.user);
    } catch (const Failure& failure) {
        throw line_failure(e.line, title, failure.what());
    }
}

// No echo, and no signal keys, which would stop or end the run with the echo
// off; line editing stays as the terminal has it (Ctrl-D ends the list).
void echo_off(termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ISIG);
}

// Reads standard input's terminal to its end of input. What was read before
// a stop stays: the terminal hands over only whole lines.
void read_terminal(Terminal& in, SecretBuffer& text) {
    for (int c = in.next_byte(); c != END_OF_INPUT; c = in.next_byte()) {
        if (c != CONTINUED) {
            *text.grow(1) = static_cast<char>(c);
            text.added(1);
        }
    }
}

}  // namespace

char* SecretBuffer::grow(std::size_t n) {
    if (capacity_ - size_ < n + 1) {
        std::size_t capacity = capacity_ == 0 ? FIRST_CAPACITY : capacity_;
        while (capacity - size_ < n + 1) {
            capacity *= 2;
        }
        auto bigger = std::make_unique<char[]>(capacity);
        lock_in_memory(bigger.get(), capacity);
        if (size_ > 0) {
            std::memcpy(bigger.get(), data_.get(), size_);
        }
        wipe_and_keep_size();
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void SecretBuffer::append(std::string_view bytes) {
    char* at = grow(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(at, bytes.data(), bytes.size());
    }
    added(bytes.size());
    data_[size_] = '\0';
}

void SecretBuffer::wipe_and_keep_size() {
    if (data_) {
        explicit_bzero(data_.get(), capacity_);
    }
}

void SecretBuffer::wipe() {
    wipe_and_keep_size();
    size_ = 0;
}

std::string list_title(std::string_view list) {
    return list == "-" ? "standard input" : std::string(list);
}

void read_list(const char* list, SecretBuffer& text) {
    const std::string title = list_title(list);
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
        read_terminal(in, text);
        *text.grow(0) = '\0';
        return;
    }
    for (;;) {
        constexpr std::size_t CHUNK = std::size_t{64} * 1024;
        ssize_t n = ::read(fd, text.grow(CHUNK), CHUNK);
        if (n > 0) {
            text.added(static_cast<std::size_t>(n));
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
    *text.grow(0) = '\0';  // the NUL after the content
}

void ListedUsers::check(const ListEntry& e, std::string_view name) {
    check_entry(e, title_);
    auto [at, fresh] = first_line_.emplace(name, e.line);
    if (!fresh) {
        throw line_failure(e.line, title_,
                           "user " + e.user + " is listed twice (first on line " +
                               std::to_string(at->second) + ").");
    }
}

std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title) {
    std::vector<ListEntry> entries;
    ListedUsers users(title);
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    char* begin = text.data();
    char* const end = begin + text.size();
    if (std::string_view(begin, text.size()).starts_with(BYTE_ORDER_MARK)) {
        begin += BYTE_ORDER_MARK.size();
    }
    int number = 0;
    for (char* line = begin; line < end;) {
        ++number;
        char* stop =
            static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        char* next = stop == nullptr ? end : stop + 1;
        if (stop == nullptr) {
            stop = end;
        }
        if (stop > line && stop[-1] == '\r') {
            --stop;
        }
        if (stop == line || *line == '#') {
            line = next;
            continue;
        }
        char* colon =
            static_cast<char*>(std::memchr(line, ':', static_cast<std::size_t>(stop - line)));
        if (colon == nullptr) {
            throw line_failure(number, title, "no ':' between user and password.");
        }
        *stop = '\0';
        ListEntry e;
        e.line = number;
        e.user.assign(line, colon);
        e.password = colon + 1;
        e.size = static_cast<std::size_t>(stop - colon - 1);
        users.check(e, std::string_view(line, colon));
        entries.push_back(std::move(e));
        line = next;
    }
    return entries;
}

void check_passwords(const std::vector<ListEntry>& listed, std::string_view title,
                     const std::vector<Method>& methods) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
        std::string why = refusal(methods[i], listed[i].password, listed[i].size);
        if (!why.empty()) {
            throw line_failure(listed[i].line, title, why);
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
