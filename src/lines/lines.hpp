// The password file's lines: a buffered reader and writer over a descriptor
// (or over memory), and the three line primitives.
//
// A line is its bytes up to and including the LF that ends it; the last line
// of the input may end without one. Its line end is that LF, with the CR right
// before it when there is one (CR LF); its text is what comes before the line
// end. Every other byte, CR, EOT, NUL and 0xFF included, is an ordinary byte
// of the text, and lines have no length limit. A line that is copied is
// written back byte for byte, its line end included.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The size of the line buffers of the base format: a line of the format holds
// at most LINE_LIMIT - 1 characters. Longer lines are read and carried whole.
inline constexpr std::size_t LINE_LIMIT = 256;

// A buffer of the reader or writer, aligned to a page: the kernel copies to
// and from such memory several times faster than to an odd address.
struct BufferDelete {
    void operator()(char* p) const;
};
using Buffer = std::unique_ptr<char[], BufferDelete>;

// Reads bytes through a large buffer. A read error throws a Failure that
// names `what` (for instance "passwd file /etc/pw").
class Reader {
public:
    Reader(int fd, std::string what);
    explicit Reader(std::string_view memory);

    // Next byte, or -1 at the end of the input.
    int get() {
        if (pos_ == end_ && !fill()) {
            return -1;
        }
        return static_cast<unsigned char>(*pos_++);
    }

    // The unread part of the buffer, refilled when it is empty; empty at the end.
    std::string_view window() {
        if (pos_ == end_) {
            fill();
        }
        return {pos_, static_cast<std::size_t>(end_ - pos_)};
    }
    void consume(std::size_t n) { pos_ += n; }

    // How many bytes were taken from the input so far (read by get() or
    // consumed).
    off_t offset() const { return base_ + (pos_ - start_); }

private:
    bool fill();

    int fd_ = -1;
    std::string what_;
    Buffer buffer_;
    const char* start_ = nullptr;  // the start of what the last fill gave
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    off_t base_ = 0;  // the offset of start_
};

// A part of a Writer's output left unwritten (a hole in the file): the
// `size` bytes at `at` are those of its input at `from` (see Writer::copy).
struct Hole {
    off_t at = 0;
    off_t from = 0;
    off_t size = 0;
    bool operator==(const Hole&) const = default;
};

// Writes bytes through a large buffer, onto a descriptor or appended to a
// string. A write error throws a Failure that names `what`.
class Writer {
public:
    Writer(int fd, std::string what);
    explicit Writer(std::string& memory);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() = default;  // unflushed bytes are dropped: flush() is the commit

    // Whole buffers go out in one write each, from page-aligned memory at
    // offsets that are multiples of the buffer size (until a hole, below):
    // writing a span straight from elsewhere, at other offsets, was found
    // slower.
    void write(std::string_view bytes);
    void put(char c) {
        if (used_ == capacity_) {
            drain();
        }
        buffer_[used_++] = c;
    }
    // The bytes that the output takes unchanged from its input at `from`:
    // written as write() does, unless holes are allowed (leave_holes, only
    // on a descriptor) and there are many of them (at least HOLE_SIZE):
    // then they are not written but left as a hole in the file (it is
    // written on past it, lseek), told in holes(), for the caller to copy
    // from the input where it needs them (TempFile::copy_later). Bytes that
    // continue a hole, in the output and in the input, join it whatever
    // their number, so that the holes are as many as the changes, not as
    // the reader's buffers.
    void copy(std::string_view bytes, off_t from);
    void leave_holes() { holes_allowed_ = fd_ >= 0; }
    // In the order of their offsets.
    const std::vector<Hole>& holes() const { return holes_; }
    static constexpr std::size_t HOLE_SIZE = std::size_t{64} * 1024;
    // Writes what is buffered; a descriptor's file then ends at offset(),
    // also after a hole.
    void flush();
    // The last bytes written so far, flushed or not: at most two (fewer when
    // fewer were written).
    std::string last_bytes() const;
    // How many bytes were written so far, flushed or not.
    off_t offset() const { return flushed_ + static_cast<off_t>(used_); }

private:
    void drain();                       // the buffer out
    void emit(std::string_view bytes);  // to the descriptor or string
    void keep_tail(std::string_view bytes);

    int fd_ = -1;
    std::string* memory_ = nullptr;
    char tail_[2] = {};  // the last bytes of what was flushed
    std::size_t tail_size_ = 0;
    std::string what_;
    Buffer buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    off_t flushed_ = 0;
    bool holes_allowed_ = false;
    std::vector<Hole> holes_;
    off_t position_ = 0;  // the descriptor's file offset, once there are holes
};

// Reads the next line into `s`, with its line end. Returns 1 when the end of
// the input was met during the call (then `s` holds the bytes after the last
// LF, if any), 0 otherwise.
int getline(std::string& s, Reader& f);

// The text of `line` (as getline gives it): without its line end.
std::string_view line_text(std::string_view line);

// The line end of `line`: "\r\n", "\n", or "" for a last line without one.
std::string_view line_end(std::string_view line);

// Moves the characters of `line` before the first `stop` into `word`, and
// leaves in `line` only what follows that `stop` (nothing when it has none).
void getword(std::string& word, std::string& line, char stop);

// Writes `l` and one LF.
void putline(Writer& f, std::string_view l);

// Writes the new line `entry` (which ends in LF) in the place of the line
// `old` (as getline gives it), with the line end of `old`: CR LF or LF (LF
// too when `old` has none, so that a new line always ends).
void put_replacing(Writer& out, std::string_view entry, std::string_view old);

// Writes the new line `entry` (which ends in LF) after what `out` holds, with
// the line end of the last line there (LF when there is none); a last line
// without a line end first gets a LF.
void put_appended(Writer& out, std::string_view entry);

// Copies the rest of the input byte for byte.
void copy_all(Reader& in, Writer& out);

// Where the output of a copy differs from its input, byte `at` of the one
// against byte `at` of the other: what a caller must write over the old
// content to make it the new one, found while the lines are copied (with the
// fields and meaning of a rewrite's change).
struct Difference {
    off_t old_size = 0;  // bytes read
    off_t new_size = 0;  // bytes written
    off_t offset = 0;    // the first byte that differs (min of the sizes when none does)
    off_t end = 0;       // same sizes: one past the last that differs (offset when
                         // none does); else new_size
    // The output equals the input.
    bool none() const { return old_size == new_size && offset == end; }
    bool operator==(const Difference&) const = default;
};

// Copies lines from a Reader to a Writer byte for byte, stopping at the lines
// a Match picks, and keeps the Difference of the output from the input as the
// caller replaces, removes or appends lines. The lines passed over are found
// in the reader's buffer and written from it in spans, not one by one
// (Writer::copy, with their offset in the input: a Writer that leaves holes
// leaves the large ones unwritten); only a line that runs past the end of
// the buffer is gathered into a string.
//
// A Match is a class with
//     std::size_t candidate(std::string_view w, std::size_t p);
//     bool operator()(std::string_view text);
// candidate() gives the start of the first line in w, at or after the line
// start p, that may be a match (npos when none of the lines that end in w
// is); operator() tells from a line's text (line_text) whether it is one. A
// candidate that is not a match costs only that test, so a Match may search
// the buffer for the bytes a match must hold (memmem) instead of looking at
// every line.
//
// The Difference is exact for one replaced or appended line and for removed
// lines (so for update_lines and delete_lines). With several replaced lines
// (update_many) it may cover more than the bytes that differ when lines
// change length and differ only in their first or last bytes (offset no later,
// end no earlier than the exact ones), which still makes the old content the
// new one.
//
// The offsets are those of Reader::offset() and Writer::offset(): the two
// must have taken and given the same bytes before (fresh ones, as a rewrite
// has).
class LineCopy {
public:
    LineCopy(Reader& in, Writer& out) : in_(in), out_(&out) {}
    // Only finds lines: what is passed over is not written.
    explicit LineCopy(Reader& in) : in_(in) {}

    // Copies lines up to the first one that `match` picks: that line is read
    // but not written, and left in `line` with its line end; true. False once
    // the input has ended (everything is copied).
    template <class Match>
    bool copy_until(Match& match, std::string& line);

    // Writes `entry` (a line ending in LF) in the place of the line `old` that
    // copy_until() left, as put_replacing does.
    void replace(std::string_view old, std::string_view entry);
    // Leaves out the line `old` that copy_until() left.
    void remove(std::string_view old);
    // Writes `entry` after everything (the input must have ended), as
    // put_appended does.
    void append(std::string_view entry);
    // Copies the rest of the input.
    void copy_rest();

    // The difference so far; once the input has ended, that of the whole copy.
    Difference difference() const;

private:
    void pass(std::string_view bytes, off_t from);
    void changed(std::string_view old, std::string_view now, off_t old_at, off_t now_at);
    void compare(std::string_view bytes, bool old_side);

    Reader& in_;
    Writer* out_ = nullptr;
    // The first difference: from first_ on, the bytes of one side that the
    // other has not reached yet (only one side has any).
    bool started_ = false;
    bool settled_ = false;
    off_t first_ = 0;
    std::string old_ahead_;
    std::string now_ahead_;
    off_t last_end_ = 0;  // no byte at or after it differs, for equal sizes
};

template <class Match>
bool LineCopy::copy_until(Match& match, std::string& line) {
    constexpr std::size_t npos = std::string_view::npos;
    for (;;) {
        const std::string_view w = in_.window();
        if (w.empty()) {
            return false;
        }
        // The candidates that end in the window are looked at there.
        std::size_t p = 0;
        for (;;) {
            const std::size_t c = match.candidate(w, p);
            if (c == npos) {
                const void* lf = ::memrchr(w.data() + p, '\n', w.size() - p);
                if (lf != nullptr) {
                    p = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
                }
                break;
            }
            const void* lf = std::memchr(w.data() + c, '\n', w.size() - c);
            if (lf == nullptr) {
                p = c;
                break;
            }
            const std::size_t e =
                static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
            const std::string_view whole = w.substr(c, e - c);
            if (match(line_text(whole))) {
                pass(w.substr(0, c), in_.offset());
                line.assign(whole);
                in_.consume(e);
                return true;
            }
            p = e;
        }
        pass(w.substr(0, p), in_.offset());
        in_.consume(p);
        // The line that goes on past the window.
        const bool end = getline(line, in_) == 1;
        if (line.empty()) {
            return false;
        }
        if (match(line_text(line))) {
            return true;
        }
        pass(line, in_.offset() - static_cast<off_t>(line.size()));
        if (end) {
            return false;
        }
    }
}

}  // namespace quillet
