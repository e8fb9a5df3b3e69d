// The C library's Big5-HKSCS decoding as a table: what it makes of each
// byte from 0x80 on alone, and of each two bytes that start with a lead
// byte.  Every entry is asked of the C library (the current locale's
// mbrtowc or mbsnrtowcs, on a fresh state) the first time a text needs it
// and kept from then on.  glibc's decoder keeps nothing from one character
// to the next, so text decoded character by character through the entries
// is exactly what one mbstowcs makes of it (a test checks every entry),
// while a call of the C library costs about as much as widening 30 ASCII
// bytes.  ASCII is itself (a test checks that too) and has no entries.
//
// Filled lazily, entry by entry, rather than all at once: a program's first
// conversion (a window title) asks only for the pairs it holds, where the
// whole table would take some 33,000 calls.  The entries are relaxed
// atomics: threads that ask for the same entry at once store the same
// value, and nothing else is published through them.  128 rows of 256
// entries of four bytes, zero pages until a text touches them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cwchar>

namespace decode_table {

// An entry: the wide character (bits 0 to 20) and, for a composed pair,
// the second one (bits 21 to 31: glibc's are U+0304 and U+030C), or one of
// the values below, which no wide character gives.
using entry = std::uint32_t;
constexpr entry not_asked = 0;
constexpr entry rejected = 0xFFFFFFFF;  // begins no character: skipped alone, the next byte read afresh
constexpr entry lead = 0xFFFFFFFE;      // (bytes alone only) the first byte of a pair
constexpr int second_shift = 21;
constexpr entry first_mask = (entry{1} << second_shift) - 1;

extern std::atomic<entry> byte_entries[128];        // bytes 80-FF alone
extern std::atomic<entry> pair_entries[128 * 256];  // lead 80-FF, trail 00-FF

entry ask_byte(unsigned char byte);
entry ask_pair(unsigned char lead_byte, unsigned char trail);

// The entry of a byte from 0x80 on, alone.
inline entry byte_alone(unsigned char byte) {
    const entry e = byte_entries[byte - 0x80].load(std::memory_order_relaxed);
    return e != not_asked ? e : ask_byte(byte);
}

// The entry of a lead byte (byte_alone gives `lead`) and the byte after it.
inline entry pair(unsigned char lead_byte, unsigned char trail) {
    const entry e = pair_entries[(lead_byte - 0x80) << 8 | trail].load(std::memory_order_relaxed);
    return e != not_asked ? e : ask_pair(lead_byte, trail);
}

// Wide characters of an entry that is neither `rejected` nor `lead`.
inline long wide_count(entry e) { return e >> second_shift != 0 ? 2 : 1; }

// Writes them at out; returns their count.
inline long put_wide(entry e, wchar_t* out) {
    out[0] = static_cast<wchar_t>(e & first_mask);
    if (e >> second_shift == 0) return 1;
    out[1] = static_cast<wchar_t>(e >> second_shift);
    return 2;
}

}  // namespace decode_table
