/*
 * Moves bytes between descriptors or memory and page-aligned buffers, splits them into lines, and
 * tracks where a rewritten copy departs from its input. Readers hand out window() spans that
 * callers consume(). Writers collect bytes until drain() sends them on, and may leave large
 * unchanged spans as holes. LineCopy ties one of each together: each edit goes through changed()
 * and each untouched span through pass(), and both feed compare(), which advances the first
 * differing offset. Output reaches its target in full only after flush().
 */
#include "lines/lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/failure.hpp"

namespace quillet {
namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;
constexpr std::align_val_t BUFFER_ALIGNMENT{4096};

Buffer new_buffer() {
    return Buffer(static_cast<char*>(::operator new[](BUFFER_SIZE, BUFFER_ALIGNMENT)));
}

constexpr char LF = '\n';

}  // namespace

// Memory from the aligned new[] in new_buffer() must be released with the same alignment, which a
// plain delete[] would not pass.
void BufferDelete::operator()(char* p) const {
    ::operator delete[](p, BUFFER_ALIGNMENT);
}

Reader::Reader(int fd, std::string what) : fd_(fd), what_(std::move(what)), buffer_(new_buffer()) {
    // Three equal pointers mean an empty buffer, so the first get() or window() calls fill().
    start_ = pos_ = end_ = buffer_.get();
}

// fd_ stays -1, so fill() reports the end once this single window is used up. The bytes are not
// copied and must outlive the Reader.
Reader::Reader(std::string_view memory)
    : start_(memory.data()), pos_(memory.data()), end_(memory.data() + memory.size()) {}

// Called once the buffer is used up. A successful read overwrites it, so views taken from window()
// earlier no longer hold their bytes.
bool Reader::fill() {
    if (fd_ < 0) {
        return false;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get(), BUFFER_SIZE);
        if (n > 0) {
            // Must run before the pointers move, since it adds the length of the previous fill.
            // After a first fill of 262144 bytes, the second sets base_ to 262144. At the end of
            // input nothing moves, so offset() keeps the total.
            base_ += end_ - start_;
            start_ = pos_ = buffer_.get();
            end_ = pos_ + n;
            return true;
        }
        if (n == 0) {
            return false;
        }
        // A read interrupted by a signal is tried again; other errors end the copy.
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
        // A full buffer is drained only when another byte needs room, so it may stay full until
        // the next write or flush().
        if (used_ == capacity_) {
            drain();
        }
        std::size_t n = std::min(bytes.size(), capacity_ - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void Writer::drain() {
    // emit() takes flushed_ as the file offset of the first buffered byte, so flushed_ may advance
    // only after it returns.
    const std::string_view buffered(buffer_.get(), used_);
    keep_tail(buffered);
    emit(buffered);
    flushed_ += static_cast<off_t>(used_);
    used_ = 0;
}

void Writer::flush() {
    drain();
    // When the output ends in a hole, nothing was written past it and the file is still short.
    // ftruncate() extends it to the full length.
    if (!holes_.empty() && position_ < flushed_ && ::ftruncate(fd_, flushed_) != 0) {
        throw could_not("write " + what_, errno);
    }
}

void Writer::copy(std::string_view bytes, off_t from) {
    // Bytes right after a hole, from right after its source, go into it
    // whatever their number (the line that ran past the reader's buffer).
    const bool follows = !holes_.empty() && used_ == 0 &&
                         holes_.back().at + holes_.back().size == flushed_ &&
                         holes_.back().from + holes_.back().size == from;
    if (!holes_allowed_ || (bytes.size() < HOLE_SIZE && !follows)) {
        write(bytes);
        return;
    }
    // Buffered bytes come before the hole and must go out first; flushed_ is then the offset where
    // the hole starts.
    drain();
    // Bytes of a hole never pass through the buffer, yet last_bytes() must still see them.
    keep_tail(bytes);
    const auto size = static_cast<off_t>(bytes.size());
    // Tested again after drain(): if bytes were buffered, flushed_ has moved beyond the last hole,
    // and a new one begins.
    if (!holes_.empty() && holes_.back().at + holes_.back().size == flushed_ &&
        holes_.back().from + holes_.back().size == from) {
        holes_.back().size += size;
    } else {
        if (holes_.empty()) {
            position_ = flushed_;
        }
        holes_.push_back({flushed_, from, size});
    }
    flushed_ += size;
}

// The last two bytes of what goes out are kept for last_bytes().
void Writer::keep_tail(std::string_view bytes) {
    if (bytes.size() >= 2) {
        std::memcpy(tail_, bytes.data() + bytes.size() - 2, 2);
        tail_size_ = 2;
    } else if (bytes.size() == 1) {
        // A single byte shifts the tail: "ab" followed by "c" becomes "bc", while "a" followed by
        // "c" becomes "ac".
        if (tail_size_ == 2) {
            tail_[0] = tail_[1];
        }
        tail_[tail_size_ == 0 ? 0 : 1] = bytes[0];
        tail_size_ = tail_size_ == 0 ? 1 : 2;
    }
}

void Writer::emit(std::string_view bytes) {
    if (memory_ != nullptr) {
        memory_->append(bytes);
        return;
    }
    // The seek past a hole waits until there are bytes to put after it. It is absolute, so the
    // output must have begun at file offset 0.
    if (!holes_.empty() && !bytes.empty() && position_ != flushed_) {
        if (::lseek(fd_, flushed_, SEEK_SET) != flushed_) {
            throw could_not("write " + what_, errno);
        }
        position_ = flushed_;
    }
    std::size_t done = 0;
    // write() may take only part of the bytes, so the loop goes on from what was taken. A result
    // of 0 sets no errno and is reported as EIO instead of being retried forever.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw could_not("write " + what_, n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    position_ += static_cast<off_t>(done);
}

// Joins the flushed tail with up to two buffered bytes and keeps the last two. A flushed "x\r" and
// a buffered "\n" give "\r\n", so a line end split by a drain is still recognized.
std::string Writer::last_bytes() const {
    std::string last(tail_, tail_size_);
    const std::size_t n = std::min<std::size_t>(used_, 2);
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
        // The line goes on past this window: its part is saved before the next window() call can
        // overwrite the buffer. An unended last line is gathered here too, and the empty window
        // that follows returns 1.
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
    // The result is a view into `line`, valid only as long as its bytes are.
    return line.substr(line.size() - (line.ends_with("\r\n") ? 2 : 1));
}

std::string_view line_text(std::string_view line) {
    return line.substr(0, line.size() - line_end(line).size());
}

// With ':' as stop, "root:x:0" gives the word "root" and leaves "x:0". The two strings must be
// distinct objects.
void getword(std::string& word, std::string& line, char stop) {
    std::size_t at = line.find(stop);
    if (at == std::string::npos) {
        word.assign(line);
        line.clear();
        return;
    }
    word.assign(line, 0, at);
    line.erase(0, at + 1);
}

void putline(Writer& f, std::string_view l) {
    f.write(l);
    f.put('\n');
}

namespace {

// `entry` without its LF, then `end` (LF when `end` is empty).
std::string ended(std::string_view entry, std::string_view end) {
    if (entry.ends_with(LF)) {
        entry.remove_suffix(1);
    }
    std::string line(entry);
    line += end.empty() ? std::string_view("\n") : end;
    return line;
}

// The bytes put_replacing writes.
std::string replacing(std::string_view entry, std::string_view old) {
    return ended(entry, line_end(old));
}

// The bytes put_appended writes after `last` (Writer::last_bytes).
std::string appending(std::string_view entry, std::string_view last) {
    // After "ab" the entry "u:h\n" becomes "\nu:h\n"; after "\r\n" it becomes "u:h\r\n". Empty
    // output gets no leading LF.
    std::string bytes = !last.empty() && !last.ends_with(LF) ? "\n" : "";
    bytes += ended(entry, last == "\r\n" ? "\r\n" : "\n");
    return bytes;
}

}  // namespace

void put_replacing(Writer& out, std::string_view entry, std::string_view old) {
    out.write(replacing(entry, old));
}

void put_appended(Writer& out, std::string_view entry) {
    out.write(appending(entry, out.last_bytes()));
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

namespace quillet {
namespace {

// What may wait on one side to be compared: a first difference that lies
// further on is not looked for (the offset found so far still covers it).
constexpr std::size_t AHEAD_LIMIT = std::size_t{1} << 20;

// How many of the last n bytes of a and b are the same.
std::size_t same_at_end(std::string_view a, std::string_view b, std::size_t n) {
    // n must not exceed either length, as the indexes count back from both ends.
    std::size_t k = 0;
    while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) {
        ++k;
    }
    return k;
}

}  // namespace

void LineCopy::replace(std::string_view old, std::string_view entry) {
    const std::string now = replacing(entry, old);
    // copy_until() has already consumed `old`, so its start lies its own length behind the
    // reader's offset. The writer's offset is taken before writing for the same reason.
    const off_t old_at = in_.offset() - static_cast<off_t>(old.size());
    const off_t now_at = out_->offset();
    out_->write(now);
    changed(old, now, old_at, now_at);
}

void LineCopy::remove(std::string_view old) {
    changed(old, {}, in_.offset() - static_cast<off_t>(old.size()), out_->offset());
}

void LineCopy::append(std::string_view entry) {
    // Built before the write, because last_bytes() changes with it. A LF added to end the old last
    // line counts as part of the change.
    const std::string now = appending(entry, out_->last_bytes());
    const off_t now_at = out_->offset();
    out_->write(now);
    changed({}, now, in_.offset(), now_at);
}

void LineCopy::copy_rest() {
    for (;;) {
        std::string_view w = in_.window();
        if (w.empty()) {
            return;
        }
        // Must come before consume(), while in_.offset() is still the offset of the first byte of
        // w.
        pass(w, in_.offset());
        in_.consume(w.size());
    }
}

void LineCopy::pass(std::string_view bytes, off_t from) {
    if (out_ != nullptr) {
        out_->copy(bytes, from);
    }
    // Until the first change both streams are identical and need no comparing. Afterwards the same
    // bytes are added to each side, possibly at different offsets.
    if (started_ && !settled_) {
        compare(bytes, false);
        compare(bytes, true);
    }
}

// The input's bytes from first_ on and the output's are two streams that grow
// apart as lines are replaced, removed and appended; they are compared as
// they grow, and the side that is ahead keeps what the other has not reached.
void LineCopy::compare(std::string_view bytes, bool old_side) {
    if (settled_) {
        return;
    }
    std::string& mine = old_side ? old_ahead_ : now_ahead_;
    std::string& theirs = old_side ? now_ahead_ : old_ahead_;
    // Replacing "ab\n" by "abc\n" leaves "abc\n" waiting; the old bytes then match for 2, so
    // first_ grows by 2 and is settled.
    if (!theirs.empty()) {
        const std::size_t n = std::min(bytes.size(), theirs.size());
        const std::size_t k = static_cast<std::size_t>(
            std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                          theirs.begin())
                .first -
            bytes.begin());
        first_ += static_cast<off_t>(k);
        if (k < n) {
            settled_ = true;
            return;
        }
        // What matched is dropped. If bytes remain, the other side is now empty, so at most one
        // side ever holds waiting bytes.
        theirs.erase(0, n);
        bytes.remove_prefix(n);
    }
    if (mine.size() + bytes.size() > AHEAD_LIMIT) {
        settled_ = true;
        return;
    }
    mine.append(bytes);
}

// `old` (read at old_at) became `now` (written at now_at).
void LineCopy::changed(std::string_view old, std::string_view now, off_t old_at, off_t now_at) {
    // A replacement equal to the old line does not start the comparison.
    if (!started_ && old != now) {
        started_ = true;  // the copy was the same up to here: old_at == now_at
        first_ = now_at;
    }
    if (started_) {
        compare(now, false);
        compare(old, true);
    }
    // No byte after this change differs while the two stay in step; within
    // it, the bytes from the end that are the same do not either.
    const off_t now_end = now_at + static_cast<off_t>(now.size());
    off_t end = now_end;
    if (old_at == now_at && old.size() == now.size()) {
        // For "u:aXc\n" becoming "u:aYc\n" at offset 10, the last 2 bytes agree, so end is 10 + 6
        // - 2 = 14, one past the changed byte.
        end = now_at + static_cast<off_t>(old.size() - same_at_end(old, now, old.size()));
        if (old == now) {
            end = 0;
        }
    } else if (old_at + static_cast<off_t>(old.size()) == now_end) {
        // Here the change brings the two streams back into step at its end, so only its shared
        // last bytes can be left out.
        end = now_end - static_cast<off_t>(same_at_end(old, now, std::min(old.size(), now.size())));
    }
    last_end_ = std::max(last_end_, end);
}

Difference LineCopy::difference() const {
    Difference d;
    d.old_size = in_.offset();
    d.new_size = out_ != nullptr ? out_->offset() : d.old_size;
    const off_t common = std::min(d.old_size, d.new_size);
    // For a line of 2 bytes appended to 10, offset is 10 and end is 12.
    d.offset = started_ ? std::min(first_, common) : common;
    if (d.old_size != d.new_size) {
        // With different sizes, everything up to the new end counts as changed.
        d.end = d.new_size;
    } else if (d.offset == d.new_size) {
        // Edits can cancel out: removing the first line of "a\na\n" and appending "a\n" gives the
        // same bytes, so last_end_ is ignored.
        d.end = d.offset;
    } else {
        d.end = std::max(last_end_, d.offset + 1);
    }
    return d;
}

}  // namespace quillet
