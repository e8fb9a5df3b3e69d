// Entries of the decoding table, asked of the C library (see decode_table.h).
#include "decode_table.h"

namespace decode_table {

std::atomic<entry> byte_entries[128];
std::atomic<entry> pair_entries[128 * 256];

entry ask_byte(unsigned char byte) {
    const char c = static_cast<char>(byte);
    wchar_t wc = 0;
    std::mbstate_t fresh{};
    const std::size_t r = std::mbrtowc(&wc, &c, 1, &fresh);
    const entry e = r == static_cast<std::size_t>(-2) ? lead : r == 1 ? static_cast<entry>(wc) : rejected;
    byte_entries[byte - 0x80].store(e, std::memory_order_relaxed);
    return e;
}

entry ask_pair(unsigned char lead_byte, unsigned char trail) {
    // mbsnrtowcs rather than mbrtowc: it gives both wide characters of a
    // composed pair.  With a trail byte 00 it reads the pair, zero byte
    // included, and rejects it, as it does inside longer text.
    const unsigned char bytes[2] = {lead_byte, trail};
    const char* src = reinterpret_cast<const char*>(bytes);
    wchar_t wide[2];
    std::mbstate_t fresh{};
    const std::size_t made = ::mbsnrtowcs(wide, &src, 2, 2, &fresh);
    const bool whole = src == reinterpret_cast<const char*>(bytes + 2);
    entry e = rejected;
    if (whole && made == 1)
        e = static_cast<entry>(wide[0]);
    else if (whole && made == 2 && static_cast<entry>(wide[1]) < (entry{1} << (32 - second_shift)))
        e = static_cast<entry>(wide[0]) | static_cast<entry>(wide[1]) << second_shift;
    pair_entries[(lead_byte - 0x80) << 8 | trail].store(e, std::memory_order_relaxed);
    return e;
}

}  // namespace decode_table
