// Fuzz target for the line handling of update mode, --delete and --verify:
// update_lines, delete_lines and find_hash run over the input, once from
// memory and once through a descriptor that hands the bytes out in small
// reads, and what they give is compared with a plain model of the file format
// written here on its own (a line ends only at LF, every line that is not
// replaced or removed comes back byte for byte, the new entry ends as the
// line it replaces or, appended, as the last line), and the difference the
// loop tells with the bytes that differ between the input and the output.
//
// Input: the user name, one NUL, then the password file's bytes. Without a
// NUL the whole input is the file and the name is empty. Names holding ':',
// LF, CR or EOT, or beginning with '#', are skipped: check_user_name refuses
// them before update_lines is reached (and a name from the command line holds
// no NUL).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "entries.hpp"
#include "lines.hpp"
#include "update.hpp"

namespace {

// ---- The model -------------------------------------------------------------

// The lines of `in`, each with its LF; the last one may lack it.
std::vector<std::string> model_lines(std::string_view in) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : in) {
        current.push_back(c);
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

// A line's end: CR LF, LF, or nothing.
std::string model_end(const std::string& line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        return "\r\n";
    }
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

std::string model_text(const std::string& line) {
    return line.substr(0, line.size() - model_end(line).size());
}

std::string fake_entry(std::string_view user) {
    return std::string(user) + ":abcdefghijklm\n";
}

// The fake entry without its LF.
std::string fake_text(std::string_view user) {
    return std::string(user) + ":abcdefghijklm";
}

struct Expected {
    std::string output;
    quillet::Placement where = quillet::Placement::appended;
    std::string replaced;  // the text of the line replaced
};

Expected model_update(std::string_view file, std::string_view user) {
    Expected e;
    bool found = false;
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        if (!found && !text.empty() && text[0] != '#' && text.substr(0, text.find(':')) == user) {
            const std::string end = model_end(line);
            e.output += fake_text(user) + (end.empty() ? "\n" : end);
            e.where = quillet::Placement::replaced;
            e.replaced = text;
            found = true;
        } else {
            e.output += line;  // byte for byte
        }
    }
    if (!found) {
        // The new line ends as the last line does: CR LF or LF, and LF in an
        // empty file or after a last line without a line end, which first
        // gets a LF.
        const bool crlf = e.output.ends_with("\r\n");
        if (!e.output.empty() && e.output.back() != '\n') {
            e.output += '\n';
        }
        e.output += fake_text(user) + (crlf ? "\r\n" : "\n");
    }
    return e;
}

// An entry line of `user`, by its text.
bool model_is_entry(const std::string& text, std::string_view user) {
    return !text.empty() && text[0] != '#' && text.substr(0, text.find(':')) == user;
}

// Every line but the entries of `user`.
std::string model_delete(std::string_view file, std::string_view user) {
    std::string output;
    for (const std::string& line : model_lines(file)) {
        if (!model_is_entry(model_text(line), user)) {
            output += line;
        }
    }
    return output;
}

// The hash field of the first entry of `user`, or "(none)".
std::string model_hash(std::string_view file, std::string_view user) {
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        if (model_is_entry(text, user)) {
            const std::size_t colon = text.find(':');
            return colon == std::string::npos
                       ? ""
                       : text.substr(colon + 1, text.find(':', colon + 1) - colon - 1);
        }
    }
    return "(none)";
}

// Where `after` differs from `before` at the same offsets.
quillet::Difference model_difference(std::string_view before, std::string_view after) {
    quillet::Difference d;
    d.old_size = static_cast<off_t>(before.size());
    d.new_size = static_cast<off_t>(after.size());
    std::size_t first = 0;
    while (first < std::min(before.size(), after.size()) && before[first] == after[first]) {
        ++first;
    }
    d.offset = static_cast<off_t>(first);
    d.end = d.new_size;
    if (before.size() == after.size()) {
        std::size_t end = after.size();
        while (end > first && before[end - 1] == after[end - 1]) {
            --end;
        }
        d.end = static_cast<off_t>(end);
    }
    return d;
}

// update_many's result: the first entry of each user replaced by its line
// (ending as the old line ended), the users without one appended in order.
std::string model_update_many(std::string_view file, const std::vector<std::string>& users,
                              const std::vector<std::string>& texts) {
    std::vector<bool> done(users.size(), false);
    std::string output;
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        bool replaced = false;
        for (std::size_t i = 0; i < users.size() && !replaced; ++i) {
            if (!done[i] && model_is_entry(text, users[i])) {
                const std::string end = model_end(line);
                output += texts[i] + (end.empty() ? "\n" : end);
                done[i] = replaced = true;
            }
        }
        if (!replaced) {
            output += line;
        }
    }
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!done[i]) {
            const bool crlf = output.ends_with("\r\n");
            if (!output.empty() && output.back() != '\n') {
                output += '\n';
            }
            output += texts[i] + (crlf ? "\r\n" : "\n");
        }
    }
    return output;
}

// ---- Running the program ---------------------------------------------------

struct Result {
    std::string output;
    quillet::Placement where = quillet::Placement::appended;
    int calls = 0;
    quillet::Placement made_with = quillet::Placement::appended;
    std::string told;  // the replaced text the entry maker was given
    quillet::Difference difference;
};

Result run_update(quillet::Reader& in, std::string_view user) {
    Result r;
    quillet::Writer out(r.output);
    r.where = quillet::update_lines(
        in, out, user,
        [&](quillet::Placement p, std::string_view replaced) {
            ++r.calls;
            r.made_with = p;
            r.told = replaced;
            return fake_entry(user);
        },
        &r.difference);
    out.flush();
    return r;
}

struct Deleted {
    std::string output;
    quillet::Difference difference;
    std::string hash;  // find_hash's, or "(none)"
};

// delete_lines, and find_hash over the same bytes afterwards.
Deleted run_delete(quillet::Reader& in, std::string_view user) {
    Deleted r;
    quillet::Writer out(r.output);
    quillet::delete_lines(in, out, user, &r.difference);
    out.flush();
    return r;
}

// The chunks that the socket does not take at once: sends them, blocking, then
// closes the descriptor. Runs on one thread for the whole fuzz run (a thread
// per input would cost more than the rest of the input's work), and is never
// destroyed, so that no exit waits on it.
class Feeder {
public:
    Feeder() : thread_([this] { serve(); }) { thread_.detach(); }

    void start(int fd, std::string_view rest, std::vector<std::size_t> sizes) {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        rest_ = rest;
        sizes_ = std::move(sizes);
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return fd_ < 0; });
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return fd_ >= 0; });
            for (std::size_t n : sizes_) {
                if (::send(fd_, rest_.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
                    break;  // the reading side is gone
                }
                rest_.remove_prefix(n);
            }
            ::close(fd_);
            fd_ = -1;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    std::string_view rest_;
    std::vector<std::size_t> sizes_;
    std::thread thread_;
};

// Chunk sizes for `file`: most of 1 to 16 bytes, some up to 256. They come
// from a hash of the file, so that a crash input repeats.
std::vector<std::size_t> chunk_sizes(std::string_view file) {
    std::uint64_t state = 1469598103934665603ULL;
    for (unsigned char c : file) {
        state = (state ^ c) * 1099511628211ULL;
    }
    std::vector<std::size_t> sizes;
    for (std::size_t left = file.size(); left > 0;) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::size_t n = (state & 3) == 0 ? 1 + (state >> 56) : 1 + (state >> 60);
        n = std::min(n, left);
        sizes.push_back(n);
        left -= n;
    }
    return sizes;
}

// A packet socket keeps the chunks apart, so each read of the Reader gets
// exactly one: a CR, a line end or a name can fall at the end of a buffer
// fill. The chunks that fit in the socket go in at once; only the rest of a
// large file needs the feeder thread.
template <class Run>
auto run_chunked(std::string_view file, Run run) {
    static Feeder& feeder = *new Feeder;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    std::vector<std::size_t> sizes = chunk_sizes(file);
    std::size_t sent = 0;
    std::string_view rest = file;
    while (sent < sizes.size() &&
           ::send(sv[1], rest.data(), sizes[sent], MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(sizes[sent])) {
        rest.remove_prefix(sizes[sent++]);
    }
    const bool fed = sent < sizes.size();
    if (fed) {
        sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sent));
        feeder.start(sv[1], rest, std::move(sizes));
    } else {
        ::close(sv[1]);
    }
    decltype(run(std::declval<quillet::Reader&>())) r;
    {
        quillet::Reader in(sv[0], "fuzz socket");
        r = run(in);
        while (in.get() >= 0) {
            // the rest, so that the feeder is not left waiting
        }
    }
    ::close(sv[0]);
    if (fed) {
        feeder.wait();
    }
    return r;
}

// ---- Comparing -------------------------------------------------------------

std::string shown(std::string_view bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            s += "\\\\";
        } else if (c == '\n') {
            s += "\\n\n    ";
        } else if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

const char* name_of(quillet::Placement p) {
    return p == quillet::Placement::replaced ? "replaced" : "appended";
}

std::string shown(const quillet::Difference& d) {
    return std::to_string(d.old_size) + " -> " + std::to_string(d.new_size) + " bytes, from " +
           std::to_string(d.offset) + " to " + std::to_string(d.end);
}

void check(const char* how, std::string_view file, std::string_view user, const Expected& want,
           const Result& got) {
    const quillet::Difference difference = model_difference(file, want.output);
    if (got.output == want.output && got.where == want.where && got.calls == 1 &&
        got.made_with == want.where && got.told == want.replaced && got.difference == difference) {
        return;
    }
    std::fprintf(stderr, "update_lines (%s) differs from the model\n", how);
    std::fprintf(stderr, "user:     %s\n", shown(user).c_str());
    std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
    std::fprintf(stderr, "expected: %s\n    %s\n", name_of(want.where), shown(want.output).c_str());
    std::fprintf(stderr, "got:      %s (entry made %d time(s), as %s)\n    %s\n",
                 name_of(got.where), got.calls, name_of(got.made_with), shown(got.output).c_str());
    std::fprintf(stderr, "replaced: expected %s, told %s\n", shown(want.replaced).c_str(),
                 shown(got.told).c_str());
    std::fprintf(stderr, "difference: expected %s, told %s\n", shown(difference).c_str(),
                 shown(got.difference).c_str());
    std::abort();
}

void check_delete(const char* how, std::string_view file, std::string_view user,
                  const Deleted& got) {
    const std::string want = model_delete(file, user);
    const std::string hash = model_hash(file, user);
    const quillet::Difference difference = model_difference(file, want);
    if (got.output == want && got.difference == difference && got.hash == hash) {
        return;
    }
    std::fprintf(stderr, "delete_lines or find_hash (%s) differs from the model\n", how);
    std::fprintf(stderr, "user:     %s\n", shown(user).c_str());
    std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
    std::fprintf(stderr, "expected:\n    %s\n", shown(want).c_str());
    std::fprintf(stderr, "got:\n    %s\n", shown(got.output).c_str());
    std::fprintf(stderr, "difference: expected %s, told %s\n", shown(difference).c_str(),
                 shown(got.difference).c_str());
    std::fprintf(stderr, "hash: expected %s, found %s\n", shown(hash).c_str(),
                 shown(got.hash).c_str());
    std::abort();
}

struct Many {
    std::string output;
    quillet::Difference difference;
};

Many run_update_many(quillet::Reader& in, const std::vector<quillet::NewEntry>& entries) {
    Many r;
    quillet::Writer out(r.output);
    quillet::update_many(in, out, entries, &r.difference);
    out.flush();
    return r;
}

// update_many's difference may cover more bytes than differ, never fewer.
bool covers(const quillet::Difference& got, const quillet::Difference& exact) {
    return got.old_size == exact.old_size && got.new_size == exact.new_size &&
           got.offset <= exact.offset && got.end >= exact.end && got.offset <= got.end;
}

// Two users, the fuzzed one and the last other name in the file (or "b"),
// whose new lines differ in length from file to file.
void check_many(const char* how, std::string_view file, std::string_view user,
                const std::vector<quillet::NewEntry>& entries, const Many& got) {
    std::vector<std::string> users;
    std::vector<std::string> texts;
    for (const quillet::NewEntry& e : entries) {
        users.push_back(e.user);
        texts.push_back(e.line.substr(0, e.line.size() - 1));
    }
    const std::string want = model_update_many(file, users, texts);
    const quillet::Difference exact = model_difference(file, want);
    if (got.output == want && covers(got.difference, exact)) {
        return;
    }
    std::fprintf(stderr, "update_many (%s) differs from the model\n", how);
    std::fprintf(stderr, "users:    %s, %s\n", shown(user).c_str(), shown(users[1]).c_str());
    std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
    std::fprintf(stderr, "expected:\n    %s\n", shown(want).c_str());
    std::fprintf(stderr, "got:\n    %s\n", shown(got.output).c_str());
    std::fprintf(stderr, "difference: exact %s, told %s\n", shown(exact).c_str(),
                 shown(got.difference).c_str());
    std::abort();
}

std::vector<quillet::NewEntry> many_entries(std::string_view file, std::string_view user) {
    std::string other = user == "b" ? "c" : "b";
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        const std::string name = text.substr(0, text.find(':'));
        if (!text.empty() && text[0] != '#' && name != user &&
            name.find_first_of("\n\r\x04") == std::string::npos) {
            other = name;
        }
    }
    return {{std::string(user), fake_entry(user)},
            {other, other + ":" + std::string(file.size() % 7, 'h') + "\n"}};
}

std::string found_hash(quillet::Reader& in, std::string_view user) {
    const std::optional<std::string> hash = quillet::find_hash(in, user);
    return hash ? *hash : "(none)";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view user;
    std::string_view file = input;
    if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        user = input.substr(0, nul);
        file = input.substr(nul + 1);
    }
    if (user.find_first_of(":\n\r\x04") != std::string_view::npos || user.starts_with('#')) {
        return 0;
    }
    const Expected want = model_update(file, user);

    quillet::Reader memory(file);
    check("from memory", file, user, want, run_update(memory, user));
    check("in small reads", file, user, want,
          run_chunked(file, [user](quillet::Reader& in) { return run_update(in, user); }));

    quillet::Reader again(file);
    Deleted deleted = run_delete(again, user);
    quillet::Reader search(file);
    deleted.hash = found_hash(search, user);
    check_delete("from memory", file, user, deleted);
    deleted = run_chunked(file, [user](quillet::Reader& in) { return run_delete(in, user); });
    deleted.hash = run_chunked(file, [user](quillet::Reader& in) { return found_hash(in, user); });
    check_delete("in small reads", file, user, deleted);

    const std::vector<quillet::NewEntry> entries = many_entries(file, user);
    quillet::Reader many(file);
    check_many("from memory", file, user, entries, run_update_many(many, entries));
    check_many("in small reads", file, user, entries,
               run_chunked(
                   file, [&entries](quillet::Reader& in) { return run_update_many(in, entries); }));
    return 0;
}
