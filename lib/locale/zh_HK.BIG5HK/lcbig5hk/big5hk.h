// lcbig5hk: the X locale module of zh_HK.BIG5HK (Big5 + HKSCS + ASCII).
//
// Shared by the module's sources: the byte tests, the code-set lookup, the
// Compound Text designation table and the reader that turns wide characters
// into bytes through the C library.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <X11/Xlibint.h>
#include "XlcGeneric.h"
}
#undef min
#undef max

#define BIG5HK_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Byte classification
//
// A character is one ASCII byte (code set 0), a Big5 pair (code set 1) or a
// pair that only the broader HKSCS test accepts (code set 2).  Anything else
// begins no character and is "unconvertible".

enum char_class : std::uint8_t {
    class_ascii = 0,  // the code set numbers double as class values
    class_big5 = 1,
    class_hkscs = 2,
    class_unconvertible = 3,
};

// The plain range tests; the converters use the tables below, which give the
// same answers (a test compares them over all 65,536 pairs).
int isbig5(const unsigned char* pair);
int isbig5hk(const unsigned char* pair);

// pair_class[lead_group[L]][trail_group[T]] is the class of the pair L T:
// two small tables instead of the chain of range comparisons.
// Lead groups: 0 no lead byte, 1 HKSCS-only lead (81-A0, C7, C8, FA-FE),
// 2 ordinary Big5 lead (A1-C5, C9-F8), 3 C6, 4 F9.
// Trail groups: 0 no trail byte, 1 40-7E, 2 7F, 3 A1-D5, 4 D6-FE.
constexpr std::array<std::uint8_t, 256> make_lead_groups() {
    std::array<std::uint8_t, 256> g{};
    for (int b = 0x81; b <= 0xFE; ++b) g[b] = 1;
    for (int b = 0xA1; b <= 0xC5; ++b) g[b] = 2;
    for (int b = 0xC9; b <= 0xF8; ++b) g[b] = 2;
    g[0xC6] = 3;
    g[0xF9] = 4;
    return g;
}

constexpr std::array<std::uint8_t, 256> make_trail_groups() {
    std::array<std::uint8_t, 256> g{};
    for (int b = 0x40; b <= 0x7E; ++b) g[b] = 1;
    g[0x7F] = 2;
    for (int b = 0xA1; b <= 0xD5; ++b) g[b] = 3;
    for (int b = 0xD6; b <= 0xFE; ++b) g[b] = 4;
    return g;
}

inline constexpr auto lead_group = make_lead_groups();
inline constexpr auto trail_group = make_trail_groups();

inline constexpr std::uint8_t pair_class[5][5] = {
    // trail group:  none         40-7E        7F           A1-D5        D6-FE
    /* none  */ {class_unconvertible, class_unconvertible, class_unconvertible, class_unconvertible, class_unconvertible},
    /* HK    */ {class_unconvertible, class_hkscs, class_hkscs, class_hkscs, class_hkscs},
    /* Big5  */ {class_unconvertible, class_big5, class_hkscs, class_big5, class_big5},
    /* C6    */ {class_unconvertible, class_big5, class_hkscs, class_hkscs, class_hkscs},
    /* F9    */ {class_unconvertible, class_big5, class_hkscs, class_big5, class_hkscs},
};

inline char_class classify_pair(unsigned char lead, unsigned char trail) {
    return static_cast<char_class>(pair_class[lead_group[lead]][trail_group[trail]]);
}

// Class of the character that starts at in[0], with `left` bytes available
// (left >= 1).  No pair begins at the last byte available, and the second
// byte is only read when the first can lead a pair.
inline char_class classify_at(const unsigned char* in, long left) {
    unsigned char c = in[0];
    if (c < 0x80) return class_ascii;
    if (left < 2) return class_unconvertible;
    return classify_pair(c, in[1]);
}

inline int class_bytes(char_class k) { return k == class_ascii ? 1 : 2; }

// The HKSCS pairs that stand for two wide characters in the C library:
// 88 62 = U+00CA U+0304, 88 64 = U+00CA U+030C, 88 A3 = U+00EA U+0304,
// 88 A5 = U+00EA U+030C.  A reader of wide characters needs room for two.
inline bool is_composed_pair(unsigned char lead, unsigned char trail) {
    return lead == 0x88 && (trail == 0x62 || trail == 0x64 || trail == 0xA3 || trail == 0xA5);
}

// A room that never runs out: the wide-character room of the converters to
// multibyte text, the byte room of the converters to wide characters.
constexpr long unlimited_room = LONG_MAX;

// Composed pairs among the pairs of p[0..n) (an even count).
inline long composed_pairs_plain(const unsigned char* p, long n) {
    long count = 0;
    for (long i = 0; i < n; i += 2) count += is_composed_pair(p[i], p[i + 1]);
    return count;
}

inline long composed_pairs(const unsigned char* p, long n);  // defined after the vector helpers

// The pairs of p[0..*bytes) (an even count) that fit `byte_left` bytes and
// whose wide characters, a composed pair two, fit the char_room left after
// `used`: cuts *bytes back to them and returns the wide characters they
// make.  Without a limit the count is not needed.
inline long pairs_within(const unsigned char* p, long* bytes, long byte_left, long char_room, long used) {
    *bytes = std::max(0L, std::min(*bytes, byte_left)) & ~1L;
    if (char_room == unlimited_room) return *bytes / 2;
    const long chars_left = char_room - used;
    // n bytes of pairs make at most n wide characters: then all of them fit.
    if (*bytes <= chars_left) return *bytes / 2 + composed_pairs(p, *bytes);
    long made = 0;
    for (long i = 0; i < *bytes; i += 2) {
        const long cost = is_composed_pair(p[i], p[i + 1]) ? 2 : 1;
        if (made + cost > chars_left) {
            *bytes = i;
            break;
        }
        made += cost;
    }
    return made;
}

// Spans: how far a stretch of one class reaches.
//
// Each span has a plain loop, the reference, and on x86-64 an SSE2 path that
// must give the same length for every input (a test compares them on random
// text at every length).  The vector loops only load 16 bytes that end at or
// before p + n; the plain loop finishes the last few bytes, so no span ever
// reads at or past p + n.

inline long ascii_span_plain(const unsigned char* p, long n) {
    long i = 0;
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Bytes of the run of pairs of class k (Big5 or HKSCS) at the start of p[0..n).
inline long pair_span_plain(const unsigned char* p, long n, char_class k) {
    long i = 0;
    while (i + 1 < n && classify_pair(p[i], p[i + 1]) == k) i += 2;
    return i;
}

// Bytes of the run of pairs that pass isbig5hk, of either class.
inline long double_byte_span_plain(const unsigned char* p, long n) {
    long i = 0;
    while (i + 1 < n && classify_pair(p[i], p[i + 1]) != class_unconvertible) i += 2;
    return i;
}

// Compound Text's text bytes: TAB, LF, and 0x20 to 0x7F.
inline bool is_text_byte(unsigned char c) { return c == 0x09 || c == 0x0A || (c >= 0x20 && c < 0x80); }

inline long text_span_plain(const unsigned char* p, long n) {
    long i = 0;
    while (i < n && is_text_byte(p[i])) ++i;
    return i;
}

#if defined(__SSE2__)
namespace sse2 {

inline __m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Lanes of x (16-bit, values 0 to 255) within lo..hi, as all-ones lanes.
// Signed compares are exact here: no lane exceeds 255.
inline __m128i in_range(__m128i x, int lo, int hi) {
    return _mm_and_si128(_mm_cmpgt_epi16(x, _mm_set1_epi16(static_cast<short>(lo - 1))),
                         _mm_cmplt_epi16(x, _mm_set1_epi16(static_cast<short>(hi + 1))));
}

// Eight pairs at once, lead byte in the low half of each 16-bit lane: which
// of them pass isbig5 and which isbig5hk, by the same ranges as the tables.
struct pair_masks {
    __m128i big5, hk_range;
};

inline pair_masks classify8(__m128i v) {
    const __m128i lead = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
    const __m128i trail = _mm_srli_epi16(v, 8);
    const __m128i t_low = in_range(trail, 0x40, 0x7E);
    const __m128i t_high = in_range(trail, 0xA1, 0xFE);
    const __m128i t_7f = _mm_cmpeq_epi16(trail, _mm_set1_epi16(0x7F));
    const __m128i l_plain = _mm_or_si128(in_range(lead, 0xA1, 0xC5), in_range(lead, 0xC9, 0xF8));
    const __m128i l_c6 = _mm_cmpeq_epi16(lead, _mm_set1_epi16(0xC6));
    const __m128i l_f9 = _mm_cmpeq_epi16(lead, _mm_set1_epi16(0xF9));
    __m128i big5 = _mm_and_si128(l_plain, _mm_or_si128(t_low, t_high));
    big5 = _mm_or_si128(big5, _mm_and_si128(l_c6, t_low));
    big5 = _mm_or_si128(big5, _mm_and_si128(l_f9, _mm_or_si128(t_low, in_range(trail, 0xA1, 0xD5))));
    const __m128i hk = _mm_and_si128(in_range(lead, 0x81, 0xFE), _mm_or_si128(_mm_or_si128(t_low, t_7f), t_high));
    return {big5, hk};
}

// Bytes (unsigned) within lo..hi, as all-ones bytes: x - lo wraps above
// hi - lo for every byte outside.
inline __m128i bytes_in_range(__m128i x, int lo, int hi) {
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

// Eight pairs at once, by the rule that holds for nearly every Big5 pair:
// lead A1-C5 or C9-F8 with trail 40-7E or A1-FE.  Both bytes of a lane are
// all-ones where the pair passes.  Leads C6 and F9 have narrower trail
// ranges; this test fails them all, and the caller asks classify8 about them.
inline __m128i common_big5(__m128i v) {
    const __m128i lead = _mm_or_si128(bytes_in_range(v, 0xA1, 0xC5), bytes_in_range(v, 0xC9, 0xF8));
    const __m128i trail = _mm_or_si128(bytes_in_range(v, 0x40, 0x7E), bytes_in_range(v, 0xA1, 0xFE));
    const __m128i pair = _mm_and_si128(_mm_and_si128(lead, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(trail, 8));
    return _mm_or_si128(pair, _mm_slli_epi16(pair, 8));
}

// Bytes of the run of Big5 pairs at the start of p[0..n), in whole loads of
// 16 bytes; the caller finishes what is left.
inline long big5_run(const unsigned char* p, long n) {
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = load16(p + i);
        const unsigned common = static_cast<unsigned>(_mm_movemask_epi8(common_big5(v)));
        if (common == 0xFFFF) continue;
        const long end = i + __builtin_ctz(~common);  // even: a pair's two bits are equal
        if (p[end] != 0xC6 && p[end] != 0xF9) return end;
        const unsigned exact = static_cast<unsigned>(_mm_movemask_epi8(classify8(v).big5));
        if (exact != 0xFFFF) return i + __builtin_ctz(~exact);
    }
    return i;
}

// Length of the prefix of whole pairs that `want` accepts, where `want` maps
// the masks of eight pairs to the lanes that belong to the run.
template <typename Want>
inline long pair_run(const unsigned char* p, long n, Want want) {
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        const unsigned in_run = static_cast<unsigned>(_mm_movemask_epi8(want(classify8(load16(p + i)))));
        // A pair's two mask bits are equal, so the first zero bit is even.
        if (in_run != 0xFFFF) return i + __builtin_ctz(~in_run);
    }
    return i;
}

}  // namespace sse2
#endif

// Length of the ASCII prefix of p[0..n).
inline long ascii_span(const unsigned char* p, long n) {
    long i = 0;
#if defined(__SSE2__)
    // Mixed text has short runs: look at the first 16 bytes on their own.
    if (n >= 16) {
        const int high = _mm_movemask_epi8(sse2::load16(p));
        if (high != 0) return __builtin_ctz(high);
        i = 16;
    }
    for (; i + 64 <= n; i += 64) {
        const __m128i any_high = _mm_or_si128(_mm_or_si128(sse2::load16(p + i), sse2::load16(p + i + 16)),
                                              _mm_or_si128(sse2::load16(p + i + 32), sse2::load16(p + i + 48)));
        if (_mm_movemask_epi8(any_high) != 0) break;
    }
    for (; i + 16 <= n; i += 16) {
        const int high = _mm_movemask_epi8(sse2::load16(p + i));
        if (high != 0) return i + __builtin_ctz(high);
    }
#endif
    return i + ascii_span_plain(p + i, n - i);
}

// Bytes of the run of pairs of class k at the start of p[0..n).
inline long pair_span(const unsigned char* p, long n, char_class k) {
    long i = 0;
#if defined(__SSE2__)
    if (k == class_big5)
        i = sse2::big5_run(p, n);
    else
        i = sse2::pair_run(p, n, [](sse2::pair_masks m) { return _mm_andnot_si128(m.big5, m.hk_range); });
    if (i + 16 <= n) return i;  // the vector loop found the end of the run
#endif
    return i + pair_span_plain(p + i, n - i, k);
}

// Bytes of the run of pairs that pass isbig5hk at the start of p[0..n).
inline long double_byte_span(const unsigned char* p, long n) {
    long i = 0;
#if defined(__SSE2__)
    i = sse2::pair_run(p, n, [](sse2::pair_masks m) { return m.hk_range; });
    if (i + 16 <= n) return i;
#endif
    return i + double_byte_span_plain(p + i, n - i);
}

// Length of the prefix of p[0..n) made of Compound Text's text bytes.
inline long text_span(const unsigned char* p, long n) {
    long i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = sse2::load16(p + i);
        // Signed bytes: 0x20 to 0x7F are the ones above 0x1F.
        const __m128i text = _mm_or_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x09)),
                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))));
        const unsigned is_text = static_cast<unsigned>(_mm_movemask_epi8(text));
        if (is_text != 0xFFFF) return i + __builtin_ctz(~is_text);
    }
#endif
    return i + text_span_plain(p + i, n - i);
}

inline long composed_pairs(const unsigned char* p, long n) {
    long i = 0, count = 0;
#if defined(__SSE2__)
    // Every composed pair has the lead 88: look closer only at loads with one.
    for (; i + 16 <= n; i += 16) {
        const __m128i lead = _mm_and_si128(sse2::load16(p + i), _mm_set1_epi16(0x00FF));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(lead, _mm_set1_epi16(0x88))) != 0)
            count += composed_pairs_plain(p + i, 16);
    }
#endif
    return count + composed_pairs_plain(p + i, n - i);
}

// p[0..n) to out[0..n) for sizeof(Word) <= n <= 2 * sizeof(Word): the first
// and the last word, which overlap unless n is twice the word.
template <typename Word>
inline void copy_head_and_tail(unsigned char* out, const unsigned char* p, long n) {
    Word head, tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + n - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + n - sizeof tail, &tail, sizeof tail);
}

// Copies p[0..n) to out[0..n) (no overlap).  Runs of mixed text are a few
// bytes long, where a call of memcpy costs more than the copy: up to 32 bytes
// go as two loads and two stores that may overlap each other, each within
// the n bytes of both buffers.  Longer runs go through a plain vector loop:
// libc's memcpy takes "rep movsb" for pieces of a few KiB, which runs at a
// fraction of the speed on some processors (AMD Zen) when source and
// destination are misaligned against each other, as runs of text are.  Only
// pieces of a MiB and more, where its streaming stores pay, go to memcpy.
inline void copy_bytes(unsigned char* out, const unsigned char* p, long n) {
#if defined(__SSE2__)
    if (n > 32 && n < (1L << 20)) {
        auto store16 = [out](long at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
        long i = 0;
        for (; i + 64 <= n; i += 64) {
            const __m128i a = sse2::load16(p + i), b = sse2::load16(p + i + 16);
            const __m128i c = sse2::load16(p + i + 32), d = sse2::load16(p + i + 48);
            store16(i, a), store16(i + 16, b), store16(i + 32, c), store16(i + 48, d);
        }
        for (; i + 16 <= n; i += 16) store16(i, sse2::load16(p + i));
        if (i < n) store16(n - 16, sse2::load16(p + n - 16));  // the last 16 bytes, n > 32
        return;
    }
#endif
    if (n > 32) {
        std::memcpy(out, p, n);
    } else if (n >= 16) {
        copy_head_and_tail<std::array<std::uint64_t, 2>>(out, p, n);
    } else if (n >= 8) {
        copy_head_and_tail<std::uint64_t>(out, p, n);
    } else if (n >= 4) {
        copy_head_and_tail<std::uint32_t>(out, p, n);
    } else if (n > 0) {
        // 1 to 3 bytes: first, middle and last cover them all.
        const unsigned char first = p[0], middle = p[n / 2], last = p[n - 1];
        out[0] = first;
        out[n / 2] = middle;
        out[n - 1] = last;
    }
}

// copy_bytes where `room` bytes may be written at out and `readable` bytes
// read at p (n at most both).  Runs of mixed text are mostly 16 bytes or
// shorter; with 16 of each such a run is copied without a branch on its
// length: the 16 bytes at out are loaded and stored back with the first n
// taken from p, so every byte past the n keeps the value it had.
inline void copy_bytes_within(unsigned char* out, const unsigned char* p, long n, long room, long readable) {
#if defined(__SSE2__)
    // 16 - n bytes into this table start n all-ones bytes and then zeros.
    alignas(16) static constexpr unsigned char first_n[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (n <= 16 && room >= 16 && readable >= 16) {
        const __m128i take = sse2::load16(first_n + 16 - n);
        const __m128i merged =
            _mm_or_si128(_mm_and_si128(take, sse2::load16(p)), _mm_andnot_si128(take, sse2::load16(out)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), merged);
        return;
    }
#endif
    copy_bytes(out, p, n);
}

// Bytes of the run of characters of class k at the start of p[0..n).
inline long class_span(const unsigned char* p, long n, char_class k) {
    return k == class_ascii ? ascii_span(p, n) : pair_span(p, n, k);
}


// ---------------------------------------------------------------------------
// Code sets of the locale database: 0 ASCII, 1 Big5, 2 HKSCS, by position.

struct code_set_info {
    XlcCharSet charset;  // first charset of the code set
    int char_size;       // what one character is charged against the room
};

// False when the database has no code set k.
inline bool lookup_code_set(XLCd lcd, int k, code_set_info* out) {
    XLCdGenericPart* gen = XLC_GENERIC_PART(lcd);
    if (gen->codeset_num <= k) return false;
    out->charset = gen->codeset_list[k]->charset_list[0];
    out->char_size = out->charset->char_size;
    return true;
}

// ---------------------------------------------------------------------------
// Compound Text designations.  The byte form is fixed: other hosts running
// this module read exactly these bytes, including the two '?' where the
// standard puts the segment length, and no STX behind the name.

struct ct_designation {
    const char* charset_name;
    const char* designation;
};

constexpr int num_ct_data = 3;
extern const ct_designation default_ct_data[num_ct_data];
extern const int ct_designation_length[num_ct_data];  // strlen of each designation

// Row (0 ASCII, 1 BIG5-1, 2 HKSCS-1) of the designation that starts at
// `position`, or num_ct_data when none does.  Compares no byte at or past
// position + bytes_left: a designation cut off by the end does not match.
int get_charset_with_encode_string(const unsigned char* position, long bytes_left);

// ---------------------------------------------------------------------------
// Wide characters through the C library.
//
// glibc's Big5-HKSCS converter is stateful: U+00CA and U+00EA produce no
// bytes until the next character tells whether they compose with it (U+00CA
// U+0304 -> 88 62) or come out alone (U+00CA U+4E00 -> 88 66 A4 40 from one
// call).  The reader hides this: it hands out one character at a time, with
// its own bytes and the number of wide characters it stands for, on a state
// local to the call, so that calls on different threads never share a
// hidden state.
//
// Three ways to a character's bytes, all giving what one wcrtomb call per
// wide character gives (the plain way, which the tests compare them with):
// - ASCII (below 0x80) is its own byte: no call at all;
// - a stretch of other characters, none of them U+00CA, U+00EA or a tag
//   character (U+E0000 to U+E007F, no bytes), goes through one wcsnrtombs
//   call into `block`.  Outside those the C library writes at most two bytes
//   per character and keeps no state (a test checks every code point), so
//   when the stretch comes out at two bytes each, character i has bytes 2i
//   and 2i+1.  Otherwise (a rejected character, or U+0080 with its one byte)
//   the stretch goes the plain way.  Blocks start at `first_block`
//   characters and double up to wide_block_max: a converter that stops at
//   the end of a run wastes little;
// - everything else, one wcrtomb call.

struct wide_char_bytes {
    unsigned char bytes[MB_LEN_MAX];
    int length;      // 0: the C library writes nothing for it
    int wide_count;  // wide characters consumed: 1, or 2 for a composed pair
    bool rejected;   // the C library has no bytes for it
};

constexpr long wide_block_max = 64;

struct wide_reader {
    const wchar_t* input;
    long count;
    long position;           // first wide character not yet handed out
    std::mbstate_t state;
    bool held_in_state;      // input[position] already waits inside `state`
    bool has_queued;         // `queued` holds input[position], converted early
    wide_char_bytes queued;
    long block_end;          // input[position..block_end) have their bytes in `block`
    const unsigned char* block_next;  // the bytes of input[position] there
    long block_size;         // characters the next block takes; 0: no blocks
    long plain_until;        // input before this goes one wcrtomb per character
    unsigned char block[2 * wide_block_max];
};

// first_block: characters of the first block (0: one wcrtomb per character
// throughout, the plain way).
void wide_reader_start(wide_reader* reader, const wchar_t* input, long count, long first_block);
// The character at reader->position when it is neither ASCII nor in the
// block: a new block, or the plain way.
void wide_reader_convert(wide_reader* reader, wide_char_bytes* out);
// A character that was converted early or waits inside the state.
void wide_reader_pending(wide_reader* reader, wide_char_bytes* out);

// The character at reader->position; advances reader->position past it.
inline void wide_reader_next(wide_reader* reader, wide_char_bytes* out) {
    if (reader->has_queued || reader->held_in_state) {
        wide_reader_pending(reader, out);
        return;
    }
    const wchar_t wc = reader->input[reader->position];
    if (static_cast<std::uint32_t>(wc) < 0x80 && reader->block_size > 0) {
        out->bytes[0] = static_cast<unsigned char>(wc);
        out->length = 1;
    } else if (reader->position < reader->block_end) {
        out->bytes[0] = reader->block_next[0];
        out->bytes[1] = reader->block_next[1];
        out->length = 2;
        reader->block_next += 2;
    } else {
        wide_reader_convert(reader, out);
        return;
    }
    out->wide_count = 1;
    out->rejected = false;
    ++reader->position;
}

// Class of a character as the C library wrote it: the pair tests see the
// first two bytes (only when there are two), the ASCII test the first.
inline char_class classify_wide(const wide_char_bytes& c) {
    if (c.length == 0) return class_unconvertible;
    return classify_at(c.bytes, c.length);
}

// ---------------------------------------------------------------------------
// Where the decoders from "charSet" and "compoundText" put the text they
// accept: stretches of ASCII bytes and stretches of whole pairs, each already
// fitted to the room by the decoder.  The same decoder loop serves every
// output through one of these.

// Multibyte output: the bytes as they are.
struct byte_sink {
    unsigned char* out;
    long room;                    // bytes that may be written at out
    const unsigned char* in_end;  // end of the input
    long stored = 0;
    void ascii(const unsigned char* p, long n) { pairs(p, n); }
    void pairs(const unsigned char* p, long n) {
        copy_bytes_within(out + stored, p, n, room - stored, in_end - p);
        stored += n;
    }
};

// The pass that only counts: nothing is stored.
struct count_sink {
    void ascii(const unsigned char*, long) {}
    void pairs(const unsigned char*, long) {}
};

// ASCII bytes as wide characters: the C library's Big5-HKSCS maps 0x00 to
// 0x7F to themselves (a test checks every one), so they need no call.
inline void widen_ascii(wchar_t* out, const unsigned char* p, long n) {
    long i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4);
    auto store4 = [out](long at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = sse2::load16(p + i);
        const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
        store4(i, _mm_unpacklo_epi16(low, zero));
        store4(i + 4, _mm_unpackhi_epi16(low, zero));
        store4(i + 8, _mm_unpacklo_epi16(high, zero));
        store4(i + 12, _mm_unpackhi_epi16(high, zero));
    }
#endif
    for (; i < n; ++i) out[i] = p[i];
}

// Wide output.  A call of the C library costs about as much as widening 30
// ASCII bytes, so pairs, and the short ASCII stretches between them, are
// gathered into `text_waiting` and go to mbsnrtowcs in one call per
// kilobyte or so.  Other ASCII stretches (with no pairs waiting, long ones,
// and short ones that hold a zero byte, which would end the C library's
// text) are widened at once.  The decoder has made room for every wide
// character the text makes (a composed pair two); pairs the C library
// rejects are dropped and counted.  Call flush() before reading `stored`.
struct wide_sink {
    wchar_t* out;
    long stored = 0;     // wide characters
    int rejected = 0;    // bytes of the pairs the C library rejects
    long waiting = 0;    // bytes in text_waiting: ASCII and whole pairs
    bool has_pairs = false;
    unsigned char text_waiting[1024];  // left uninitialised: only `waiting` bytes are read

    static constexpr long long_ascii = 32;
    static constexpr long capacity = sizeof text_waiting;

    explicit wide_sink(wchar_t* output) : out(output) {}
    void ascii(const unsigned char* p, long n) {
        if (!has_pairs || n >= long_ascii || std::memchr(p, 0, n) != nullptr) {
            flush();
            widen_ascii(out + stored, p, n);
            stored += n;
            return;
        }
        gather(p, n);
    }
    void pairs(const unsigned char* p, long n) {
        if (n >= capacity) {
            flush();
            convert_text(p, n);
            return;
        }
        gather(p, n);
        has_pairs = true;
    }
    void flush() {
        if (waiting == 0) return;
        convert_text(text_waiting, waiting);  // it starts with pairs
        waiting = 0;
        has_pairs = false;
    }

private:
    void gather(const unsigned char* p, long n) {
        if (waiting + n > capacity) flush();
        copy_bytes(text_waiting + waiting, p, n);
        waiting += n;
    }
    // n bytes of ASCII (no zero byte) and whole pairs.
    void convert_text(const unsigned char* p, long n);
};

// ---------------------------------------------------------------------------
// Convert operations (the converter call contract of libX11's XlcConvertProc).

#define BIG5HK_CONVERT_ARGS \
    XlcConv conv, XPointer *from, int *from_left, XPointer *to, int *to_left, XPointer *args, int num_args

BIG5HK_EXPORT int big5hk_mbstocs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstocs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbtocs(BIG5HK_CONVERT_ARGS);
int big5hk_cstombs(BIG5HK_CONVERT_ARGS);
int big5hk_cstowcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbstocts(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_ctstombs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_ctstowcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstocts(BIG5HK_CONVERT_ARGS);

BIG5HK_EXPORT XLCd _XlcHkbig5Loader(const char* name);
