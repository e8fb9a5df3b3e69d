// Entries of the decoding table, asked of the C library (see decode_table.h).
#include "decode_table.h"

namespace decode_table {

std::atomic<entry> pair_entries[rows * columns];
std::atomic<entry> byte_entries[128];

namespace {

constexpr chars none{{0, 0}, 0};

// The C library's characters of the two bytes alone, on a fresh state.
// mbsnrtowcs rather than mbrtowc: it gives both wide characters of a
// composed pair.  Anything but one character of both bytes is rejected.
chars pair_from_c_library(unsigned char lead, unsigned char trail) {
    const unsigned char bytes[2] = {lead, trail};
    const char* src = reinterpret_cast<const char*>(bytes);
    chars c = none;
    std::mbstate_t fresh{};
    const std::size_t made = ::mbsnrtowcs(c.wide, &src, 2, 2, &fresh);
    if (src == reinterpret_cast<const char*>(bytes + 2) && (made == 1 || made == 2)) c.count = static_cast<int>(made);
    return c;
}

chars of_entry(entry e) {
    if (e == rejected) return none;
    const auto second = static_cast<wchar_t>(e >> second_shift);
    return {{static_cast<wchar_t>(e & first_mask), second}, second != 0 ? 2 : 1};
}

}  // namespace

chars pair(unsigned char lead, unsigned char trail) {
    const std::uint8_t column = trail_column[trail];
    if (!is_lead(lead) || column == no_column) return none;
    std::atomic<entry>& slot = pair_entries[(lead - 0x81) * columns + column];
    const entry e = slot.load(std::memory_order_relaxed);
    if (e != not_asked) return of_entry(e);
    const chars c = pair_from_c_library(lead, trail);
    // Every wide character fits in bits 0 to 20, the second of a composed
    // pair in bits 21 to 31 (the test of every pair would fail otherwise).
    const auto first = static_cast<entry>(c.wide[0]);
    const auto second = static_cast<entry>(c.count == 2 ? c.wide[1] : 0);
    slot.store(c.count == 0 ? rejected : first | second << second_shift, std::memory_order_relaxed);
    return c;
}

chars byte_alone(unsigned char byte) {
    std::atomic<entry>& slot = byte_entries[byte - 0x80];
    entry e = slot.load(std::memory_order_relaxed);
    if (e == not_asked) {
        const char c = static_cast<char>(byte);
        wchar_t wc = 0;
        std::mbstate_t fresh{};
        e = std::mbrtowc(&wc, &c, 1, &fresh) == 1 ? static_cast<entry>(wc) : rejected;
        slot.store(e, std::memory_order_relaxed);
    }
    return of_entry(e);
}

}  // namespace decode_table
