// The password file's lines: a buffered reader and writer over a descriptor
// (or over memory), and the three line primitives.
//
// Reading: a line ends at LF or EOT, which belong to no line. A CR is dropped
// and the byte after it taken in its place without being looked at for CR
// again, so CR LF reads as LF and of two CRs one stays. Every other byte,
// NUL and 0xFF included, is an ordinary character; lines have no length limit.
// Writing: a line is its bytes and one LF.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillet {

// The size of the line buffers of the file format: a line of the format holds
// at most LINE_LIMIT - 1 characters. Longer lines are carried all the same.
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

private:
    int fd_ = -1;
    std::string* memory_ = nullptr;
    std::string what_;
    Buffer buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// Reads the next line into `s`, without its line end. Returns 1 when the end
// of the input was met during the call (then `s` holds the text after the last
// line end, if any), 0 otherwise.
int getline(std::string& s, Reader& f);

// Moves the characters of `line` before the first `stop` into `word`, and
// leaves in `line` only what follows that `stop` (nothing when it has none).
void getword(std::string& word, std::string& line, char stop);

// Writes `l` and one LF.
void putline(Writer& f, std::string_view l);

// Copies lines from `in` to `out` as getline and putline would, up to the
// first line for which `stop` (which must be set) is true: that line is not
// written but left in `line`, and the result is true. Returns false once the
// input has ended. Lines without CR or EOT are found in the reader's buffer
// and written in spans, not one by one.
bool copy_lines(Reader& in, Writer& out, const std::function<bool(std::string_view)>& stop,
                std::string& line);

// Copies the rest of the input, from the start of a line, as getline and
// putline would: the output is the same as copy_lines with a `stop` that is
// never true, but whole spans without CR or EOT are written without looking
// for line ends at all. `line` is scratch space.
void copy_all(Reader& in, Writer& out, std::string& line);

}  // namespace quillet
