// The floor of a batch run: reads a "user:password" list, makes one setting
// per user (crypt_gensalt_rn over random bytes that each thread draws with
// getrandom, 64 salts' worth a call), and has THREADS threads hash the
// passwords with crypt_r, each in one work area of its own. Nothing else: no password file, no checks, no output.
//
//   crypt_floor METHOD_PREFIX COST THREADS LIST
//
// METHOD_PREFIX is "" for des, else "$1$", "$6$", "$2b$", "$y$"...; COST 0
// is the library's default. Exits 1 with a message when anything fails.
#include <crypt.h>
#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "crypt_floor: %s\n", what);
    std::exit(1);
}

constexpr std::size_t RANDOM_BYTES = 16;
constexpr char ALPHABET[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string setting(const char* prefix, unsigned long cost, const char* bytes) {
    if (*prefix == '\0') {
        return {ALPHABET[bytes[0] & 63], ALPHABET[bytes[1] & 63]};
    }
    char out[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(prefix, cost, bytes, RANDOM_BYTES, out, sizeof out) == nullptr) {
        fail("crypt_gensalt_rn refused");
    }
    return out;
}

void draw(char* out, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n <= 0) {
            fail("getrandom failed");
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fail("usage: crypt_floor METHOD_PREFIX COST THREADS LIST");
    }
    const char* prefix = argv[1];
    const unsigned long cost = std::strtoul(argv[2], nullptr, 10);
    const unsigned threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    std::ifstream in(argv[4], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad() || threads == 0) {
        fail("cannot read the list, or no threads");
    }
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    std::vector<const char*> keys;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        text[end] = '\0';
        const std::size_t colon = text.find(':', at);
        if (colon < end) {
            keys.push_back(&text[colon + 1]);
        }
        at = end + 1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> bad{false};
    auto work = [&] {
        auto area = std::make_unique<crypt_data>();
        char random[64 * RANDOM_BYTES];
        std::size_t used = sizeof random;
        for (std::size_t i = next++; i < keys.size(); i = next++) {
            if (used == sizeof random) {
                draw(random, sizeof random);
                used = 0;
            }
            const std::string s = setting(prefix, cost, random + used);
            used += RANDOM_BYTES;
            if (crypt_r(keys[i], s.c_str(), area.get()) == nullptr) {
                bad = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    if (bad) {
        fail("crypt_r failed");
    }
    return 0;
}
