// A fixed number of buffers for credentials, in one block of locked memory
// (sodium_malloc: guard pages around it, kept out of swap and dumps where
// the system allows), each wiped when it is given back. Their number bounds
// how many requests may hold a password at once: past it, a request is
// answered as the service being busy, and no memory grows.
//
// Calling sequence:
//   SecretSlots slots(count, size);
//   SecretSlots::Slot s = slots.take();     // empty when all are taken
//   if (s) { ... s.data(), size bytes ... }  // wiped and given back at scope end
// Construction throws std::bad_alloc when the block cannot be had; the
// SecretSlots must outlive its Slots. Any thread may take and give back.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace quillet {

class SecretSlots {
public:
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { give_back(); }

        explicit operator bool() const { return data_ != nullptr; }
        char* data() const { return data_; }

    private:
        friend class SecretSlots;
        Slot(SecretSlots* owner, char* data) : owner_(owner), data_(data) {}
        void give_back();

        SecretSlots* owner_ = nullptr;
        char* data_ = nullptr;
    };

    SecretSlots(std::size_t count, std::size_t size);
    SecretSlots(const SecretSlots&) = delete;
    SecretSlots& operator=(const SecretSlots&) = delete;
    ~SecretSlots();

    Slot take();
    std::size_t size() const { return size_; }

private:
    void put_back(char* data);

    std::size_t size_;
    char* block_;
    std::mutex mutex_;
    std::vector<char*> free_;
};

}  // namespace quillet
