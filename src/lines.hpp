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

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

private:
    bool fill();

    int fd_ = -1;
    std::string what_;
    Buffer buffer_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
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

    void write(std::string_view bytes);
    void put(char c) {
        if (used_ == capacity_) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void flush();
    // The last bytes written so far, flushed or not: at most two (fewer when
    // fewer were written).
    std::string last_bytes() const;

private:
    int fd_ = -1;
    std::string* memory_ = nullptr;
    char tail_[2] = {};  // the last bytes of what was flushed
    std::size_t tail_size_ = 0;
    std::string what_;
    Buffer buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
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

// Copies lines from `in` to `out`, byte for byte, up to the first line for
// whose text `stop` (which must be set) is true: that line is not written but
// left in `line`, with its line end, and the result is true. Returns false
// once the input has ended. Lines are found in the reader's buffer and written
// in spans, not one by one.
bool copy_lines(Reader& in, Writer& out, const std::function<bool(std::string_view)>& stop,
                std::string& line);

// Copies the rest of the input byte for byte.
void copy_all(Reader& in, Writer& out);

}  // namespace quillet
