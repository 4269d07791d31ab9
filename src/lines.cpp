#include "lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure.hpp"

namespace quillet {
namespace {

constexpr std::size_t BUFFER_SIZE = 256 * 1024;

constexpr char LF = '\n';
constexpr char CR = '\r';
constexpr char EOT = '\x04';

bool special(char c) { return c == LF || c == CR || c == EOT; }

}  // namespace

Reader::Reader(int fd, std::string what)
    : fd_(fd), what_(std::move(what)), buffer_(new char[BUFFER_SIZE]) {
    pos_ = end_ = buffer_.get();
}

Reader::Reader(std::string_view memory) : pos_(memory.data()), end_(memory.data() + memory.size()) {}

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
            throw Failure("Could not read " + what_ + ": " + error_text(errno));
        }
    }
}

Writer::Writer(int fd, std::string what)
    : fd_(fd), what_(std::move(what)), buffer_(new char[BUFFER_SIZE]), capacity_(BUFFER_SIZE) {}

Writer::Writer(std::string& memory)
    : memory_(&memory), buffer_(new char[BUFFER_SIZE]), capacity_(BUFFER_SIZE) {}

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
            throw Failure("Could not write " + what_ + ": " + error_text(n < 0 ? errno : EIO));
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
        std::size_t i = 0;
        while (i < w.size() && !special(w[i])) {
            ++i;
        }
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

}  // namespace quillet
