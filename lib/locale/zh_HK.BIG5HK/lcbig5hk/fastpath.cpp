// Fast paths of the run converters (see fastpath.h).
//
// The byte tests are written once on GCC vector types and compiled for
// AVX-512 (BW and VL, on 32-byte registers), AVX2 and SSE2 (where a 32-byte
// vector is two registers); the window passes (fastpath_passes.h) are
// included once for each.  AVX-512 stores a run that ends inside a window
// with a byte mask, exactly its bytes: the others store the window blended
// with the room's own bytes, which loads what the previous run's store has
// just written and waits for it.  "charSet" to "multiByte" gets its input as
// one run per call, mostly shorter than a window: with AVX-512 one masked
// load reads exactly the run; otherwise it reads the run as two overlapping
// pieces.
#include "fastpath.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "classify.h"
#include "spans.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

// 32-byte vectors in functions without AVX are passed in memory; every
// function that takes or returns one here is inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

#define FP_INLINE inline __attribute__((always_inline))

namespace {

typedef unsigned char bytes16 __attribute__((vector_size(16)));
typedef unsigned char bytes32 __attribute__((vector_size(32)));
typedef unsigned short words8 __attribute__((vector_size(16)));
typedef unsigned short words16 __attribute__((vector_size(32)));

template <typename V> struct words_of;
template <> struct words_of<bytes16> { using type = words8; };
template <> struct words_of<bytes32> { using type = words16; };

constexpr long window = 32;
constexpr long longest_designation = 18;
constexpr std::uint32_t even_bytes = 0x55555555;

FP_INLINE std::uint32_t first_bits(long n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// 32 bytes from first_n_bytes + 32 - n: n all-ones bytes, then zeros.
alignas(64) constexpr unsigned char first_n_bytes[2 * window] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The module's designations, each at the start of a zeroed window.
alignas(32) unsigned char designation_windows[num_ct_data][window];

// Writes the designation of class k at out, exactly its bytes, as two
// overlapping copies: the ASCII one has 3 bytes, the others 17 and 18.
FP_INLINE long put_designation(unsigned char* out, char_class k) {
    const long d = ct_designation_length[k];
    if (d >= 16)
        copy_head_and_tail<std::array<std::uint64_t, 2>>(out, designation_windows[k], d);
    else
        copy_head_and_tail<std::uint16_t>(out, designation_windows[k], d);
    return d;
}

const XlcCharSet* converter_charsets(XlcConv conv) { return reinterpret_cast<big5hk_converter*>(conv)->charsets; }

FP_INLINE std::uint32_t movemask16(bytes16 v) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v)));
}

// ---------------------------------------------------------------------------
// The window passes, once per instruction set.  Each namespace gives the
// passes a 32-byte `window` type and its operations: load, store, the bits
// of a test (one per byte), the bits of the bytes equal to a pattern's, and
// a store of the first n bytes.

namespace avx2 {
#define FP_TARGET __attribute__((target("avx2,bmi")))
using window_bytes = bytes32;

FP_TARGET FP_INLINE window_bytes load(const unsigned char* p) {
    window_bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
FP_TARGET FP_INLINE void store(unsigned char* out, window_bytes v) { std::memcpy(out, &v, sizeof v); }
template <typename Test>
FP_TARGET FP_INLINE std::uint32_t bits(window_bytes v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(Test{}(v))));
}
FP_TARGET FP_INLINE std::uint32_t equal_bits(window_bytes v, const unsigned char* pattern) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(v == load(pattern))));
}
// The first n bytes (0 <= n <= 32) of v at out; the other 32 - n keep theirs.
constexpr bool exact_stores = false;
FP_TARGET FP_INLINE void store_first(unsigned char* out, window_bytes v, long n) {
    const window_bytes take = load(first_n_bytes + window - n);
    store(out, (v & take) | (load(out) & ~take));
}
#include "fastpath_passes.h"
#undef FP_TARGET
}  // namespace avx2

// The masked byte stores and loads need AVX-512BW and VL; the mask of the
// first n bytes is one BZHI (BMI2), all ones for n >= 32.  The encoder's
// blocks count their runs with POPCNT.
#define FP_TARGET_AVX512 __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
namespace avx512 {
#define FP_TARGET FP_TARGET_AVX512
using window_bytes = bytes32;

// As for AVX2 (the tests they inline are this namespace's).
FP_TARGET FP_INLINE window_bytes load(const unsigned char* p) {
    window_bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
FP_TARGET FP_INLINE void store(unsigned char* out, window_bytes v) { std::memcpy(out, &v, sizeof v); }
FP_TARGET FP_INLINE std::uint32_t equal_bits(window_bytes v, const unsigned char* pattern) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(v == load(pattern))));
}

// The byte tests straight into mask registers, one bit per byte, with the
// pairs' logic on the bits: a pair's lead at an even bit, its trail above.
FP_TARGET FP_INLINE std::uint32_t within_bits(window_bytes v, unsigned char lo, unsigned char hi) {
    return _mm256_cmple_epu8_mask(reinterpret_cast<__m256i>(v - lo), _mm256_set1_epi8(static_cast<char>(hi - lo)));
}
FP_TARGET FP_INLINE std::uint32_t equal_bits(window_bytes v, unsigned char c) {
    return _mm256_cmpeq_epu8_mask(reinterpret_cast<__m256i>(v), _mm256_set1_epi8(static_cast<char>(c)));
}

FP_TARGET FP_INLINE std::uint32_t pair_bits(std::uint32_t lead_ok, std::uint32_t trail_ok) {
    const std::uint32_t pairs = lead_ok & trail_ok >> 1 & even_bytes;
    return pairs | pairs << 1;
}

// The tests the passes name (fastpath_passes.h), each made here.
struct high_test;
struct common_big5_test;
struct common_big5_lead_test;
struct common_big5_trail_test;
struct big5hk_pair_test;
struct c6_f9_lead_test;
template <typename Test>
FP_TARGET FP_INLINE std::uint32_t bits(window_bytes v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(Test{}(v))));
}
template <>
FP_TARGET FP_INLINE std::uint32_t bits<high_test>(window_bytes v) {
    return _mm256_movepi8_mask(reinterpret_cast<__m256i>(v));
}
template <>
FP_TARGET FP_INLINE std::uint32_t bits<common_big5_lead_test>(window_bytes v) {
    return within_bits(v, 0xA1, 0xC5) | within_bits(v, 0xC9, 0xF8);
}
template <>
FP_TARGET FP_INLINE std::uint32_t bits<common_big5_trail_test>(window_bytes v) {
    return within_bits(v, 0x40, 0x7E) | within_bits(v, 0xA1, 0xFE);
}
template <>
FP_TARGET FP_INLINE std::uint32_t bits<common_big5_test>(window_bytes v) {
    return pair_bits(bits<common_big5_lead_test>(v), bits<common_big5_trail_test>(v));
}
template <>
FP_TARGET FP_INLINE std::uint32_t bits<big5hk_pair_test>(window_bytes v) {
    return pair_bits(within_bits(v, 0x81, 0xFE), within_bits(v, 0x40, 0x7F) | within_bits(v, 0xA1, 0xFE));
}
template <>
FP_TARGET FP_INLINE std::uint32_t bits<c6_f9_lead_test>(window_bytes v) {
    return pair_bits(equal_bits(v, 0xC6) | equal_bits(v, 0xF9), ~0u);
}

// The pair test of "charSet" to "multiByte", which makes one per call and
// little else: the compiler makes each of the test's six constants an
// immediate and a broadcast, in every call, a good part of the call.  This
// one reads them as operands in memory, from 32 copies of each byte value,
// through a base that the compiler cannot see through (it would make them
// broadcasts again).  The other passes measured no faster so.
struct byte_splats {
    alignas(32) unsigned char rows[256][window];
};
constexpr byte_splats make_byte_splats() {
    byte_splats t{};
    for (int c = 0; c < 256; ++c)
        for (long i = 0; i < window; ++i) t.rows[c][i] = static_cast<unsigned char>(c);
    return t;
}
constexpr byte_splats splats = make_byte_splats();

FP_TARGET FP_INLINE __m256i splat(unsigned char c) {
    const byte_splats* table = &splats;
    asm("" : "+r"(table));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table->rows[c]));
}
FP_TARGET FP_INLINE std::uint32_t within_bits_from_memory(window_bytes v, unsigned char lo, unsigned char hi) {
    return _mm256_cmple_epu8_mask(_mm256_sub_epi8(reinterpret_cast<__m256i>(v), splat(lo)), splat(hi - lo));
}
FP_TARGET FP_INLINE std::uint32_t big5hk_pair_bits_from_memory(window_bytes v) {
    return pair_bits(within_bits_from_memory(v, 0x81, 0xFE),
                     within_bits_from_memory(v, 0x40, 0x7F) | within_bits_from_memory(v, 0xA1, 0xFE));
}

FP_TARGET FP_INLINE __mmask32 first_n_mask(long n) { return _bzhi_u32(~0u, static_cast<unsigned>(n)); }

// The first n bytes (0 <= n <= 32) of v at out, nothing else written.
constexpr bool exact_stores = true;
FP_TARGET FP_INLINE void store_first(unsigned char* out, window_bytes v, long n) {
    _mm256_mask_storeu_epi8(out, first_n_mask(n), reinterpret_cast<__m256i>(v));
}
#include "fastpath_passes.h"

// "charSet" to "multiByte" (see the SSE2 one below): a run of up to 32
// bytes is read and written with the mask of its length, so no byte past
// the run is read (a masked load does not fault on the bytes it leaves) and
// none past it written; longer runs go as with SSE2.
FP_TARGET int cstombs_masked(XlcConv conv, XPointer* from, int* from_left, XPointer* to, int* to_left, XPointer* args);
FP_TARGET int cstombs(BIG5HK_CONVERT_ARGS);
#undef FP_TARGET
}  // namespace avx512

namespace sse2 {
#define FP_TARGET
struct window_bytes {
    bytes16 low, high;
};

FP_INLINE window_bytes load(const unsigned char* p) {
    window_bytes v;
    std::memcpy(&v.low, p, 16);
    std::memcpy(&v.high, p + 16, 16);
    return v;
}
FP_INLINE void store(unsigned char* out, window_bytes v) {
    std::memcpy(out, &v.low, 16);
    std::memcpy(out + 16, &v.high, 16);
}
template <typename Test>
FP_INLINE std::uint32_t bits(window_bytes v) {
    return movemask16(Test{}(v.low)) | movemask16(Test{}(v.high)) << 16;
}
FP_INLINE std::uint32_t equal_bits(window_bytes v, const unsigned char* pattern) {
    const window_bytes p = load(pattern);
    return movemask16(reinterpret_cast<bytes16>(v.low == p.low)) | movemask16(reinterpret_cast<bytes16>(v.high == p.high)) << 16;
}
constexpr bool exact_stores = false;
FP_INLINE void store_first(unsigned char* out, window_bytes v, long n) {
    const window_bytes take = load(first_n_bytes + window - n), old = load(out);
    store(out, {(v.low & take.low) | (old.low & ~take.low), (v.high & take.high) | (old.high & ~take.high)});
}
#include "fastpath_passes.h"
#undef FP_TARGET

// ---------------------------------------------------------------------------
// "charSet" to "multiByte": one run per call, of one of the locale's three
// charsets, taken whole when it is all ASCII or all pairs that pass
// isbig5hk (the plain loop copies such a run as it is, dropping nothing).

// The n bytes at p (n >= 1) as two pieces of `size` bytes, the largest of
// 16, 8, 4, 2 and 1 not above n: one at p, one ending at p + n.  They
// overlap unless n is twice the size; n up to 32 is covered.  Only bytes of
// p[0..n) are read.
struct run_pieces {
    bytes16 head, tail;
    long size;
};

template <long size>
FP_INLINE run_pieces pieces_of(const unsigned char* p, long n) {
    run_pieces r{{}, {}, size};
    std::memcpy(&r.head, p, size);
    std::memcpy(&r.tail, p + n - size, size);
    return r;
}

FP_INLINE run_pieces load_pieces(const unsigned char* p, long n) {
    if (n >= 16) return pieces_of<16>(p, n);
    if (n >= 8) return pieces_of<8>(p, n);
    if (n >= 4) return pieces_of<4>(p, n);
    if (n >= 2) return pieces_of<2>(p, n);
    return pieces_of<1>(p, n);
}

template <long size>
FP_INLINE void store_pieces_of(unsigned char* out, const run_pieces& r, long n) {
    std::memcpy(out, &r.head, size);
    std::memcpy(out + n - size, &r.tail, size);
}

FP_INLINE void store_pieces(unsigned char* out, const run_pieces& r, long n) {
    switch (r.size) {
        case 16: return store_pieces_of<16>(out, r, n);
        case 8: return store_pieces_of<8>(out, r, n);
        case 4: return store_pieces_of<4>(out, r, n);
        case 2: return store_pieces_of<2>(out, r, n);
        default: return store_pieces_of<1>(out, r, n);
    }
}

// Whether `size` bytes of a piece (lanes 0 to size - 1) are all ASCII, or
// all pairs that pass isbig5hk.
FP_INLINE bool piece_passes(bytes16 v, long size, bool ascii) {
    const std::uint32_t lanes = first_bits(size);
    if (ascii) return (movemask16(v) & lanes) == 0;
    return (movemask16(big5hk_pair_bytes(v)) & lanes) == lanes;
}

__attribute__((noinline)) int cstombs_pieces(BIG5HK_CONVERT_ARGS) {
    const long n = *from_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    auto plain = [&] { return big5hk_cstombs(conv, from, from_left, to, to_left, args, num_args); };
    const bool ascii = in[0] < 0x80;
    if (!ascii && (n & 1) != 0) return plain();
    if (n <= 2 * 16) {
        const run_pieces r = load_pieces(in, n);
        if (!piece_passes(r.head, r.size, ascii) || !piece_passes(r.tail, r.size, ascii)) return plain();
        store_pieces(out, r, n);
    } else {
        // Pieces of 16 at even offsets, the last one ending at the end.
        for (long i = 0;; i += 16) {
            const long at = i + 16 < n ? i : n - 16;
            bytes16 v;
            std::memcpy(&v, in + at, sizeof v);
            if (!piece_passes(v, 16, ascii)) return plain();
            if (at == n - 16) break;
        }
        copy_bytes(out, in, n);
    }
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + n));
    *from_left = 0;
    *to = reinterpret_cast<XPointer>(out + n);
    *to_left -= static_cast<int>(n);
    return 0;
}


// Runs of other charsets (and calls without room for the whole run) go
// straight to the plain loop.
int cstombs(BIG5HK_CONVERT_ARGS) {
    const XlcCharSet* own = converter_charsets(conv);
    const XlcCharSet charset = num_args > 0 ? reinterpret_cast<XlcCharSet>(args[0]) : nullptr;
    if (*from_left <= 0 || *to_left < *from_left || charset == nullptr ||
        (charset != own[0] && charset != own[1] && charset != own[2]))
        return big5hk_cstombs(conv, from, from_left, to, to_left, args, num_args);
    return cstombs_pieces(conv, from, from_left, to, to_left, args, num_args);
}

}  // namespace sse2

// The entry has checked num_args >= 1 (args[0] names one of the locale's
// charsets), and the plain loop reads it only as a count above zero: with
// six arguments, all in registers, the pass needs no frame to reach a
// seventh on the stack, and it hands over to the plain loop with a jump to
// cstombs_plain, which gives it num_args 1.
__attribute__((noinline)) int cstombs_plain(XlcConv conv, XPointer* from, int* from_left, XPointer* to, int* to_left,
                                            XPointer* args) {
    return big5hk_cstombs(conv, from, from_left, to, to_left, args, 1);
}

FP_TARGET_AVX512 __attribute__((noinline)) int avx512::cstombs_masked(XlcConv conv, XPointer* from, int* from_left,
                                                                      XPointer* to, int* to_left, XPointer* args) {
    const long n = *from_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const __mmask32 run = first_n_mask(n);
    const window_bytes v = reinterpret_cast<window_bytes>(_mm256_maskz_loadu_epi8(run, in));
    // The bytes past the run are zeros: ASCII, and no pair.
    const bool passes =
        in[0] < 0x80 ? bits<high_test>(v) == 0 : (n & 1) == 0 && (big5hk_pair_bits_from_memory(v) & run) == run;
    if (!passes) return cstombs_plain(conv, from, from_left, to, to_left, args);
    _mm256_mask_storeu_epi8(out, run, reinterpret_cast<__m256i>(v));
    *from += n;
    *from_left = 0;
    *to += n;
    *to_left -= static_cast<int>(n);
    return 0;
}

// The checks of the SSE2 entry, without the masked pass's setting up.
FP_TARGET_AVX512 int avx512::cstombs(BIG5HK_CONVERT_ARGS) {
    const XlcCharSet* own = converter_charsets(conv);
    const XlcCharSet charset = num_args > 0 ? reinterpret_cast<XlcCharSet>(args[0]) : nullptr;
    if (*from_left <= 0 || *to_left < *from_left || charset == nullptr ||
        (charset != own[0] && charset != own[1] && charset != own[2]))
        return big5hk_cstombs(conv, from, from_left, to, to_left, args, num_args);
    if (*from_left > window) return sse2::cstombs_pieces(conv, from, from_left, to, to_left, args, num_args);
    return cstombs_masked(conv, from, from_left, to, to_left, args);
}

// ---------------------------------------------------------------------------
// "multiByte" to "compoundText" with AVX-512: the text in 64-byte blocks at
// a fixed stride, so that no load waits for the previous block's results.
// Each block's byte tests give, as 64-bit masks, where its characters start
// and of which class, and so where runs begin (a character whose class
// differs from the one before it); what a block hands the next is two bits'
// worth: whether its last pair's trail is the next block's first byte, and
// the class of its last character.  While the room holds a block's output
// with 64 bytes to spare, its bytes and the designations of the runs that
// start in it go out with whole-vector stores as it is read; near the
// room's end, runs go out when their end is known, with stores of exactly
// their bytes (put_run).  A block with a byte
// that begins no character hands the run it is in to encode_run (the
// 32-byte passes and the plain loops); the last bytes of the text and of
// the room go to the plain loops.

namespace avx512 {

constexpr long block = 64;
constexpr std::uint64_t even_bytes_64 = 0x5555555555555555;

FP_TARGET_AVX512 FP_INLINE std::uint64_t within_bits_64(__m512i v, unsigned char lo, unsigned char hi) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(lo))),
                                  _mm512_set1_epi8(static_cast<char>(hi - lo)));
}
FP_TARGET_AVX512 FP_INLINE std::uint64_t equal_bits_64(__m512i v, unsigned char c) {
    return _mm512_cmpeq_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
}

// The characters of the block at p (p[0..64] readable), one bit per byte
// where one starts: ASCII bytes, Big5 pairs, HKSCS pairs.  trail_first: the
// block's first byte is the trail of the previous block's last pair.
// `bad` has the first byte that leads no pair where a character starts
// (the plain loop skips it alone, so what follows it here is not to be
// trusted), 0 for none.  lead_last: a pair starts at byte 63.
struct block_chars {
    std::uint64_t ascii, big5, hkscs, bad;
    bool lead_last;
};

FP_TARGET_AVX512 FP_INLINE block_chars chars_of_block(const unsigned char* p, bool trail_first) {
    const __m512i v = _mm512_loadu_si512(p), next = _mm512_loadu_si512(p + 1);  // next: each byte's trail
    // Where pairs start: in each stretch of high bytes, every other byte
    // from the stretch's first (a character starts behind every ASCII byte,
    // be it a character or a trail).  Adding a stretch's first bit to the
    // stretch carries through it, which marks the stretches that start at
    // odd bytes.
    const std::uint64_t high = static_cast<std::uint64_t>(_mm512_movepi8_mask(v)) & ~std::uint64_t{trail_first};
    const std::uint64_t odd_firsts = high & ~(high << 1) & ~even_bytes_64;
    const std::uint64_t odd_stretches = high & ~(high + odd_firsts);
    const std::uint64_t leads = (odd_stretches & ~even_bytes_64) | (high & ~odd_stretches & even_bytes_64);
    const std::uint64_t ascii = ~high & ~(leads << 1) & ~std::uint64_t{trail_first};
    // The pairs' classes as the tables give them (classify.h).  Nearly every
    // pair is of the common Big5 form (common_big5_bytes); only a block with
    // others takes the other tests.
    const std::uint64_t trail_low = within_bits_64(next, 0x40, 0x7E), trail_high = within_bits_64(next, 0xA1, 0xFE);
    const std::uint64_t common_big5 =
        (within_bits_64(v, 0xA1, 0xC5) | within_bits_64(v, 0xC9, 0xF8)) & (trail_low | trail_high);
    if ((leads & ~common_big5) == 0) return {ascii, leads, 0, 0, (leads >> 63) != 0};
    const std::uint64_t big5_pair = common_big5 | (equal_bits_64(v, 0xC6) & trail_low) |
                                    (equal_bits_64(v, 0xF9) & (trail_low | within_bits_64(next, 0xA1, 0xD5)));
    const std::uint64_t pair = within_bits_64(v, 0x81, 0xFE) & (trail_low | trail_high | equal_bits_64(next, 0x7F));
    const std::uint64_t bad = leads & ~pair;
    return {ascii, leads & big5_pair, leads & pair & ~big5_pair, bad & -bad, (leads >> 63) != 0};
}

// The characters of the block that begin a run: those whose class differs
// from the character before them.  That one is the ASCII byte just before,
// or else the pair two bytes before (the byte between is its trail); the
// block's first characters look back at `last`, the class of the previous
// block's last character, which is a pair at byte 63 when trail_first.
FP_TARGET_AVX512 FP_INLINE std::uint64_t run_firsts(const block_chars& c, char_class last, bool trail_first) {
    const std::uint64_t ascii_before = c.ascii << 1 | std::uint64_t{last == class_ascii};
    const unsigned pair_at = trail_first ? 1 : 0;  // where the previous block's last pair shows in "two before"
    const std::uint64_t big5_before = c.big5 << 2 | std::uint64_t{last == class_big5} << pair_at;
    const std::uint64_t hkscs_before = c.hkscs << 2 | std::uint64_t{last == class_hkscs} << pair_at;
    return (c.ascii & ~ascii_before) | ((c.big5 | c.hkscs) & ascii_before) | (c.big5 & hkscs_before) |
           (c.hkscs & big5_before);
}

// The class of the character at bit b of the block, which starts one.
FP_TARGET_AVX512 FP_INLINE char_class class_at_bit(const block_chars& c, long b) {
    return static_cast<char_class>((c.big5 >> b & 1) | (c.hkscs >> b & 1) << 1);
}

// The class of the block's last character.
FP_TARGET_AVX512 FP_INLINE char_class last_class(const block_chars& c) {
    return class_at_bit(c, c.lead_last ? 63 : (c.ascii >> 63 & 1) ? 63 : 62);
}

// n >= 1 bytes from in to out, exactly those.
FP_TARGET_AVX512 FP_INLINE void copy_run(unsigned char* out, const unsigned char* in, long n) {
    for (; n > block; n -= block, in += block, out += block) _mm512_storeu_si512(out, _mm512_loadu_si512(in));
    const __mmask64 tail = _bzhi_u64(~0ull, static_cast<unsigned>(n));
    _mm512_mask_storeu_epi8(out, tail, _mm512_maskz_loadu_epi8(tail, in));
}

// The run of class k, in[at->i, end) (whole characters), with its
// designation at out + at->w, exactly their bytes; the caller has made sure
// of the room.
FP_TARGET_AVX512 FP_INLINE void put_run(const unsigned char* in, long end, unsigned char* out, char_class k,
                                        ct_progress* at) {
    const long d = store_designation(out + at->w, k);
    copy_run(out + at->w + d, in + at->i, end - at->i);
    at->w += d + end - at->i;
    at->i = end;
}

// The stores of a block's run of class k that starts at its byte b, with
// whole-vector stores, which cost a fraction of masked ones here: the
// designation's 32-byte window at out + b + shift, then the 64 bytes of in
// from b behind it.  shift (where b's byte goes, less b) grows by the
// designation's length, which it returns.
FP_TARGET_AVX512 FP_INLINE long put_run_start(const unsigned char* in, unsigned char* out, long b, char_class k,
                                              long shift) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + shift),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(designation_windows[k])));
    shift += ct_designation_length[k];
    _mm512_storeu_si512(out + b + shift, _mm512_loadu_si512(in + b));
    return shift;
}

// put_run when the room holds the run with one byte to spare (the encoder's
// rule for each character), else false.
FP_TARGET_AVX512 FP_INLINE bool put_run_if_room(const unsigned char* in, long end, unsigned char* out, long room,
                                                char_class k, ct_progress* at) {
    if (at->w + ct_designation_length[k] + (end - at->i) >= room) return false;
    put_run(in, end, out, k, at);
    return true;
}

// encode_run in a function of its own: its 32-byte loop, which long runs
// take, then keeps its registers to itself.
FP_TARGET_AVX512 __attribute__((noinline)) bool encode_long_run(XlcConv conv, const unsigned char* in, long left,
                                                                unsigned char* out, long room, ct_progress* at) {
    return encode_run(conv, in, left, out, room, at);
}

FP_TARGET_AVX512 __attribute__((noinline)) int mbstocts_64(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left, room = *to_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    char_class k = run_class(in);  // of the run in hand, the one at at.i, and of the character before q
    if (k == class_unconvertible) return big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
    ct_progress at;
    // The blocks start at q; a block is read while the input holds it and the
    // byte past it (the trail of a pair at its last byte).
    long q = 0;
    bool trail_first = false;
    for (;;) {
        // The hot loop, while the input holds two blocks from q (the stores
        // read up to 127 bytes past q).  Each block's output goes out as the
        // block is read, at w, where q's byte goes: the block's bytes, then
        // for each run that starts in it its designation and the block's
        // bytes from there on (put_run_start).  Each store writes up to 63
        // bytes past what it has to, which the next store overwrites, and the
        // block's last ones spill into the 64 bytes behind its output, where
        // the next block's stores begin.  The room's own 64 bytes there are
        // read before the block's stores (none has touched them: a block
        // writes at most 64 bytes past its output, which is at least 64
        // bytes long) and written back when the loop ends.  Its room check,
        // once a block: the output up to the block's end and the 64 bytes
        // behind it.  (A fixed number of run stores a block, without the
        // loop's branch, measured slower: the stores cost more than the
        // branch's misses.)
        //
        // The run in hand (at.i, class k, its designation at at.w) goes out
        // before the first block, up to q.  Where the loop ends, the next
        // run in hand is the one that starts at q, or the plain loop takes
        // an ASCII run on from q, or `at` names its start and what follows
        // writes it again, the same bytes: it ends no sooner than q, whose
        // byte has 64 bytes of room left.
        bool long_run = false;  // the run in hand fills the block at q (not an ASCII one)
        long w = at.w + ct_designation_length[k] + (q - at.i);
        long run_at = at.i, run_to = at.w;
        bool stored = false;
        __m512i room_behind = _mm512_setzero_si512();  // the room's own bytes at w, once stored
        while (left - q > 2 * block) {
            const __m512i v = _mm512_loadu_si512(in + q);
            // An ASCII run goes on through a block of ASCII bytes: one test.
            const bool ascii_block = k == class_ascii && _mm512_movepi8_mask(v) == 0;
            const block_chars c = ascii_block ? block_chars{~0ull, 0, 0, 0, false} : chars_of_block(in + q, trail_first);
            const std::uint64_t firsts = ascii_block ? 0 : run_firsts(c, k, trail_first);
            const long grown = ct_designation_length[class_ascii] * _mm_popcnt_u64(firsts & c.ascii) +
                               ct_designation_length[class_big5] * _mm_popcnt_u64(firsts & c.big5) +
                               ct_designation_length[class_hkscs] * _mm_popcnt_u64(firsts & c.hkscs);
            const long next_w = w + block + grown;
            long_run = firsts == 0 && !ascii_block && c.bad == 0;
            if (c.bad != 0 || long_run || next_w + block >= room) break;
            if (!stored) {
                room_behind = _mm512_loadu_si512(out + w);
                put_run_start(in + run_at, out + run_to, 0, k, 0);
                stored = true;
            }
            const __m512i next_room_behind = _mm512_loadu_si512(out + next_w);
            _mm512_storeu_si512(out + w, v);
            if (firsts != 0) {
                long shift = 0;
                for (std::uint64_t f = firsts; f != 0; f = _blsr_u64(f)) {
                    const long b = static_cast<long>(_tzcnt_u64(f));
                    shift = put_run_start(in + q, out + w, b, class_at_bit(c, b), shift);
                }
                const long last = 63 - __builtin_clzll(firsts);
                run_at = q + last;
                run_to = next_w - block + last - ct_designation_length[last_class(c)];
            }
            room_behind = next_room_behind;
            w = next_w;
            k = last_class(c);
            trail_first = c.lead_last;
            q += block;
        }
        if (stored) {
            _mm512_storeu_si512(out + w, room_behind);
            const char_class at_q = classify_at(in + q, left - q);  // left - q > 64
            if (!trail_first && at_q != k && at_q != class_unconvertible) {
                // The run in hand ends at q: the one that starts there is in hand, none of it out.
                at.i = q;
                at.w = w;
                k = at_q;
            } else if (k == class_ascii && at_q == class_ascii) {
                // An ASCII run goes on at q (it may have gone through many
                // blocks): the plain "multiByte" to "charSet" takes it on
                // from there, and the blocks start afresh behind it.
                plain_run(conv, in, left, out, room, q, w, &at);
                k = at.i < left ? classify_at(in + at.i, left - at.i) : class_ascii;
                if (at.i == left || k == class_ascii || k == class_unconvertible)  // the end, or out of room
                    return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
                q = at.i;
                trail_first = false;
                continue;
            } else {
                // A run of pairs, which began in the block before q (a block
                // it fills ends the loop), or an ASCII run ended by a byte
                // that is no character at q: from its start again.
                at.i = run_at;
                at.w = run_to;
            }
        }
        if (left - q <= block) break;
        if (!long_run) {
            // A block with a byte that is no character, or near the room's
            // end, or the last but one: its runs one by one while they fit,
            // up to that byte.
            const block_chars c = chars_of_block(in + q, trail_first);
            const std::uint64_t firsts = run_firsts(c, k, trail_first) & (c.bad - 1);
            bool fits = true;
            for (std::uint64_t f = firsts; f != 0 && fits; f &= f - 1) {
                const long b = static_cast<long>(_tzcnt_u64(f));
                fits = put_run_if_room(in, q + b, out, room, k, &at);
                if (fits) k = class_at_bit(c, b);
            }
            if (!fits) return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
            if (c.bad == 0 && (firsts != 0 || left - q <= 2 * block)) {
                k = last_class(c);
                trail_first = c.lead_last;
                q += block;
                continue;
            }
        }
        // A byte that is no character, or a run that fills a block (copied
        // as it is scanned, not scanned and then copied): the run in hand
        // the way of the 32-byte passes (which leave the byte that is no
        // character to the plain loops), and the blocks afresh behind it, at
        // a run's start.
        do {
            if (left - at.i <= window || room - at.w <= longest_designation + window ||
                !encode_long_run(conv, in, left, out, room, &at) || left - at.i <= block)
                return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
            k = run_class(in + at.i);
        } while (k == class_unconvertible);
        q = at.i;
        trail_first = false;
    }
    // The end of the input: the run in hand reaches q (q + 1 behind a pair
    // at the last block's end).  It goes out up to there, and the plain
    // "multiByte" to "charSet" takes the rest of it where it goes on.  Where
    // it ends at a byte that is no character (which the plain encoder skips,
    // keeping the run's designation), or does not fit, the plain encoder
    // takes it from its start.
    const long end = q + trail_first;  // q < left, end <= left
    const char_class next = end < left ? classify_at(in + end, left - end) : class_ascii;
    if (end == at.i || next == class_unconvertible || !put_run_if_room(in, end, out, room, k, &at))
        return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
    if (end < left && next == k) plain_run(conv, in, left, out, room, at.i, at.w, &at);
    return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
}

// Short texts and rooms as for the 32-byte passes; what the blocks leave goes
// to the plain encoder from mbstocts_64.
FP_TARGET_AVX512 int mbstocts_wide(BIG5HK_CONVERT_ARGS) {
    if (mbstocts_plain_only(from_left, to_left))
        return big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
    return mbstocts_64(conv, from, from_left, to, to_left, args, num_args);
}

}  // namespace avx512

// ---------------------------------------------------------------------------
// Choosing at open.

enum class fast_isa { none, sse2, avx2, avx512 };

bool has_avx512_passes() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// LCBIG5HK_FASTPATH=0 keeps the plain loops; =sse2 and =avx2 take those
// passes where better ones would be used (=avx2 on a processor without AVX2
// the SSE2 ones); anything else, or nothing, the best the processor has.
fast_isa chosen_isa() {
    const char* choice = std::getenv("LCBIG5HK_FASTPATH");
    const auto is = [choice](const char* name) { return choice != nullptr && std::strcmp(choice, name) == 0; };
    if (is("0")) return fast_isa::none;
    if (is("sse2")) return fast_isa::sse2;
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return fast_isa::sse2;
    if (is("avx2") || !has_avx512_passes()) return fast_isa::avx2;
    return fast_isa::avx512;
}

struct pass_set {
    XlcConvertProc mbstocs, cstombs, mbstocts, ctstombs;
};
constexpr pass_set sse2_passes{sse2::mbstocs, sse2::cstombs, sse2::mbstocts, sse2::ctstombs};
constexpr pass_set avx2_passes{avx2::mbstocs, sse2::cstombs, avx2::mbstocts, avx2::ctstombs};
// The Compound Text decoder stores its runs inside one call, where the
// blend's wait is short: its AVX-512 pass measured no faster on the real
// text and 5 to 12 % slower on long Big5 runs (cjk), so the AVX2 one serves.
constexpr pass_set avx512_passes{avx512::mbstocs, avx512::cstombs, avx512::mbstocts_wide, avx2::ctstombs};

XlcConvertProc fast_convert(XlcConvertProc plain, fast_isa isa) {
    const pass_set& p = isa == fast_isa::avx512 ? avx512_passes : isa == fast_isa::avx2 ? avx2_passes : sse2_passes;
    if (plain == big5hk_mbstocs) return p.mbstocs;
    if (plain == big5hk_mbstocts) return p.mbstocts;
    if (plain == big5hk_ctstombs) return p.ctstombs;
    if (plain == big5hk_cstombs) return p.cstombs;
    return nullptr;
}

void fill_designation_windows() {
    static const bool filled = [] {
        for (int row = 0; row < num_ct_data; ++row)
            std::memcpy(designation_windows[row], default_ct_data[row].designation, ct_designation_length[row]);
        return true;
    }();
    (void)filled;
}

}  // namespace

const XlcConvMethodsRec* fastpath_methods(XLCd lcd, const XlcConvMethodsRec* plain, big5hk_converter* conv) {
    const fast_isa isa = chosen_isa();
    if (isa == fast_isa::none) return plain;
    const XlcConvertProc fast = fast_convert(plain->convert, isa);
    if (fast == nullptr) return plain;
    // The passes charge each character its bytes, as the plain loops do
    // where no charset's char_size is larger.
    for (int k = 0; k < 3; ++k) {
        code_set_info cs;
        if (!lookup_code_set(lcd, k, &cs) || cs.char_size > class_bytes(static_cast<char_class>(k))) return plain;
        conv->charsets[k] = cs.charset;
    }
    fill_designation_windows();
    conv->methods = *plain;
    conv->methods.convert = fast;
    return &conv->methods;
}

#else

const XlcConvMethodsRec* fastpath_methods(XLCd, const XlcConvMethodsRec* plain, big5hk_converter*) { return plain; }

#endif
