// Spans and copies: how far a stretch of one class reaches, and moving it.
//
// Each span has a plain loop, the reference, and on x86-64 an SSE2 path that
// must give the same length for every input (a test compares them on random
// text at every length).  The vector loops only load 16 bytes that end at or
// before p + n; the plain loop finishes the last few bytes, so no span ever
// reads at or past p + n.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "classify.h"

// Composed pairs among the pairs of p[0..n) (an even count).
inline long composed_pairs_plain(const unsigned char* p, long n) {
    long count = 0;
    for (long i = 0; i < n; i += 2) count += is_composed_pair(p[i], p[i + 1]);
    return count;
}

inline long composed_pairs(const unsigned char* p, long n);  // defined after the vector helpers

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
