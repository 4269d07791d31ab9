/*
 * Writes the counters and each site's figures into one string. The atomics are loaded one after
 * another, so while requests are being answered the numbers need not all belong to the same
 * instant.
 */
#include "daemon/counters.hpp"

#include "daemon/site.hpp"

namespace quillet {
namespace {

void line(std::string& out, const char* name, std::uint64_t value) {
    out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

std::string counters_text(const Counters& c, std::size_t cached, const std::vector<Site*>& sites) {
    std::string out;
    line(out, "requests", c.requests.load());
    line(out, "allowed", c.allowed.load());
    line(out, "denied", c.denied.load());
    line(out, "malformed", c.malformed.load());
    line(out, "busy", c.busy.load());
    line(out, "cache_hits", c.cache_hits.load());
    line(out, "hashes", c.hashes.load());
    line(out, "cached", cached);
    // A site without entries still gets both its lines, with the number 0 for entries.
    for (const Site* s : sites) {
        const std::string label = "{path=\"" + s->path() + "\"} ";
        out += "entries" + label + std::to_string(s->current()->size()) + "\n";
        out += "reloads" + label + std::to_string(s->reloads()) + "\n";
    }
    return out;
}

}  // namespace quillet
