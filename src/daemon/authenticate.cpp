/*
 * Decides a request in order of rising cost: a free slot, the decoded header, the index lookup,
 * the cache, and last a hash on the pool. Each step that settles the answer returns it at once; an
 * empty optional means that the queued job will deliver it through `finish`. The job carries the
 * slot and the index with it, because its password and stored hash are views into them.
 */
#include "daemon/authenticate.hpp"

#include <cstring>
#include <memory>
#include <utility>

#include "daemon/basic_auth.hpp"
#include "daemon/check_cache.hpp"
#include "daemon/counters.hpp"
#include "daemon/hash_pool.hpp"
#include "daemon/secret_slots.hpp"
#include "daemon/site.hpp"
#include "password/hash.hpp"

namespace quillet {

std::optional<Answer> Authenticator::check(const Site& site, const char* header, std::size_t count,
                                           const std::function<void()>& wait,
                                           std::function<void(Answer)> finish) {
    SecretSlots::Slot slot = slots_.take();
    if (!slot) {
        return Answer::busy;
    }
    const Decoded d = decode_authorization(header, count, slot.data());
    if (d.kind == AuthKind::malformed) {
        return Answer::malformed;
    }
    // matches() gets the password as a bare pointer without a length, so a NUL inside it would cut
    // it short: "abc\0x" would be checked as "abc".
    if (d.kind != AuthKind::credentials ||
        std::memchr(d.password.data(), '\0', d.password.size()) != nullptr) {
        return Answer::denied;
    }
    // Holding the shared_ptr keeps this index alive while `hash` points into it, even if the site
    // puts another in service.
    std::shared_ptr<const PasswdIndex> index = site.current();
    const std::optional<std::string_view> hash = index->find(d.user);
    // The test for empty comes first, since the others read the first character.
    if (!hash || hash->empty() || (*hash)[0] == '!' || (*hash)[0] == '*') {
        return Answer::denied;
    }
    Digest digest{};
    if (cache_ != nullptr) {
        digest = cache_->digest(d.user, d.password, *hash);
        if (cache_->hit(digest, Clock::now())) {
            count_up(counters_.cache_hits);
            return Answer::allowed;
        }
    }
    // A std::function is copied, a slot is not: the job shares it.
    auto held = std::make_shared<SecretSlots::Slot>(std::move(slot));
    // `password` still points into the buffer of the slot moved into `held`, so that buffer must
    // outlive the job's use of it; `stored` needs the captured index in the same way. The digest
    // is all zeros without a cache, and then it is not used.
    const bool queued = pool_.submit([this, held, index = std::move(index),
                                      stored = *hash, password = d.password.data(), digest,
                                      finish = std::move(finish)](CryptAreas& areas, std::size_t i) {
        count_up(counters_.hashes);
        const bool right = matches(password, stored.data(), stored.size(), areas, i);
        if (right && cache_ != nullptr) {
            cache_->add(digest, Clock::now());
        }
        finish(right ? Answer::allowed : Answer::denied);
    }, wait);
    if (!queued) {
        return Answer::busy;
    }
    return std::nullopt;
}

}  // namespace quillet
