// Fuzz target for the journal (journal.hpp, journal_record.hpp) and the change
// it records (change.hpp): journal::recover runs on a password file held in
// memory (a memfd) and a journal file in a scratch directory on tmpfs, and
// what it leaves is compared with a model written here: a plain encoder and
// decoder of the journal's format, and the rule for when a journal fits the
// file. Whatever the file and the journal, recovery must either leave the
// file as it was or make it exactly the content that the journal's change
// gives (the new content, for a journal that a run wrote); the journal must be
// gone afterwards, and nothing may throw.
//
// Input: one mode byte, then by mode
//   crash (bit 0 clear): u16 state, u16 position, u8 damage xor, u8 cut,
//       then the old content, one NUL, the new content. The change from old
//       to new is found (find_change, checked against the model), and its
//       journal written by the program (record_of, write_record) must be the
//       model's bytes. The password file is given a state that writing the
//       change can leave (`state` picks it: each byte from the change on the
//       old one, the new one or an unwritten zero, a length between the two
//       sizes); recovery must give exactly the new content. With damage or
//       a cut the journal is incomplete: discarded, the file left alone. Mode
//       bit 1 spoils the state at `position` (a byte no crash leaves, or a
//       length outside the two sizes), bit 2 puts it in another file (another
//       inode): the journal is unfit, removed, and the file left alone.
//   raw (bit 0 set): u8 flags, then the file's content, one NUL, the
//       journal's bytes. Flag bit 1 writes the memory file's device and inode
//       into the journal's header, bit 0 then replaces its last four bytes by
//       its checksum, so that its numbers and the fit are looked at. A
//       journal whose numbers no run writes (see model_decode) is discarded.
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

#include "base/failure.hpp"
#include "file/change.hpp"
#include "file/crc32c.hpp"
#include "file/journal.hpp"
#include "file/journal_record.hpp"

namespace {

using quillet::Difference;
using quillet::journal::Recovery;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "journal_fuzz: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// ---- The model -------------------------------------------------------------
// The journal's format: "quillet-journal2", then nine u64 (little-endian):
// device, inode, old size, new size, offset, end, old end, prefix CRC, suffix
// CRC; the new bytes [offset, end), the old bytes [offset, old end); a CRC-32C
// of all that.

constexpr std::string_view MAGIC = "quillet-journal2";
constexpr std::size_t HEADER = 88;

std::string le64(std::uint64_t v) {
    std::string s(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        s[i] = static_cast<char>(v >> (8 * i));
    }
    return s;
}

std::string le32(std::uint32_t v) {
    return le64(v).substr(0, 4);
}

std::uint64_t u64(std::string_view at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(at[static_cast<std::size_t>(i)]);
    }
    return v;
}

std::uint32_t crc(std::string_view bytes) {
    return quillet::crc32c(0, bytes);
}

// The change a run makes from `old` to `next`: from the first byte that
// differs; for the same length up to the last one that differs, else to the
// end of the new content.
Difference model_change(std::string_view old, std::string_view next) {
    Difference c;
    c.old_size = static_cast<off_t>(old.size());
    c.new_size = static_cast<off_t>(next.size());
    const std::size_t common = std::min(old.size(), next.size());
    std::size_t first = 0;
    while (first < common && old[first] == next[first]) {
        ++first;
    }
    std::size_t end = next.size();
    if (old.size() == next.size()) {
        while (end > first && old[end - 1] == next[end - 1]) {
            --end;
        }
    }
    c.offset = static_cast<off_t>(first);
    c.end = static_cast<off_t>(end);
    return c;
}

// The journal a run writes for the change from `old` to `next` of the file
// of device `dev` and inode `ino`.
std::string model_encode(std::uint64_t dev, std::uint64_t ino, std::string_view old,
                         std::string_view next) {
    const Difference c = model_change(old, next);
    const bool same = old.size() == next.size();
    const auto offset = static_cast<std::size_t>(c.offset);
    const auto end = static_cast<std::size_t>(c.end);
    const std::size_t old_end = same ? end : old.size();
    std::string j(MAGIC);
    for (std::uint64_t v :
         {dev, ino, std::uint64_t{old.size()}, std::uint64_t{next.size()}, std::uint64_t{offset},
          std::uint64_t{end}, std::uint64_t{old_end}, std::uint64_t{crc(old.substr(0, offset))},
          std::uint64_t{same ? crc(old.substr(end)) : 0}}) {
        j += le64(v);
    }
    j += next.substr(offset, end - offset);
    j += old.substr(offset, old_end - offset);
    return j + le32(crc(j));
}

struct Decoded {
    std::uint64_t dev, ino, old_size, new_size, offset, end, old_end, prefix, suffix;
    std::string_view neu, old;  // the new and the old bytes
};

// The record of a journal, when it is complete and holds numbers that a run
// writes: for the same length, the old bytes where the new ones go and the
// CRC of the bytes after them; for another length, every new byte from the
// offset on and every old one, and no suffix CRC. (The reader also refuses
// sizes past a quarter of the largest off_t.)
std::optional<Decoded> model_decode(std::string_view j) {
    if (j.size() < HEADER + 4 || !j.starts_with(MAGIC)) {
        return std::nullopt;
    }
    std::uint64_t v[9];
    for (std::size_t i = 0; i < 9; ++i) {
        v[i] = u64(j.substr(MAGIC.size() + 8 * i));
    }
    Decoded d{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], {}, {}};
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() / 4);
    const bool same = d.old_size == d.new_size;
    const std::uint64_t body = j.size() - HEADER - 4;
    if (d.old_size > largest || d.new_size > largest || d.offset > d.end || d.end > d.new_size ||
        d.prefix > 0xFFFFFFFFU || d.suffix > 0xFFFFFFFFU ||
        (same ? d.old_end != d.end
              : d.end != d.new_size || d.old_end != d.old_size || d.suffix != 0) ||
        d.offset > d.old_end || (d.end - d.offset) + (d.old_end - d.offset) != body ||
        crc(j.substr(0, j.size() - 4)) !=
            static_cast<std::uint32_t>(u64(std::string(j.substr(j.size() - 4)) + "\0\0\0\0"))) {
        return std::nullopt;
    }
    d.neu = j.substr(HEADER, d.end - d.offset);
    d.old = j.substr(HEADER + (d.end - d.offset), d.old_end - d.offset);
    return d;
}

// Whether the file `f` of `dev` and `ino` is in a state that writing the
// change of `d` can leave: the same file, a length between the two sizes, the
// bytes before the offset (and for the same length after the end) as they
// were, and every byte from the offset on the new one, the old one or past
// the old size a zero.
bool model_fits(const Decoded& d, std::string_view f, std::uint64_t dev, std::uint64_t ino) {
    if (d.dev != dev || d.ino != ino || f.size() < std::min(d.old_size, d.new_size) ||
        f.size() > std::max(d.old_size, d.new_size) || crc(f.substr(0, d.offset)) != d.prefix) {
        return false;
    }
    const bool same = d.old_size == d.new_size;
    if (same && crc(f.substr(d.end)) != d.suffix) {
        return false;
    }
    for (std::size_t at = d.offset; at < (same ? d.end : f.size()); ++at) {
        const std::size_t i = at - d.offset;
        const bool is_new = i < d.neu.size() && f[at] == d.neu[i];
        const bool is_old = i < d.old.size() && f[at] == d.old[i];
        if (!is_new && !is_old && !(at >= d.old_size && f[at] == '\0')) {
            return false;
        }
    }
    return true;
}

// The file once the change of `d` is written over `f`.
std::string model_apply(const Decoded& d, std::string_view f) {
    std::string s(f);
    s.resize(std::max<std::size_t>(s.size(), d.end), '\0');
    s.replace(d.offset, d.neu.size(), d.neu);
    s.resize(d.new_size, '\0');
    return s;
}

struct Expected {
    Recovery recovery = Recovery::discarded;
    std::string result;
};

Expected model_recover(std::string_view f, std::string_view j, std::uint64_t dev,
                       std::uint64_t ino) {
    std::optional<Decoded> d = model_decode(j);
    if (!d) {
        return {Recovery::discarded, std::string(f)};
    }
    if (!model_fits(*d, f, dev, ino)) {
        return {Recovery::unfit, std::string(f)};
    }
    return {Recovery::applied, model_apply(*d, f)};
}

// A small generator for the crash states, seeded from the input.
struct Random {
    std::uint64_t state;
    std::size_t below(std::size_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return n == 0 ? 0 : static_cast<std::size_t>((state >> 33) % n);
    }
};

// A state that writing the change from `old` to `next` can leave. Kind 0:
// the old content, or a number of its bytes written in order (after the cut
// to a shorter length); the other kinds: any length between the two sizes,
// each byte from the change on the old one, the new one or, past the old
// size, a zero not yet written.
std::string crash_state(std::string_view old, std::string_view next, const Difference& c,
                        std::uint16_t state) {
    const auto offset = static_cast<std::size_t>(c.offset);
    std::string s(old);
    if ((state & 3) == 0) {
        const std::size_t pick = (state >> 2) % (static_cast<std::size_t>(c.count()) + 2);
        if (pick > 0) {
            if (c.new_size < c.old_size) {
                s.resize(static_cast<std::size_t>(c.new_size));
            }
            s.resize(std::max(s.size(), offset + pick - 1), '\0');
            s.replace(offset, pick - 1, next.substr(offset, pick - 1));
        }
        return s;
    }
    Random r{state};
    const std::size_t low = std::min(old.size(), next.size());
    const std::size_t size = low + r.below(std::max(old.size(), next.size()) - low + 1);
    s.resize(size, '\0');
    const std::size_t end = old.size() == next.size() ? static_cast<std::size_t>(c.end) : size;
    for (std::size_t at = offset; at < end; ++at) {
        char choices[3];
        std::size_t n = 0;
        if (at < old.size()) {
            choices[n++] = old[at];
        }
        if (at < next.size()) {
            choices[n++] = next[at];
        }
        if (at >= old.size()) {
            choices[n++] = '\0';
        }
        s[at] = choices[r.below(n)];
    }
    return s;
}

// `s` made a state that no crash leaves: a byte before the change other than
// it was, a byte from the change on that is neither old, new nor an
// unwritten zero, or a length outside the two sizes; `at` picks which.
std::string spoiled(std::string s, std::string_view old, std::string_view next, std::size_t at) {
    const std::size_t low = std::min(old.size(), next.size());
    const std::size_t high = std::max(old.size(), next.size());
    if (at % 4 == 0) {
        return s + std::string(high - s.size() + 1, 'x');  // longer than either
    }
    if (at % 4 == 1 && low > 0) {
        s.resize(at % low);  // shorter than either
        return s;
    }
    if (s.empty()) {
        return std::string(high + 1, 'x');  // no byte to spoil: longer than either
    }
    const std::size_t i = at % s.size();
    char b = '\x01';
    while ((i < old.size() && b == old[i]) || (i < next.size() && b == next[i])) {
        ++b;
    }
    // Before the change the old byte and the new are the same, and after its
    // end (same length) too: b changes them; in between b is neither, nor a
    // zero.
    s[i] = b;
    return s;
}

// ---- Running the program ---------------------------------------------------

// The scratch directory, on tmpfs where there is one (recovery syncs it),
// removed at exit; the journal's path in it.
std::string scratch_dir;
const std::string& journal_path() {
    static const std::string path = [] {
        scratch_dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        scratch_dir += "/journal_fuzz.XXXXXX";
        if (::mkdtemp(scratch_dir.data()) == nullptr) {
            die("mkdtemp");
        }
        std::atexit([] {
            ::unlink((scratch_dir + "/.pw.quillet-journal").c_str());
            ::rmdir(scratch_dir.c_str());
        });
        return scratch_dir + "/.pw.quillet-journal";
    }();
    return path;
}

int memory_file(std::string_view content) {
    int fd = ::memfd_create("passwd", MFD_CLOEXEC);
    if (fd < 0 ||
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        die("memfd");
    }
    return fd;
}

struct Identity {
    std::uint64_t dev, ino;
};

Identity identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        die("fstat");
    }
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string content_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        die("fstat");
    }
    std::string s(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) {
        die("pread");
    }
    return s;
}

void put_journal(std::string_view bytes) {
    int fd = ::open(journal_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::close(fd) != 0) {
        die("writing the journal");
    }
}

// The journal that the program writes for the change from the content of
// `fd` to `next`.
std::string written_journal(int fd, std::string_view next, const Difference& c) {
    const quillet::journal::Record r = quillet::journal::record_of(c, fd, "passwd file pw");
    int j = ::open(journal_path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (j < 0) {
        die("write_record");
    }
    try {
        quillet::journal::write_record(j, r, quillet::Content(next),
                                       quillet::Content(fd, "passwd file pw", c.old_size),
                                       "journal j");
    } catch (const quillet::Failure&) {
        die("write_record");
    }
    const std::string bytes = content_of(j);
    ::close(j);
    return bytes;
}

struct Outcome {
    Recovery recovery = Recovery::none;
    std::string thrown;
    std::string result;
    bool journal_left = false;
};

// Recovers the file held in `fd` with the journal `journal`.
Outcome run_recover(int fd, std::string_view journal) {
    put_journal(journal);
    Outcome o;
    try {
        o.recovery = quillet::journal::recover(fd, "passwd file pw", journal_path(), false);
    } catch (const quillet::Failure& failure) {
        o.thrown = failure.what();
    }
    o.result = content_of(fd);
    o.journal_left = ::unlink(journal_path().c_str()) == 0;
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
    std::fprintf(stderr, "expected: recovery %d\n", static_cast<int>(want.recovery));
    show("expected content", want.result);
    std::fprintf(stderr, "got: recovery %d, thrown \"%s\", journal left %d\n",
                 static_cast<int>(got.recovery), got.thrown.c_str(), got.journal_left);
    show("got content", got.result);
    std::abort();
}

// Recovers `file` (held in `fd`, which it must be) with `journal`: the
// outcome must be the model's, and the result the file as it was or
// `applied` (the new content, when the journal is a run's).
void check(int fd, std::string_view file, std::string_view journal, const Expected& want,
           std::string_view applied) {
    const Outcome got = run_recover(fd, journal);
    if (got.result != file && got.result != applied) {
        fail("the file is neither as it was nor the journal's change", file, journal, want, got);
    }
    if (!got.thrown.empty() || got.recovery != want.recovery || got.journal_left ||
        got.result != want.result) {
        fail("another outcome than the model's", file, journal, want, got);
    }
}

void show_change(const char* name, const Difference& c) {
    std::fprintf(stderr, "%s: %jd -> %jd bytes, [%jd, %jd)\n", name,
                 static_cast<intmax_t>(c.old_size), static_cast<intmax_t>(c.new_size),
                 static_cast<intmax_t>(c.offset), static_cast<intmax_t>(c.end));
}

void crash(std::uint8_t mode, std::string_view input) {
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
    const Difference c = quillet::find_change(fd, "passwd file pw", quillet::Content(next));
    if (c != model_change(old, next)) {
        show_change("find_change", c);
        show_change("the model", model_change(old, next));
        show("old", old);
        show("new", next);
        std::abort();
    }
    if (c.old_size == c.new_size && c.offset == c.end) {
        ::close(fd);
        return;  // a run writes no journal for no change
    }
    const Identity id = identity(fd);
    std::string journal = written_journal(fd, next, c);
    if (journal != model_encode(id.dev, id.ino, old, next)) {
        show("old", old);
        show("new", next);
        show("written", journal);
        show("the model's", model_encode(id.dev, id.ino, old, next));
        std::fprintf(stderr, "write_record: not the model's journal\n");
        std::abort();
    }
    std::string file = crash_state(old, next, c, state);
    Expected want{Recovery::applied, std::string(next)};
    if ((mode & 2) != 0) {
        file = spoiled(file, old, next, at);
        want = {Recovery::unfit, file};
    }
    if (flip != 0 || cut != 0) {
        journal[at % journal.size()] = static_cast<char>(journal[at % journal.size()] ^ flip);
        journal.resize(journal.size() - std::min(cut, journal.size()));
        want = {Recovery::discarded, file};
    }
    int held = fd;
    if ((mode & 4) != 0) {
        held = memory_file(file);  // another inode
        if (want.recovery == Recovery::applied) {
            want = {Recovery::unfit, file};
        }
        ::close(fd);
    } else if (::ftruncate(fd, 0) != 0 ||
               ::pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
        die("the crash state");
    }
    const Identity now = identity(held);
    const Expected model = model_recover(file, journal, now.dev, now.ino);
    if (model.recovery != want.recovery || model.result != want.result) {
        fail("the model itself does not give what a crash must", file, journal, want, {});
    }
    check(held, file, journal, want, next);
    ::close(held);
}

void raw(std::string_view input) {
    if (input.empty()) {
        return;
    }
    const auto flags = static_cast<unsigned char>(input[0]);
    std::string_view rest = input.substr(1);
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    const std::string_view file = rest.substr(0, nul);
    std::string journal(rest.substr(std::min(nul + 1, rest.size())));
    const int fd = memory_file(file);
    const Identity id = identity(fd);
    if ((flags & 2) != 0 && journal.size() >= MAGIC.size() + 16) {
        journal.replace(MAGIC.size(), 16, le64(id.dev) + le64(id.ino));
    }
    if ((flags & 1) != 0 && journal.size() >= 4) {
        journal.replace(journal.size() - 4, 4,
                        le32(crc(std::string_view(journal).substr(0, journal.size() - 4))));
    }
    const Expected want = model_recover(file, journal, id.dev, id.ino);
    check(fd, file, journal, want, want.result);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        crash(data[0], input.substr(1));
    } else {
        raw(input.substr(1));
    }
    return 0;
}
