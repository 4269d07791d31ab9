/*
 * Owns a block of crypt_data areas and runs crypt_rn in the one picked by index, which is not
 * range-checked, so callers must keep it below the count.
 */
#include "password/crypt_area.hpp"

#include <crypt.h>
#include <string.h>

#include "base/secrets.hpp"

namespace quillet {

CryptAreas::CryptAreas(std::size_t count)
    : areas_(std::make_unique<crypt_data[]>(count)), count_(count) {
    lock_in_memory(areas_.get(), count_ * sizeof(crypt_data));
}

CryptAreas::~CryptAreas() {
    explicit_bzero(areas_.get(), count_ * sizeof(crypt_data));
}

const char* CryptAreas::crypt(std::size_t i, const char* key, const char* setting) {
    return crypt_rn(key, setting, &areas_[i], sizeof areas_[i]);
}

}  // namespace quillet
