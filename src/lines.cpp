#include "lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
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
constexpr char CR = '\r';
constexpr char EOT = '\x04';

bool special(char c) {
    return c == LF || c == CR || c == EOT;
}

// The index of the first LF, CR or EOT in `w`, or its size when it has none.
// Looks at eight bytes at a time: a byte equal to c makes a zero byte in
// x ^ (c * ONES), and (v - ONES) & ~v & HIGHS sets the top bit of the lowest
// zero byte of v (bits above it may be set too, which the lowest-bit search
// ignores).
std::size_t special_at(std::string_view w) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    auto zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= w.size(); i += 8) {
            std::uint64_t x;
            std::memcpy(&x, w.data() + i, 8);
            std::uint64_t hit =
                zero(x ^ (ONES * LF)) | zero(x ^ (ONES * CR)) | zero(x ^ (ONES * EOT));
            if (hit != 0) {
                return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
            }
        }
    }
    while (i < w.size() && !special(w[i])) {
        ++i;
    }
    return i;
}

// The index of the first CR or EOT in `w`, or its size when it has none. It
// looks in blocks that grow, so that the cost follows the distance to the
// first one rather than the size of `w`.
std::size_t cr_or_eot_at(std::string_view w) {
    std::size_t at = 0;
    std::size_t block = 64;
    while (at < w.size()) {
        std::size_t n = std::min(block, w.size() - at);
        const char* b = w.data() + at;
        const void* cr = std::memchr(b, CR, n);
        const void* eot = std::memchr(b, EOT, n);
        if (cr != nullptr || eot != nullptr) {
            const char* first = static_cast<const char*>(cr == nullptr    ? eot
                                                         : eot == nullptr ? cr
                                                                          : std::min(cr, eot));
            return static_cast<std::size_t>(first - w.data());
        }
        at += n;
        block = std::min(block * 2, std::size_t{64} * 1024);
    }
    return w.size();
}

}  // namespace

void BufferDelete::operator()(char* p) const {
    ::operator delete[](p, BUFFER_ALIGNMENT);
}

Reader::Reader(int fd, std::string what) : fd_(fd), what_(std::move(what)), buffer_(new_buffer()) {
    pos_ = end_ = buffer_.get();
}

Reader::Reader(std::string_view memory)
    : pos_(memory.data()), end_(memory.data() + memory.size()) {}

bool Reader::fill() {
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
        if (n <= 0) {
            throw could_not("write " + what_, n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

int getline(std::string& s, Reader& f) {
    s.clear();
    for (;;) {
        std::string_view w = f.window();
        if (w.empty()) {
            return 1;
        }
        std::size_t i = special_at(w);
        s.append(w.data(), i);
        if (i == w.size()) {
            f.consume(i);
            continue;
        }
        char c = w[i];
        f.consume(i + 1);
        if (c == CR) {
            // The byte after a CR takes its place and is not looked at for CR.
            int next = f.get();
            if (next < 0) {
                return 1;
            }
            c = static_cast<char>(next);
            if (c != LF && c != EOT) {
                s.push_back(c);
                continue;
            }
        }
        return 0;
    }
}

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

bool copy_lines(Reader& in, Writer& out, const std::function<bool(std::string_view)>& stop,
                std::string& line) {
    for (;;) {
        std::string_view w = in.window();
        if (w.empty()) {
            return false;
        }
        // The lines that end in the window before its first CR or EOT are
        // copied from it as they are.
        const std::size_t clean = cr_or_eot_at(w);
        std::size_t p = 0;
        for (;;) {
            const void* lf = std::memchr(w.data() + p, LF, clean - p);
            if (lf == nullptr) {
                break;
            }
            const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data());
            if (stop(w.substr(p, q - p))) {
                out.write(w.substr(0, p));
                line.assign(w.substr(p, q - p));
                in.consume(q + 1);
                return true;
            }
            p = q + 1;
        }
        out.write(w.substr(0, p));
        in.consume(p);
        // The next line goes on past the window or holds a CR or EOT.
        bool end = getline(line, in) == 1;
        if (end && line.empty()) {
            return false;
        }
        if (stop(line)) {
            return true;
        }
        putline(out, line);
        if (end) {
            return false;
        }
    }
}

// The spans before a CR or EOT are written as they are, and the line holding
// one is finished by getline.
void copy_all(Reader& in, Writer& out, std::string& line) {
    bool at_line_start = true;
    for (;;) {
        std::string_view w = in.window();
        if (w.empty()) {
            break;
        }
        std::size_t clean = cr_or_eot_at(w);
        if (clean > 0) {
            out.write(w.substr(0, clean));
            at_line_start = w[clean - 1] == LF;
            in.consume(clean);
        }
        if (clean == w.size()) {
            continue;
        }
        bool end = getline(line, in) == 1;
        if (end && line.empty() && at_line_start) {
            return;
        }
        putline(out, line);
        at_line_start = true;
        if (end) {
            return;
        }
    }
    if (!at_line_start) {
        out.put(LF);
    }
}

}  // namespace quillet
