// Fuzz target for the journal (journal.hpp) and the change it records
// (change.hpp): journal::recover runs on a password file held in memory (a
// memfd) and a journal file in a scratch directory on tmpfs, and what it
// leaves is compared with what a crash or a stranger could have left.
//
// Input: one mode byte, then by mode
//   crash (bit 0 clear): u16 state, u16 damage position, u8 damage xor,
//       u8 cut, then the old content, one NUL, the new content. The change
//       from old to new is found (find_change) and its journal encoded
//       (journal::encode); the password file is given one of the states that
//       writing the change can leave (the old content, then each number of
//       its bytes written, the cut to a shorter length first); the journal
//       is damaged at one byte and cut short when those are not 0.
//       Recovery must give exactly the new content from a whole journal,
//       and leave the file as it was with a damaged one.
//   raw (bit 0 set): u8 flags, then the file's content, one NUL, the
//       journal's bytes. With flag bit 0 the journal's last four bytes are
//       replaced by its checksum, so that its numbers are looked at.
//       Recovery must leave the file as it was, or throw and leave it as it
//       was, or apply the change that a plain decoder written here reads.
// In both the journal must be gone after it was applied or discarded, and
// stay after a throw; nothing may throw but that one message.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "change.hpp"
#include "crc32c.hpp"
#include "failure.hpp"
#include "journal.hpp"

namespace {

using quillet::Change;
using quillet::journal::Recovery;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "journal_fuzz: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// ---- The model -------------------------------------------------------------
// A journal as it was written, read by a decoder of its own.

constexpr std::string_view MAGIC = "quillet-journal\n";
constexpr std::size_t HEADER = 48;

struct Decoded {
    std::uint64_t old_size, new_size, offset;
    std::string_view bytes;
};

std::uint64_t u64(std::string_view at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(at[static_cast<std::size_t>(i)]);
    }
    return v;
}

std::uint32_t u32(std::string_view at) {
    return static_cast<std::uint32_t>(u64(std::string(at) + std::string(4, '\0')));
}

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        s[i] = static_cast<char>(v >> (8 * i));
    }
    return s;
}

// The change a journal records, when it is whole.
std::optional<Decoded> decode(std::string_view j) {
    if (j.size() < HEADER + 4 || !j.starts_with(MAGIC)) {
        return std::nullopt;
    }
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    Decoded d{u64(j.substr(16)), u64(j.substr(24)), u64(j.substr(32)), {}};
    const std::uint64_t count = u64(j.substr(40));
    if (d.old_size > max || d.new_size > max || d.offset > d.new_size ||
        count != j.size() - HEADER - 4 || count > d.new_size - d.offset ||
        quillet::crc32c(0, j.substr(0, j.size() - 4)) != u32(j.substr(j.size() - 4))) {
        return std::nullopt;
    }
    d.bytes = j.substr(HEADER, count);
    return d;
}

// What recovery must leave: the file untouched (discarded), untouched with a
// throw, or `result` (applied). `sealed`: the new size is too large to look
// at; the file may not grow, so recovery must throw, having written at most
// some of the journal's bytes over the file.
struct Expected {
    Recovery recovery = Recovery::discarded;
    bool throws = false;
    bool sealed = false;
    std::string result;
};

constexpr std::uint64_t LARGEST = 64 * 1024;

Expected expected(std::string_view file, std::string_view journal) {
    Expected e;
    std::optional<Decoded> d = decode(journal);
    if (!d) {
        e.result = file;
        return e;
    }
    if (file.size() < std::min(d->old_size, d->new_size) ||
        file.size() > std::max(d->old_size, d->new_size)) {
        e.throws = true;
        e.result = file;
        return e;
    }
    if (d->new_size > LARGEST) {
        e.throws = e.sealed = true;
        return e;
    }
    e.recovery = Recovery::applied;
    e.result = file;
    e.result.resize(std::max<std::size_t>(file.size(), d->offset + d->bytes.size()), '\0');
    e.result.replace(d->offset, d->bytes.size(), d->bytes);
    e.result.resize(d->new_size, '\0');
    return e;
}

// The states that writing `c` over `old` can leave, numbered 0 (untouched)
// to count() + 1 (all of it written): `state` picks one, modulo their number.
std::string crash_state(std::string_view old, std::string_view next, const Change& c,
                        std::uint16_t state) {
    const std::size_t pick = state % (static_cast<std::size_t>(c.count()) + 2);
    std::string s(old);
    if (pick == 0) {
        return s;
    }
    const std::size_t written = pick - 1;
    if (c.new_size < c.old_size) {
        s.resize(static_cast<std::size_t>(c.new_size));
    }
    const auto offset = static_cast<std::size_t>(c.offset);
    s.resize(std::max(s.size(), offset + written), '\0');
    s.replace(offset, written, next.substr(offset, written));
    return s;
}

// ---- Running the program ---------------------------------------------------

// The scratch directory, on tmpfs where there is one (recovery syncs it),
// removed at exit; the journal's path in it.
std::string scratch_dir;
std::string scratch_journal() {
    scratch_dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    scratch_dir += "/journal_fuzz.XXXXXX";
    if (::mkdtemp(scratch_dir.data()) == nullptr) {
        die("mkdtemp");
    }
    std::atexit([] { ::rmdir(scratch_dir.c_str()); });
    return scratch_dir + "/.pw.quillet-journal";
}

int memory_file(std::string_view content) {
    int fd = ::memfd_create("passwd", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 ||
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        die("memfd");
    }
    return fd;
}

std::string content_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        die("fstat");
    }
    std::string s(static_cast<std::size_t>(std::min<off_t>(st.st_size, LARGEST + 1)), '\0');
    if (::pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) {
        die("pread");
    }
    return s;
}

void put_journal(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::close(fd) != 0) {
        die("writing the journal");
    }
}

struct Outcome {
    Recovery recovery = Recovery::none;
    std::string thrown;
    std::string result;
    bool journal_left = false;
};

Outcome run_recover(std::string_view file, std::string_view journal, bool seal) {
    static const std::string path = scratch_journal();
    put_journal(path, journal);
    const int fd = memory_file(file);
    if (seal && ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0) {
        die("F_ADD_SEALS");
    }
    Outcome o;
    try {
        o.recovery = quillet::journal::recover(fd, "passwd file pw", path);
    } catch (const quillet::Failure& failure) {
        o.thrown = failure.what();
    }
    o.result = content_of(fd);
    ::close(fd);
    o.journal_left = ::unlink(path.c_str()) == 0;
    return o;
}

// ---- Comparing -------------------------------------------------------------

void show(const char* name, std::string_view bytes) {
    std::fprintf(stderr, "%s (%zu bytes): ", name, bytes.size());
    for (unsigned char c : bytes.substr(0, 512)) {
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(const char* why, std::string_view file, std::string_view journal,
                       const Expected& want, const Outcome& got) {
    std::fprintf(stderr, "journal::recover: %s\n", why);
    show("file", file);
    show("journal", journal);
    std::fprintf(stderr, "expected: recovery %d, throws %d\n", static_cast<int>(want.recovery),
                 want.throws);
    show("expected content", want.result);
    std::fprintf(stderr, "got: recovery %d, thrown \"%s\", journal left %d\n",
                 static_cast<int>(got.recovery), got.thrown.c_str(), got.journal_left);
    show("got content", got.result);
    std::abort();
}

// Each byte as it was or as the journal has it, the size as it was.
bool partly_written(std::string_view file, std::string_view journal, std::string_view result) {
    std::optional<Decoded> d = decode(journal);
    if (result.size() != file.size()) {
        return false;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (result[i] != file[i] && (i < d->offset || i - d->offset >= d->bytes.size() ||
                                     result[i] != d->bytes[i - d->offset])) {
            return false;
        }
    }
    return true;
}

void check(std::string_view file, std::string_view journal, const Expected& want) {
    const Outcome got = run_recover(file, journal, want.sealed);
    if (want.throws) {
        const bool named = got.thrown.starts_with("Could not recover passwd file pw from journal ");
        if (!named || !got.journal_left) {
            fail("no throw, or not the one expected, or the journal gone", file, journal, want,
                 got);
        }
        if (want.sealed ? !partly_written(file, journal, got.result) : got.result != file) {
            fail("the file was changed by a recovery that failed", file, journal, want, got);
        }
        return;
    }
    if (!got.thrown.empty() || got.recovery != want.recovery || got.journal_left) {
        fail("another outcome than expected", file, journal, want, got);
    }
    if (got.result != want.result) {
        fail("the file is neither as it was nor the change applied", file, journal, want, got);
    }
}

// The first byte at which a and b differ, or the shorter one's length.
std::size_t first_difference(std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(
        std::mismatch(a.begin(),
                      a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
}

void crash(std::string_view input) {
    if (input.size() < 6) {
        return;
    }
    const auto state = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) |
                                                  static_cast<unsigned char>(input[1]) << 8);
    const std::size_t at = static_cast<unsigned char>(input[2]) |
                           static_cast<std::size_t>(static_cast<unsigned char>(input[3])) << 8;
    const auto flip = static_cast<char>(input[4]);
    const std::size_t cut = static_cast<unsigned char>(input[5]);
    std::string_view rest = input.substr(6);
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    const std::string_view old = rest.substr(0, nul);
    const std::string_view next = rest.substr(std::min(nul + 1, rest.size()));

    const int fd = memory_file(old);
    const Change c = quillet::find_change(fd, "passwd file pw", quillet::Content(next));
    ::close(fd);
    const auto first = static_cast<off_t>(first_difference(old, next));
    if (c.old_size != static_cast<off_t>(old.size()) ||
        c.new_size != static_cast<off_t>(next.size()) || c.offset != first || c.end < c.offset ||
        c.end > c.new_size) {
        std::fprintf(stderr, "find_change: %jd %jd %jd %jd\n", static_cast<intmax_t>(c.old_size),
                     static_cast<intmax_t>(c.new_size), static_cast<intmax_t>(c.offset),
                     static_cast<intmax_t>(c.end));
        show("old", old);
        show("new", next);
        std::abort();
    }
    std::string journal = quillet::journal::encode(
        c, next.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.count())));
    const std::string file = crash_state(old, next, c, state);
    Expected want;
    want.recovery = Recovery::applied;
    want.result = next;
    if (flip != 0 || cut != 0) {
        journal[at % journal.size()] = static_cast<char>(journal[at % journal.size()] ^ flip);
        journal.resize(journal.size() - std::min(cut, journal.size()));
        want.recovery = Recovery::discarded;
        want.result = file;
    }
    if (journal != quillet::journal::encode(c, next.substr(static_cast<std::size_t>(c.offset),
                                                           static_cast<std::size_t>(c.count()))) &&
        expected(file, journal).recovery != want.recovery) {
        fail("the plain decoder takes a damaged journal", file, journal, want, {});
    }
    check(file, journal, want);
}

void raw(std::string_view input) {
    if (input.empty()) {
        return;
    }
    const bool seal = (input[0] & 1) != 0;
    std::string_view rest = input.substr(1);
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    const std::string_view file = rest.substr(0, nul);
    std::string journal(rest.substr(std::min(nul + 1, rest.size())));
    if (seal && journal.size() >= 4) {
        journal.replace(
            journal.size() - 4, 4,
            le32(quillet::crc32c(0, std::string_view(journal).substr(0, journal.size() - 4))));
    }
    check(file, journal, expected(file, journal));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    if ((input[0] & 1) == 0) {
        crash(input.substr(1));
    } else {
        raw(input.substr(1));
    }
    return 0;
}
