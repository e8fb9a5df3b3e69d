// Entries of the encoding table, asked of the C library (see encode_table.h).
#include "encode_table.h"

#include <climits>
#include <cwchar>

namespace encode_table {

std::atomic<entry> entries[limit - first];

entry ask(std::uint32_t c) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t fresh{};
    const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &fresh);
    const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    // One byte, or a pair with a lead byte; anything else (nothing written,
    // or rejected) is no form the table can give.
    entry e = no_form;
    if (n == 1)
        e = static_cast<entry>(0x0100 | b0);
    else if (n == 2 && b0 >= 0x81 && b0 <= 0xFE && b1 != 0xFF)
        e = static_cast<entry>(b0 << 8 | b1);
    entries[c - first].store(e, std::memory_order_relaxed);
    return e;
}

}  // namespace encode_table
