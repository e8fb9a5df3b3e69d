// Guarded memory for the tests: buffers that end where a PROT_NONE page
// begins.  Free of X and of the test framework, so that the stand-in tests
// use it too.
#pragma once

#include <cstddef>

namespace lcbig5hk_test {

// Memory placed so that the byte after its last byte is a PROT_NONE page:
// any read or write past the end faults.  size may be 0.  Bytes not copied
// in hold guard_filler.
constexpr char guard_filler = static_cast<char>(0xEE);
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size);
    GuardedBuffer(const void* data, std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(data_); }

private:
    char* map_;
    std::size_t map_size_;
    char* data_;
    std::size_t size_;
};

}  // namespace lcbig5hk_test
