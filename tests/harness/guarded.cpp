/*
 * Maps whole pages, makes the last one inaccessible and right-aligns the requested bytes against
 * it, so that an overrun faults at once. The copying constructor delegates to the sizing one, and
 * the destructor releases the whole mapping.
 */
#include "guarded.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace lcbig5hk_test {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page + 1;
    map_size_ = pages * page;
    void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    map_ = static_cast<char*>(m);
    if (mprotect(map_ + map_size_ - page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    // With 4096-byte pages, size 10 maps 8192 bytes and data_ starts at offset 4086.
    data_ = map_ + map_size_ - page - size;
    std::memset(map_, static_cast<unsigned char>(guard_filler), map_size_ - page);  // recognisable filler
}

GuardedBuffer::GuardedBuffer(const void* data, std::size_t size) : GuardedBuffer(size) {
    if (size) std::memcpy(data_, data, size);
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_size_); }

}  // namespace lcbig5hk_test
