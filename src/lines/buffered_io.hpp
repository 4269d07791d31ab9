// The buffered reader and writer of a descriptor (or of memory) that the
// password file's lines are read and written through. What a line is, and
// the functions that read and write lines with them, are in line_rules.hpp.
//
// Calling sequence:
//   Reader in(fd, "passwd file /etc/pw");   // or Reader in(bytes) over memory
//   ... in.get(), or in.window() and in.consume(n), until the end ...
//   Writer out(tmp_fd, "temp file ...");    // or Writer out(string) to memory
//   out.leave_holes();                      // optional, on a descriptor only
//   ... out.write(), out.put(), out.copy(bytes, from) ...
//   out.flush();                            // the commit: what is still buffered goes out
//   tmp.copy_later(pw_fd, out.holes());     // the holes, where it left any (tempfile.hpp)
// Neither owns what it works on: the descriptor (it is not closed here), the
// bytes a Reader reads in place, the string a Writer appends to must outlive it.
//
// Failures: a read error throws a Failure "Could not read <what>: <error>"
// and leaves the Reader as it was (offset() unchanged). A write error (or an
// error while seeking past a hole or setting the file's size) throws a
// Failure "Could not write <what>: <error>"; the descriptor's file then holds
// an unknown part of the output, and the Writer and the file are to be
// dropped (a rewrite removes its temporary file). Over memory neither fails
// but for want of memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/page_buffer.hpp"

namespace quillet {

// Sees the bytes a Reader takes from its descriptor, each read's as it
// comes, in order, with their offset in the input: a caller's pass over the
// same bytes (a checksum) made in the one read. What it throws goes up out of
// the Reader's call. (A plain callable, not a class with virtual functions:
// the sanitizers' checks of a virtual call make system calls of their own.)
using ReadTap = std::function<void(std::string_view bytes, off_t at)>;

// Reads bytes through a large buffer. A read error throws a Failure that
// names `what` (for instance "passwd file /etc/pw").
class Reader {
public:
    Reader(int fd, std::string what);
    explicit Reader(std::string_view memory);

    // Shows every read from here on to `tap` (what it refers to must outlive
    // the Reader), or to none.
    void tap(ReadTap tap) { tap_ = std::move(tap); }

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
    PageBuffer buffer_;  // BULK_SIZE bytes
    const char* start_ = nullptr;  // the start of what the last fill gave
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    off_t base_ = 0;  // the offset of start_
    ReadTap tap_;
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
    PageBuffer buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    off_t flushed_ = 0;
    bool holes_allowed_ = false;
    std::vector<Hole> holes_;
    off_t position_ = 0;  // the descriptor's file offset, once there are holes
};

}  // namespace quillet
