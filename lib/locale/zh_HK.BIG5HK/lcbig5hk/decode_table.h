// The C library's Big5-HKSCS decoding as a table: what it makes of each
// pair of a lead byte (81-FE) and a trail byte, and of each byte from 0x80
// on alone.  Every entry is asked of the C library (the current locale's
// mbsnrtowcs or mbrtowc, on a fresh state) the first time a text needs it,
// and kept from then on.  glibc's decoder keeps nothing from one character
// to the next, so text decoded character by character through the entries
// is exactly what one mbstowcs makes of it, while a call of the C library
// costs about as much as widening 30 ASCII bytes.  What the table takes
// for granted a test checks against the C library, for every byte and
// every pair: ASCII is itself, 81-FE alone begin a pair, and every pair
// whose trail byte is outside 40-7E and A1-FE is rejected.
//
// Filled lazily, entry by entry, rather than all at once: a program's
// first conversion (a window title) asks only for the pairs it holds,
// where the whole table would take some 20,000 calls.  The entries are
// relaxed atomics: threads that ask for the same entry at once store the
// same value, and nothing else is published through them.
//
// Size: text goes through the table at random, so it should mostly stay
// in the first-level cache: four bytes a pair, in 126 rows of 157 columns
// (77 KiB, of which Big5 text touches some 55).  Entries of two bytes and
// a bit for plane 2 beside them are half the size, but the extra load and
// shift made the loop slower on long Big5 runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cwchar>

namespace decode_table {

// Entries: the wide character (bits 0 to 20) and, for a composed pair,
// the second one (bits 21 to 31: glibc's are U+0304 and U+030C); or a
// mark, which no pair of wide characters gives.
using entry = std::uint32_t;
constexpr entry not_asked = 0;
constexpr entry rejected = 0xFFFFFFFF;
constexpr int second_shift = 21;
constexpr entry first_mask = (entry{1} << second_shift) - 1;
constexpr entry one_character_limit = 0x110000;  // entries below it (but 0) are one wide character

constexpr int rows = 0xFE - 0x81 + 1;  // lead bytes
constexpr int columns = 157;           // trail bytes 40-7E and A1-FE
constexpr std::uint8_t no_column = 0xFF;

constexpr std::array<std::uint8_t, 256> make_trail_columns() {
    std::array<std::uint8_t, 256> c{};
    for (int b = 0; b < 256; ++b) c[b] = no_column;
    for (int b = 0x40; b <= 0x7E; ++b) c[b] = static_cast<std::uint8_t>(b - 0x40);
    for (int b = 0xA1; b <= 0xFE; ++b) c[b] = static_cast<std::uint8_t>(b - 0xA1 + 63);
    return c;
}
inline constexpr auto trail_column = make_trail_columns();

inline bool is_lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

extern std::atomic<entry> pair_entries[rows * columns];
extern std::atomic<entry> byte_entries[128];  // bytes 80-FF alone

// The wide characters of one character, at most two; count 0: the C
// library rejects it.
struct chars {
    wchar_t wide[2];
    int count;
};

// The usual case, for the hot loops: a lead byte and a trail byte that make
// one wide character the table holds.  True and *wc; false for anything
// else (no lead byte, rejected, composed, not asked yet: see pair()).
inline bool one_known(unsigned char lead, unsigned char trail, wchar_t* wc) {
    const std::uint8_t column = trail_column[trail];
    if (!is_lead(lead) || column == no_column) return false;
    const entry e = pair_entries[(lead - 0x81) * columns + column].load(std::memory_order_relaxed);
    if (e == not_asked || e >= one_character_limit) return false;
    *wc = static_cast<wchar_t>(e);
    return true;
}

// What the C library makes of a lead byte and the byte after it.
chars pair(unsigned char lead, unsigned char trail);

// What it makes of a byte from 0x80 on that is no lead byte.
chars byte_alone(unsigned char byte);

}  // namespace decode_table
