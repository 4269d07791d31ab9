/*
 * Turns the words of the command line into a DaemonOptions, throwing at the first word that does
 * not fit. One pass sorts the words: the bare flags set a field directly, --NAME=VALUE words go
 * through a table of setters that check and store the value, and words beginning with '/' become
 * sites. An option given twice keeps its last value, while sites add up and may not repeat a path.
 */
#include "daemon/daemon_options.hpp"

#include <charconv>
#include <functional>
#include <map>
#include <string_view>

#include "base/failure.hpp"
#include "base/printable.hpp"

namespace quillet {
namespace {

// The whole text has to be a decimal number from low to high. from_chars skips no blanks and takes
// no sign for an unsigned type; an empty text or one too large for the type comes back as an error
// instead of a wrapped value. For "300s" it stops at the s, so end is short of the text's end and
// the value is refused.
unsigned long number(const std::string& option, const std::string& text, unsigned long low,
                     unsigned long high) {
    unsigned long v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) {
        throw Failure("Invalid value " + printable(text) + " for --" + option + ": use " +
                      std::to_string(low) + " to " + std::to_string(high) + ".");
    }
    return v;
}

void check_realm(const std::string& realm) {
    for (const char c : realm) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as below 0x20 and a realm in UTF-8 would be refused.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw Failure("Invalid value for --realm: it must not hold '\"', '\\' or control "
                          "characters.");
        }
    }
}

void add_site(DaemonOptions& o, const std::string& word) {
    // The first '=' divides the word, so the file's name may hold more of them: "/a=b=c" is path
    // "/a" and file "b=c".
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || equals < 1 || equals + 1 == word.size()) {
        throw Failure("Invalid site " + printable(word) + ": give PATH=FILE, the PATH beginning with '/'.");
    }
    std::string path = word.substr(0, equals);
    if (path == "/metrics") {
        throw Failure("Invalid site " + printable(word) + ": /metrics is the path of the counters.");
    }
    for (const auto& [p, f] : o.sites) {
        if (p == path) {
            throw Failure("Site " + printable(path) + " is given twice.");
        }
    }
    o.sites.emplace_back(std::move(path), word.substr(equals + 1));
}

using Setter = std::function<void(DaemonOptions&, const std::string&)>;

const std::map<std::string, Setter>& setters() {
    // Built at the first call and kept until the program ends, so the iterators the parser takes
    // from it stay valid.
    static const std::map<std::string, Setter> all{
        {"listen", [](DaemonOptions& o, const std::string& v) { o.listen = v; }},
        {"realm",
         [](DaemonOptions& o, const std::string& v) {
             check_realm(v);
             o.realm = v;
         }},
        {"cache-ttl",
         [](DaemonOptions& o, const std::string& v) {
             o.cache_ttl = std::chrono::seconds(number("cache-ttl", v, 1, 86400));
         }},
        {"cache-size",
         [](DaemonOptions& o, const std::string& v) {
             o.cache_size = number("cache-size", v, 1, 16777216);
         }},
        {"threads",
         [](DaemonOptions& o, const std::string& v) {
             o.threads = static_cast<unsigned>(number("threads", v, 1, 1024));
         }},
        {"queue",
         [](DaemonOptions& o, const std::string& v) { o.queue = number("queue", v, 1, 65536); }},
        {"user", [](DaemonOptions& o, const std::string& v) { o.user = v; }},
    };
    return all;
}

}  // namespace

DaemonOptions parse_daemon_options(const std::vector<std::string>& args) {
    DaemonOptions o;
    bool options = true;
    for (const std::string& word : args) {
        // After "--" no word is an option any more: a later "--help" falls through to the last
        // branch and is refused as a site.
        if (options && word == "--") {
            options = false;
        } else if (options && word == "--help") {
            o.help = true;
        } else if (options && word == "--version") {
            o.version = true;
        } else if (options && word == "--no-cache") {
            o.cache = false;
        } else if (options && word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            // For "--listen=/s" equals is 8 and the name is the 6 characters from 2. Without an
            // '=' equals is npos, and the count is still so large that substr gives the rest of
            // the word.
            const auto setter = setters().find(word.substr(2, equals - 2));
            // This must come before the value is cut out: with equals at npos, equals + 1 would
            // wrap to 0 and the setter would get the whole word as its value.
            if (equals == std::string::npos || setter == setters().end()) {
                throw Failure("Unknown option " + printable(word) + ": see quilletd --help.");
            }
            setter->second(o, word.substr(equals + 1));
        } else if (word.starts_with("/")) {
            add_site(o, word);
        } else {
            throw Failure("Invalid site " + printable(word) + ": give PATH=FILE, the PATH beginning with '/'.");
        }
    }
    // Checked after all the words, so --help and --version need no site, though a bad word beside
    // them still throws.
    if (o.sites.empty() && !o.help && !o.version) {
        throw Failure("No site given: name at least one PATH=FILE (see quilletd --help).");
    }
    return o;
}

std::string daemon_usage() {
    // Ties the path written out in the text below to the constant: changing DEFAULT_SOCKET alone
    // stops the build. The other defaults in the text have to be kept in step by hand.
    static_assert(std::string_view(DEFAULT_SOCKET) == "/run/quilletd/quilletd.sock");
    return "Usage: quilletd [OPTION...] PATH=FILE...\n"
           "Answers web servers' auth_request for each PATH from the password file FILE.\n"
           "  --listen=ADDR        Unix socket path or loopback IP:PORT\n"
           "                       (default /run/quilletd/quilletd.sock)\n"
           "  --realm=TEXT         realm of WWW-Authenticate (default quilletd)\n"
           "  --cache-ttl=SECONDS  how long a right password stays cached (default 300)\n"
           "  --cache-size=N       right passwords cached at most (default 65536)\n"
           "  --no-cache           hash every password\n"
           "  --threads=N          hashing threads (default: processors and memory)\n"
           "  --queue=N            checks waiting for a thread at most (default 64 a thread)\n"
           "  --user=NAME          run as NAME once the socket is open\n"
           "  --help, --version\n";
}

}  // namespace quillet
