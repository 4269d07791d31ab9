/*
 * Cuts one locked block into equal buffers and lends them out through a mutex-guarded list of free
 * ones, each Slot giving its buffer back once.
 */
#include "daemon/secret_slots.hpp"

#include <sodium.h>

#include <new>
#include <utility>

namespace quillet {

SecretSlots::SecretSlots(std::size_t count, std::size_t size)
    : size_(size), block_(static_cast<char*>(sodium_allocarray(count, size))) {
    if (block_ == nullptr) {
        throw std::bad_alloc();
    }
    // sodium_allocarray fills the block with a nonzero pattern; buffers start zeroed, as put_back
    // leaves them.
    sodium_memzero(block_, count * size);
    free_.reserve(count);
    // Filled backwards, since take pops from the back: the block's first buffer goes out first.
    for (std::size_t i = count; i > 0; --i) {
        free_.push_back(block_ + (i - 1) * size);
    }
}

SecretSlots::~SecretSlots() {
    sodium_free(block_);
}

SecretSlots::Slot SecretSlots::take() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (free_.empty()) {
        return {};
    }
    char* data = free_.back();
    free_.pop_back();
    return {this, data};
}

void SecretSlots::put_back(char* data) {
    // Wiped before it is listed: once in free_, another thread may take it.
    sodium_memzero(data, size_);
    const std::lock_guard<std::mutex> hold(mutex_);
    free_.push_back(data);
}

SecretSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}

SecretSlots::Slot& SecretSlots::Slot::operator=(Slot&& other) noexcept {
    // Without this check a self-move would give the buffer back and leave the slot empty.
    if (this != &other) {
        give_back();
        owner_ = std::exchange(other.owner_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

void SecretSlots::Slot::give_back() {
    if (data_ != nullptr) {
        owner_->put_back(std::exchange(data_, nullptr));
    }
}

}  // namespace quillet
