/*
 * Moves a password file's lines through page-aligned buffers. A Reader shows its unread bytes as a
 * window and refills it once that is used up, so callers look, consume what they took and ask
 * again; an empty window means the end. A Writer gathers bytes until its buffer is full or flush()
 * is called, and remembers the last two so that an appended line can follow the line end before
 * it. After the last write the caller must call flush() itself.
 */
#include "lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "failure.hpp"

namespace quillet {
namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;
constexpr std::align_val_t BUFFER_ALIGNMENT{4096};

Buffer new_buffer() {
    return Buffer(static_cast<char*>(::operator new[](BUFFER_SIZE, BUFFER_ALIGNMENT)));
}

constexpr char LF = '\n';

}  // namespace

// The memory came from the aligned operator new[], so it has to go back through the delete that is
// given the same alignment.
void BufferDelete::operator()(char* p) const {
    ::operator delete[](p, BUFFER_ALIGNMENT);
}

Reader::Reader(int fd, std::string what) : fd_(fd), what_(std::move(what)), buffer_(new_buffer()) {
    // Equal pointers mean nothing is unread, so the first get() or window() goes to fill().
    pos_ = end_ = buffer_.get();
}

Reader::Reader(std::string_view memory)
    : pos_(memory.data()), end_(memory.data() + memory.size()) {}

bool Reader::fill() {
    // A reader over memory keeps fd_ at -1: its one window is the whole input, so there is nothing
    // to refill from.
    if (fd_ < 0) {
        return false;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get(), BUFFER_SIZE);
        if (n > 0) {
            pos_ = buffer_.get();
            end_ = pos_ + n;
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw could_not("read " + what_, errno);
        }
    }
}

Writer::Writer(int fd, std::string what)
    : fd_(fd), what_(std::move(what)), buffer_(new_buffer()), capacity_(BUFFER_SIZE) {}

Writer::Writer(std::string& memory)
    : memory_(&memory), buffer_(new_buffer()), capacity_(BUFFER_SIZE) {}

void Writer::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == capacity_) {
            flush();
        }
        std::size_t n = std::min(bytes.size(), capacity_ - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void Writer::flush() {
    // The last two bytes of what goes out are kept for last_bytes().
    std::string tail = last_bytes();
    // last_bytes() counts the buffered bytes too, so the tail is taken while used_ still stands.
    std::memcpy(tail_, tail.data(), tail.size());
    tail_size_ = tail.size();
    if (memory_ != nullptr) {
        memory_->append(buffer_.get(), used_);
        used_ = 0;
        return;
    }
    std::size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno and could repeat forever, so it is reported as EIO.
        if (n <= 0) {
            throw could_not("write " + what_, n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

std::string Writer::last_bytes() const {
    std::string last(tail_, tail_size_);
    const std::size_t n = std::min<std::size_t>(used_, 2);
    // With "a\r" flushed and "\n" still buffered, this joins "a\r\n" and returns "\r\n", so a line
    // end split by a flush is seen whole.
    last.append(buffer_.get() + used_ - n, n);
    return last.substr(last.size() - std::min<std::size_t>(last.size(), 2));
}

int getline(std::string& s, Reader& f) {
    s.clear();
    for (;;) {
        std::string_view w = f.window();
        if (w.empty()) {
            return 1;
        }
        const void* lf = std::memchr(w.data(), LF, w.size());
        if (lf == nullptr) {
            s.append(w);
            f.consume(w.size());
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
        s.append(w.data(), n);
        f.consume(n);
        return 0;
    }
}

std::string_view line_end(std::string_view line) {
    if (!line.ends_with(LF)) {
        return {};
    }
    return line.substr(line.size() - (line.ends_with("\r\n") ? 2 : 1));
}

std::string_view line_text(std::string_view line) {
    return line.substr(0, line.size() - line_end(line).size());
}

void getword(std::string& word, std::string& line, char stop) {
    std::size_t at = line.find(stop);
    if (at == std::string::npos) {
        word.assign(line);
        line.clear();
        return;
    }
    // For "bob:x:1" and ':' the word is "bob" and the line becomes "x:1"; the word is copied first
    // because erase destroys it.
    word.assign(line, 0, at);
    line.erase(0, at + 1);
}

void putline(Writer& f, std::string_view l) {
    f.write(l);
    f.put('\n');
}

namespace {

// Writes `entry` without its LF, then `end` (LF when `end` is empty).
void put_ended(Writer& out, std::string_view entry, std::string_view end) {
    if (entry.ends_with(LF)) {
        entry.remove_suffix(1);
    }
    out.write(entry);
    out.write(end.empty() ? std::string_view("\n") : end);
}

}  // namespace

void put_replacing(Writer& out, std::string_view entry, std::string_view old) {
    put_ended(out, entry, line_end(old));
}

void put_appended(Writer& out, std::string_view entry) {
    // Read once, before a LF may be added below: an unfinished last line thus gives the entry a
    // plain LF, and CR LF is chosen only when both bytes are there.
    const std::string last = out.last_bytes();
    if (!last.empty() && !last.ends_with(LF)) {
        out.put(LF);
    }
    put_ended(out, entry, last == "\r\n" ? "\r\n" : "\n");
}

bool copy_lines(Reader& in, Writer& out, const std::function<bool(std::string_view)>& stop,
                std::string& line) {
    for (;;) {
        std::string_view w = in.window();
        if (w.empty()) {
            return false;
        }
        // The lines that end in the window are looked at and copied from it.
        std::size_t p = 0;
        // p is the start of the line being looked at; the lines before it did not stop the copy
        // and wait to be written in one span. For the window "a\nb\nc" p goes 0, 2, 4, and "c" is
        // left for getline.
        for (;;) {
            const void* lf = std::memchr(w.data() + p, LF, w.size() - p);
            if (lf == nullptr) {
                break;
            }
            const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data());
            const std::string_view whole = w.substr(p, q + 1 - p);
            if (stop(line_text(whole))) {
                out.write(w.substr(0, p));
                line.assign(whole);
                in.consume(q + 1);
                return true;
            }
            p = q + 1;
        }
        out.write(w.substr(0, p));
        // Consumed before getline, which reads from the same window and would otherwise give these
        // lines again.
        in.consume(p);
        // The next line goes on past the window.
        const bool end = getline(line, in) == 1;
        // Only the end of the input gives an empty line here, since a blank line still holds its
        // LF.
        if (line.empty()) {
            return false;
        }
        if (stop(line_text(line))) {
            return true;
        }
        out.write(line);
        if (end) {
            return false;
        }
    }
}

void copy_all(Reader& in, Writer& out) {
    for (;;) {
        std::string_view w = in.window();
        if (w.empty()) {
            return;
        }
        out.write(w);
        in.consume(w.size());
    }
}

}  // namespace quillet
