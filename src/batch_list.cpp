/*
 * Turns a list of user:password lines into password file entries, with the passwords held in one
 * buffer that is zeroed once they are hashed. read_list fills a SecretBuffer, parse_list cuts it
 * up in place into ListEntry items whose password pointers lead into that buffer, and hash_entries
 * hashes through those pointers and then wipes it. The steps run in that order. Between parsing
 * and hashing the buffer must neither grow nor be wiped, since either would spoil the pointers. A
 * refused line is thrown as a Failure naming its number.
 */
#include "batch_list.hpp"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "entry.hpp"
#include "failure.hpp"
#include "fd.hpp"
#include "secrets.hpp"
#include "update.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

constexpr std::size_t FIRST_CAPACITY = std::size_t{64} * 1024;

Failure line_failure(int line, std::string_view title, std::string_view reason) {
    return Failure("Line "s + std::to_string(line) + " of " + std::string(title) + ": " +
                   std::string(reason));
}

// The checks of one line's fields, with the line's number for the message.
void check_entry(const ListEntry& e, std::string_view title, Method method) {
    if (e.user.find('\0') != std::string::npos) {
        throw line_failure(e.line, title, "the user name holds a NUL byte.");
    }
    try {
        check_user_name(e.user);
    } catch (const Failure& failure) {
        throw line_failure(e.line, title, failure.what());
    }
    std::string why = refusal(method, e.password, e.size);
    if (!why.empty()) {
        throw line_failure(e.line, title, why);
    }
}

}  // namespace

// Returns the place for the next n bytes, with one more kept free for a NUL; size_ stays as it is
// until added() is called. A first grow(65536) finds 65536 < 65537 and so doubles the capacity to
// 131072. Growing moves the content, so pointers taken earlier no longer hold.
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
        // The old block still holds passwords, so it is zeroed before the assignment below frees
        // it.
        wipe_and_keep_size();
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

// The bytes must not come from this buffer itself, because grow may wipe and free the block they
// lie in before they are copied.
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
    }
    for (;;) {
        constexpr std::size_t CHUNK = std::size_t{64} * 1024;
        // Room is made for a whole chunk, but only the bytes that arrived are counted, so a short
        // or interrupted read leaves no gap.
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

std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title, Method method) {
    std::vector<ListEntry> entries;
    std::unordered_map<std::string_view, int> first_line;
    char* const begin = text.data();
    char* const end = begin + text.size();
    int number = 0;
    for (char* line = begin; line < end;) {
        ++number;
        char* stop =
            static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        char* next = stop == nullptr ? end : stop + 1;
        if (stop == nullptr) {
            stop = end;
        }
        // A CR is dropped only before an LF; at the end of an unterminated last line it stays part
        // of the password.
        if (stop > line && stop[-1] == '\r' && stop != end) {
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
        // The first colon divides the line, so "ann:a:b\r\n" gives user ann and password "a:b" of
        // size 3.
        ListEntry e;
        e.line = number;
        e.user.assign(line, colon);
        e.password = colon + 1;
        e.size = static_cast<std::size_t>(stop - colon - 1);
        check_entry(e, title, method);
        // The key views the text, not e.user, which is moved away below. A repeated name leaves
        // the map unchanged, so at->second is still the first line's number.
        auto [at, fresh] = first_line.emplace(std::string_view(line, colon), number);
        if (!fresh) {
            throw line_failure(number, title,
                               "user " + e.user + " is listed twice (first on line " +
                                   std::to_string(at->second) + ").");
        }
        entries.push_back(std::move(e));
        line = next;
    }
    return entries;
}

std::vector<NewEntry> hash_entries(const std::vector<ListEntry>& listed, const HashChoice& choice,
                                   SecretBuffer& text, std::atomic<std::size_t>* done) {
    std::vector<const char*> keys;
    keys.reserve(listed.size());
    for (const ListEntry& e : listed) {
        keys.push_back(e.password);
    }
    const std::vector<std::string> hashes = hash_all(choice, keys, 0, done);
    // Wiping waits until the hashes are made, as the keys point into this text. Afterwards the
    // password pointers in `listed` read as empty strings.
    text.wipe();
    std::vector<NewEntry> entries;
    entries.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        entries.push_back({listed[i].user, entry_line(listed[i].user, hashes[i])});
    }
    return entries;
}

}  // namespace quillet
