/*
 * Turns a change to a file into a journal that can be checked after a crash. The journal is a
 * header, the new bytes, the old bytes they replace, and a CRC-32C over all before it. record_of
 * must run while the file still holds its old content, and write_record then stores the result. On
 * recovery read_record accepts only a complete and consistent journal, and fits compares its
 * record and bytes with the file as it now stands.
 */
#include "file/journal_record.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/page_buffer.hpp"
#include "base/printable.hpp"
#include "file/crc32c.hpp"
#include "file/journal.hpp"

namespace quillet::journal {
namespace {

constexpr std::string_view MAGIC = "quillet-journal2";
constexpr std::size_t CHUNK = BULK_SIZE;
constexpr std::size_t FIELDS = 9;

// Ties the layout to the offsets used below: 16 bytes of magic and 9 fields of 8 make 88.
static_assert(MAGIC.size() + FIELDS * 8 == HEADER_SIZE);

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 and six zeros.
void put_u64(char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

std::uint64_t get_u64(const char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        // Without the cast to unsigned char a byte of 0x80 or more could be sign-extended and
        // spoil the higher bits.
        v = (v << 8) | static_cast<unsigned char>(at[i]);
    }
    return v;
}

using Header = std::array<char, HEADER_SIZE>;

Header header_of(const Record& r) {
    Header h{};
    std::memcpy(h.data(), MAGIC.data(), MAGIC.size());
    const Difference& c = r.change;
    // This order is the format: read_record picks the fields by index, v[0] to v[8], so both must
    // change together.
    const std::array<std::uint64_t, FIELDS> v{r.dev,
                                              r.ino,
                                              static_cast<std::uint64_t>(c.old_size),
                                              static_cast<std::uint64_t>(c.new_size),
                                              static_cast<std::uint64_t>(c.offset),
                                              static_cast<std::uint64_t>(c.end),
                                              static_cast<std::uint64_t>(r.old_end),
                                              r.prefix,
                                              r.suffix};
    for (std::size_t i = 0; i < FIELDS; ++i) {
        put_u64(h.data() + MAGIC.size() + 8 * i, v[i]);
    }
    return h;
}

std::array<char, CHECKSUM_SIZE> checksum_bytes(std::uint32_t crc) {
    std::array<char, CHECKSUM_SIZE> b{};
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    return b;
}

// The CRC-32C of the bytes [from, to) of `c`, on top of `crc`.
std::uint32_t crc_of(const Content& c, off_t from, off_t to, std::uint32_t crc = 0) {
    const PageBuffer chunk = page_buffer_for(to - from);
    // An empty range returns `crc` as it came, and the pieces chain to the same sum as one pass
    // would give.
    while (from < to) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, to - from));
        c.read(chunk.get(), n, from);
        crc = crc32c(crc, {chunk.get(), n});
        from += static_cast<off_t>(n);
    }
    return crc;
}

// Copies [from, to) of `c` to `fd` (named `what`) at `at`, adding it to
// `crc`.
void copy_out(int fd, const Content& c, off_t from, off_t to, off_t& at, std::uint32_t& crc,
              const std::string& what) {
    // Both `at` and `crc` carry over to the caller, so successive calls lay their ranges end to
    // end under one running checksum.
    const PageBuffer chunk = page_buffer_for(to - from);
    while (from < to) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, to - from));
        c.read(chunk.get(), n, from);
        crc = crc32c(crc, {chunk.get(), n});
        write_all_at(fd, {chunk.get(), n}, at, what);
        from += static_cast<off_t>(n);
        at += static_cast<off_t>(n);
    }
}

// Whether every byte of the file from the offset on is one that writing the
// change can leave there: the new one, the old one, or past the old size a
// zero not yet written.
bool bytes_fit(const Record& r, const Content& file, off_t size, int journal,
               const std::string& path) {
    const Difference& c = r.change;
    const Content fresh(journal, "journal " + printable(path), HEADER_SIZE + r.body());
    // For old size 100, new size 120, offset 90 and a file now 110 long, the bytes 90 to 109 are
    // checked. Byte 95 may be new or old, byte 105 new or zero. Each byte is judged alone, so any
    // mix of written and unwritten parts passes.
    const off_t last = std::min(size, std::max(c.end, r.old_end));  // the suffix is checked apart
    const PageBuffer now = page_buffer_for(last - c.offset);
    const PageBuffer neu = page_buffer_for(last - c.offset);
    const PageBuffer old = page_buffer_for(last - c.offset);
    for (off_t at = c.offset; at < last;) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, last - at));
        file.read(now.get(), n, at);
        // How much of this chunk the new and the old range still cover; the clamp gives 0 once
        // `at` is past a range's end. The buffers hold nothing valid beyond these counts, hence
        // the index tests in the loop below.
        const off_t in_new = std::clamp<off_t>(c.end - at, 0, static_cast<off_t>(n));
        const off_t in_old = std::clamp<off_t>(r.old_end - at, 0, static_cast<off_t>(n));
        if (in_new > 0) {
            fresh.read(neu.get(), static_cast<std::size_t>(in_new), HEADER_SIZE + at - c.offset);
        }
        // The old bytes lie in the journal behind all c.count() new ones.
        if (in_old > 0) {
            fresh.read(old.get(), static_cast<std::size_t>(in_old),
                       HEADER_SIZE + c.count() + at - c.offset);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const off_t pos = at + static_cast<off_t>(i);
            const bool is_new = static_cast<off_t>(i) < in_new && now[i] == neu[i];
            const bool is_old = static_cast<off_t>(i) < in_old && now[i] == old[i];
            const bool unwritten = pos >= c.old_size && now[i] == '\0';
            if (!is_new && !is_old && !unwritten) {
                return false;
            }
        }
        at += static_cast<off_t>(n);
    }
    return true;
}

}  // namespace

// The checksum goes last and covers the header and both ranges, so a journal cut short or only
// partly on disk fails read_record's comparison. Returning means that fsync has succeeded, which a
// caller needs before it touches the file itself.
void write_record(int fd, const Record& r, const Content& next, const Content& old,
                  const std::string& what) {
    const Header header = header_of(r);
    std::uint32_t crc = crc32c(0, {header.data(), header.size()});
    off_t at = HEADER_SIZE;
    write_all_at(fd, {header.data(), header.size()}, 0, what);
    copy_out(fd, next, r.change.offset, r.change.end, at, crc, what);
    copy_out(fd, old, r.change.offset, r.old_end, at, crc, what);
    const auto sum = checksum_bytes(crc);
    write_all_at(fd, {sum.data(), sum.size()}, at, what);
    if (::fsync(fd) != 0) {
        throw could_not("write " + what, errno);
    }
}

std::optional<Record> read_record(int fd, off_t size, const std::string& path) {
    // Also keeps the body size computed below from going negative.
    if (size < HEADER_SIZE + CHECKSUM_SIZE) {
        return std::nullopt;
    }
    Header h{};
    read_all_at(fd, h.data(), h.size(), 0, "journal " + printable(path));
    if (std::string_view(h.data(), MAGIC.size()) != MAGIC) {
        return std::nullopt;
    }
    std::array<std::uint64_t, FIELDS> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = get_u64(h.data() + MAGIC.size() + 8 * i);
    }
    // A quarter of the off_t range leaves room for adding sizes and offsets without overflow.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() / 4);
    const std::uint64_t body = static_cast<std::uint64_t>(size - HEADER_SIZE - CHECKSUM_SIZE);
    // old size, new size, offset, end, old end; and only the numbers that
    // record_of() writes: the same length ends the old bytes where the new
    // ones end, another length writes to the end, keeps all the old bytes and
    // no suffix checksum
    const bool same = v[2] == v[3];
    // The order matters: the comparisons before the subtractions ensure that none of these
    // unsigned differences wraps. With old size 100, new size 120, offset 90, end 120 and old end
    // 100, the body must be 30 + 10 = 40 bytes.
    if (v[2] > max || v[3] > max || v[4] > v[5] || v[5] > v[3] || v[4] > v[6] || v[6] > v[2] ||
        v[5] - v[4] + v[6] - v[4] != body || v[7] > 0xFFFFFFFFU || v[8] > 0xFFFFFFFFU ||
        (same ? v[6] != v[5] : v[5] != v[3] || v[6] != v[2] || v[8] != 0)) {
        return std::nullopt;
    }
    const Content whole(fd, "journal " + printable(path), size);
    std::array<char, CHECKSUM_SIZE> sum{};
    whole.read(sum.data(), sum.size(), size - CHECKSUM_SIZE);
    // Sums everything before the stored checksum, the same span that write_record fed into it.
    if (sum != checksum_bytes(crc_of(whole, 0, size - CHECKSUM_SIZE))) {
        return std::nullopt;
    }
    Record r;
    r.dev = v[0];
    r.ino = v[1];
    r.change.old_size = static_cast<off_t>(v[2]);
    r.change.new_size = static_cast<off_t>(v[3]);
    r.change.offset = static_cast<off_t>(v[4]);
    r.change.end = static_cast<off_t>(v[5]);
    r.old_end = static_cast<off_t>(v[6]);
    r.prefix = static_cast<std::uint32_t>(v[7]);
    r.suffix = static_cast<std::uint32_t>(v[8]);
    return r;
}

bool fits(const Record& r, int fd, const struct stat& fs, int journal, const std::string& what,
          const std::string& path) {
    const Difference& c = r.change;
    // A write broken off while growing from 100 to 120 bytes can leave any size from 100 to 120; a
    // size outside that range is not this change's doing. These tests need no file reads, so they
    // come first.
    if (r.dev != static_cast<std::uint64_t>(fs.st_dev) ||
        r.ino != static_cast<std::uint64_t>(fs.st_ino) ||
        fs.st_size < std::min(c.old_size, c.new_size) ||
        fs.st_size > std::max(c.old_size, c.new_size)) {
        return false;
    }
    const Content file(fd, what, fs.st_size);
    // The change never writes before its offset, so these bytes must match exactly. The offset is
    // at most either size, so the range lies within the file.
    if (crc_of(file, 0, c.offset) != r.prefix) {
        return false;
    }
    // Only a change of equal length has a suffix; the size test above has then already fixed the
    // file at old_size.
    if (c.old_size == c.new_size && crc_of(file, c.end, c.old_size) != r.suffix) {
        return false;
    }
    return bytes_fit(r, file, fs.st_size, journal, path);
}

Record record_of(const Difference& change, int file, const std::string& what, const ReadSums* sums) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        throw could_not("read " + what, errno);
    }
    Record r;
    r.dev = static_cast<std::uint64_t>(st.st_dev);
    r.ino = static_cast<std::uint64_t>(st.st_ino);
    r.change = change;
    const bool same_length = change.old_size == change.new_size;
    // With both sizes 100 and a change of 40 to 50, the old bytes end at 50 and the suffix is 50
    // to 100. When the length differs, the old bytes run to the old end and the suffix is 0.
    // read_record refuses other combinations, so such a change must come with its end at new_size.
    r.old_end = same_length ? change.end : change.old_size;
    const Content old(file, what, change.old_size);
    // The sums gathered earlier serve only if they cover the whole old content; otherwise both
    // ranges are read from the file.
    const bool read = sums != nullptr && sums->covers(change.old_size);
    const auto sum = [&](off_t from, off_t to) {
        return read ? sums->crc_of(old, from, to) : crc_of(old, from, to);
    };
    r.prefix = sum(0, change.offset);
    r.suffix = same_length ? sum(change.end, change.old_size) : 0;
    return r;
}

}  // namespace quillet::journal
