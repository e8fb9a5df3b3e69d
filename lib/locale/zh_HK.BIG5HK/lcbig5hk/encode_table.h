// The C library's Big5-HKSCS encoding as a table: the bytes it writes for
// each code point from U+0080 to U+2FFFF alone, on a fresh state.  Every
// entry is asked of the C library (the current locale's wcrtomb) the first
// time a text needs it, and kept from then on.  glibc's encoder looks at
// nothing but the character itself, except for U+00CA and U+00EA, which it
// holds back to see whether a mark follows that it writes together with
// them (88 62, ...): those are never asked, the wide reader takes them.  So
// text encoded character by character through the entries is exactly what
// iconv makes of it, at a fraction of the cost of a call of the C library.
// A test checks every entry against the C library.
//
// Filled lazily, entry by entry, as the decoding table is (decode_table.h):
// a program's first title asks only for its own characters.  The entries
// are relaxed atomics: threads that ask for the same entry at once store
// the same value, and nothing else is published through them.  Two bytes
// an entry, 384 KiB in all, of which the pages of code points that no text
// holds are never touched.
#pragma once

#include <atomic>
#include <cstdint>

namespace encode_table {

// Entries: 0x0100 | b for the one byte b; lead << 8 | trail for a pair
// (leads are 81-FE, so 0x8140 and up); or a mark.
using entry = std::uint16_t;
constexpr entry not_asked = 0;
constexpr entry no_form = 0xFFFF;  // FF is no trail byte
constexpr std::uint32_t first = 0x80, limit = 0x30000;  // the locale's characters end below U+30000

extern std::atomic<entry> entries[limit - first];

// Whether the table settles code point c (first <= c): every character
// below `limit` but U+00CA and U+00EA, which wait for the next one.
inline bool holds(std::uint32_t c) { return c < limit && c != 0xCA && c != 0xEA; }

// Asks the C library for the entry of c and keeps it.
entry ask(std::uint32_t c);

// The bytes of code point c (first <= c < limit, neither U+00CA nor
// U+00EA) in the locale at out; 0 when the locale has no form for it.
inline int bytes_of(std::uint32_t c, unsigned char* out) {
    entry e = entries[c - first].load(std::memory_order_relaxed);
    if (e == not_asked) e = ask(c);
    if (e == no_form) return 0;
    if (e < 0x8100) {
        out[0] = static_cast<unsigned char>(e);
        return 1;
    }
    out[0] = static_cast<unsigned char>(e >> 8);
    out[1] = static_cast<unsigned char>(e);
    return 2;
}

}  // namespace encode_table
