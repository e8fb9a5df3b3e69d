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
// "compoundText" to "multiByte" with AVX-512 (and VBMI, VBMI2): the
// module's own text in 64-byte blocks at a fixed stride, all its runs at
// once, not run after run.  The module writes each run as one of its three
// designations and the run's text, which holds no escape byte, so in a
// block the escape bytes show every designation: each is taken for the
// designation its second byte and its eleventh byte name, its bytes are
// the escape bit times a stretch of ones, and every byte of them is
// compared with the designation's own (each row's designation, repeated,
// expanded into its bytes).  The kept bytes (all but the designations)
// take the class of the last designation before them, and are tested as
// that class: text bytes after the ASCII one, pairs that pass isbig5hk
// after the others (the plain decoder's tests).  One compress drops the
// designations, one whole-vector store writes the rest.  What one block
// hands the next is a few bits: the class of the run in hand, the parity of
// its pairs, and the bytes of a designation that goes on into it; the
// output cursor moves by the count of kept bytes.  A block inside one run
// (no escape byte, nothing carried in) is tested and stored as it is.
//
// A block with anything else (another escape sequence, a byte a run does
// not keep as it stands, a run of pairs of odd length) and the last bytes
// of the text and of the room go to the window way of the 32-byte
// decoder, from the designation of the run open at the block's start, run
// by run past the first byte the block did not take; that hands what it
// does not settle to the plain decoder (see ctstombs_windows).

namespace avx512 {

#define FP_TARGET_VBMI \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

// The numbers 0 to 63, a byte each.
struct block_offsets_table {
    unsigned char bytes[block];
};
constexpr block_offsets_table make_byte_offsets() {
    block_offsets_table t{};
    for (int i = 0; i < block; ++i) t.bytes[i] = static_cast<unsigned char>(i);
    return t;
}
alignas(64) constexpr block_offsets_table byte_offsets = make_byte_offsets();

// Each designation repeated, from each of its bytes: 64 bytes from
// designation_runs[row] + k are its bytes from the k-th on, over and over.
// Expanded into the bits of a block's designations of that row (in order),
// they give every byte its expected value.
constexpr long longest_ct_designation = 17;
struct designation_runs_table {
    unsigned char bytes[num_ct_data][block + longest_ct_designation];
};
constexpr designation_runs_table make_designation_runs() {
    designation_runs_table t{};
    for (int row = 0; row < num_ct_data; ++row)
        for (long i = 0; i < block + longest_ct_designation; ++i)
            t.bytes[row][i] = static_cast<unsigned char>(default_ct_data[row].designation[i % ct_designation_length[row]]);
    return t;
}
constexpr designation_runs_table designation_runs = make_designation_runs();

// The bytes that tell the designations apart: the second ('(' for ASCII,
// '%' for the others) and, of those with '%', the eleventh.
constexpr unsigned char second_of_ascii = '(', second_of_pairs = '%';
constexpr unsigned char eleventh_of_big5 = 'B', eleventh_of_hkscs = 'H';
static_assert(default_ct_data[0].designation[1] == second_of_ascii && default_ct_data[1].designation[1] == second_of_pairs &&
              default_ct_data[2].designation[1] == second_of_pairs &&
              default_ct_data[1].designation[10] == eleventh_of_big5 &&
              default_ct_data[2].designation[10] == eleventh_of_hkscs && ct_designation_length[0] < 10);
static_assert(ct_designation_length[1] <= longest_ct_designation && ct_designation_length[2] <= longest_ct_designation);

// Pairs of the designation at bit e start at bit e + length: the escape
// bits from which they start at odd bits.
constexpr std::uint64_t odd_text_after(int row) {
    return (ct_designation_length[row] & 1) != 0 ? even_bytes_64 : ~even_bytes_64;
}

FP_TARGET_VBMI FP_INLINE __m512i bytes_of(long c) { return _mm512_set1_epi8(static_cast<char>(c)); }

// The 64 bytes at p, loaded into a register of their own: an expand that
// reads its source from memory is many times slower than a load and one
// from a register.
FP_TARGET_VBMI FP_INLINE __m512i in_register(const unsigned char* p) {
    __m512i v = _mm512_loadu_si512(p);
    asm("" : "+v"(v));
    return v;
}

// The bits from each of `starts` (escape bits) up to the next escape bit,
// and from bit 0 up to the first when `in_hand`: each stretch is the next
// escape bit less its start, and pext and pdep move every escape bit's
// start bit to the escape bit after it.
FP_TARGET_VBMI FP_INLINE std::uint64_t stretches(std::uint64_t esc, std::uint64_t starts, bool in_hand) {
    const std::uint64_t first = in_hand;
    return _pdep_u64(_pext_u64(starts, esc) << 1 | first, esc) - starts - first;
}

// The bytes of the designations of one row that start at `starts`: this
// block's bits, and the next block's (those that go on past it).  The
// product adds a stretch of `length` ones at every start; where two
// overlap it carries, and the bits come out fewer than length per start.
struct designation_bits {
    std::uint64_t here, next;
};
FP_TARGET_VBMI FP_INLINE designation_bits spans_of(std::uint64_t starts, int row) {
    const unsigned __int128 spans = static_cast<unsigned __int128>(starts) * ((1ull << ct_designation_length[row]) - 1);
    return {static_cast<std::uint64_t>(spans), static_cast<std::uint64_t>(spans >> 64)};
}

// Where the blocks stand: the block at q, the output cursor w; the run in
// hand (the one open at q): of pairs or not, its pairs' leads at odd bits;
// the block's first bytes that end a designation begun in the block
// before, by its row; the end of the input's last byte kept; and, when the
// blocks stop, where the run in hand begins (its designation, or the
// blocks' start), in the input and the output.
struct ct_blocks {
    long q, w;
    bool pairs = false, odd_leads = false;
    std::uint64_t carried_ascii = 0, carried_big5 = 0, carried_hkscs = 0;
    long run_at, run_out;
    long produced_end;
};

// The blocks from b.q (a run's start) while the input holds the block and
// the 16 bytes behind it (the escape bytes' eleventh bytes) and the room
// 128 bytes (the block's store, which writes up to 64 bytes past the kept
// bytes, and the 64 bytes behind those, read before the store writes over
// them).  The room's own bytes at the cursor are kept in `room_ahead`
// (originals of out[w, w + 64)) and written back when the blocks stop, so
// the room past the cursor keeps its values.  Returns the first byte of the
// input that a block did not take, or `left` when the blocks stopped for
// the end of the text or the room; b.q stops at the block.
// Not inlined, and on a copy of the state: the loop keeps it all in
// registers, none taken by the decoder around it.
FP_TARGET_VBMI __attribute__((noinline)) long run_blocks(const unsigned char* in, long left, unsigned char* out,
                                                         long room, ct_blocks& at) {
    ct_blocks b = at;
    const __m512i offsets = _mm512_load_si512(byte_offsets.bytes);
    __m512i room_ahead = _mm512_loadu_si512(out + b.w);
    long stopped_at = left;
    while (left - b.q >= block + 16 && room - b.w >= 2 * block) {
        const unsigned char* p = in + b.q;
        const __m512i v = _mm512_loadu_si512(p), second = _mm512_loadu_si512(p + 1);
        const __m512i ahead = _mm512_loadu_si512(out + b.w + block);
        const std::uint64_t esc = equal_bits_64(v, 0x1B);
        // Text bytes (signed, 20-7F are those above 1F) and pairs that pass isbig5hk.
        const std::uint64_t text = _mm512_cmpgt_epi8_mask(v, bytes_of(0x1F)) | within_bits_64(v, 0x09, 0x0A);
        const std::uint64_t pair_ok = within_bits_64(v, 0x81, 0xFE) &
                                      (within_bits_64(second, 0x40, 0x7F) | within_bits_64(second, 0xA1, 0xFE));
        if ((esc | b.carried_ascii | b.carried_big5 | b.carried_hkscs) == 0) {
            // Inside one run (long runs): its test, and the block as it is.
            const std::uint64_t leads = b.odd_leads ? ~even_bytes_64 : even_bytes_64;
            const std::uint64_t wrong = b.pairs ? leads & ~pair_ok : ~text;
            if (wrong != 0) {
                stopped_at = b.q + static_cast<long>(_tzcnt_u64(wrong));
                break;
            }
            _mm512_storeu_si512(out + b.w, v);
            room_ahead = ahead;
            b.produced_end = b.q + block;
            b.w += block;
            b.q += block;
            continue;
        }
        const __m512i eleventh = _mm512_loadu_si512(p + 10);
        const std::uint64_t esc_pairs = esc & equal_bits_64(second, second_of_pairs);
        const std::uint64_t esc_ascii = esc & equal_bits_64(second, second_of_ascii);
        const std::uint64_t esc_big5 = esc_pairs & equal_bits_64(eleventh, eleventh_of_big5);
        const std::uint64_t esc_hkscs = esc_pairs & equal_bits_64(eleventh, eleventh_of_hkscs);
        std::uint64_t bad = esc & ~(esc_ascii | esc_big5 | esc_hkscs);
        // The designations' bytes, row by row, with the one carried in; they
        // must not overlap (nor carry inside a product): their count is the
        // sum of their lengths.
        const designation_bits ascii_bytes = spans_of(esc_ascii, 0), big5_bytes = spans_of(esc_big5, 1),
                               hkscs_bytes = spans_of(esc_hkscs, 2);
        const std::uint64_t of_ascii = ascii_bytes.here | b.carried_ascii, of_big5 = big5_bytes.here | b.carried_big5,
                            of_hkscs = hkscs_bytes.here | b.carried_hkscs;
        const std::uint64_t designations = of_ascii | of_big5 | of_hkscs;
        const long carried_ascii = _mm_popcnt_u64(b.carried_ascii), carried_big5 = _mm_popcnt_u64(b.carried_big5),
                   carried_hkscs = _mm_popcnt_u64(b.carried_hkscs);
        const long lengths = ct_designation_length[0] * _mm_popcnt_u64(esc_ascii) +
                             ct_designation_length[1] * _mm_popcnt_u64(esc_big5) +
                             ct_designation_length[2] * _mm_popcnt_u64(esc_hkscs) + carried_ascii + carried_big5 +
                             carried_hkscs;
        if (_mm_popcnt_u64(designations) + _mm_popcnt_u64(ascii_bytes.next | big5_bytes.next | hkscs_bytes.next) !=
            lengths)
            bad |= esc;
        // The expected bytes: each row's designation over and over, from the
        // carried one's first byte here (the length less the bytes left of
        // it, which is where the repeats start again when none are left).
        const long from_ascii = ct_designation_length[0] - carried_ascii,
                   from_big5 = ct_designation_length[1] - carried_big5,
                   from_hkscs = ct_designation_length[2] - carried_hkscs;
        // (Three expands side by side, joined by one three-way or.)
        const __m512i expected = _mm512_ternarylogic_epi64(
            _mm512_maskz_expand_epi8(of_ascii, in_register(designation_runs.bytes[0] + from_ascii)),
            _mm512_maskz_expand_epi8(of_big5, in_register(designation_runs.bytes[1] + from_big5)),
            _mm512_maskz_expand_epi8(of_hkscs, in_register(designation_runs.bytes[2] + from_hkscs)), 0xFE);
        bad |= _mm512_mask_cmpneq_epi8_mask(designations, v, expected);
        // The runs of pairs: from each of their designations' escape bytes to
        // the next escape byte (the run in hand from bit 0); of those, the
        // runs whose pairs lead at odd bits.
        const std::uint64_t pair_runs = stretches(esc, esc_big5 | esc_hkscs, b.pairs);
        const std::uint64_t odd_runs =
            stretches(esc, (esc_big5 & odd_text_after(1)) | (esc_hkscs & odd_text_after(2)), b.pairs && b.odd_leads);
        const std::uint64_t kept = ~designations;
        const std::uint64_t leads = kept & pair_runs & (odd_runs ^ even_bytes_64);
        bad |= (kept & ~pair_runs & ~text) | (leads & ~pair_ok);
        if (bad != 0) {
            stopped_at = b.q + static_cast<long>(_tzcnt_u64(bad));
            break;
        }
        _mm512_storeu_si512(out + b.w, _mm512_maskz_compress_epi8(kept, v));
        const long n = static_cast<long>(_mm_popcnt_u64(kept));
        room_ahead = _mm512_permutex2var_epi8(room_ahead, _mm512_add_epi8(offsets, bytes_of(n)), ahead);
        if (kept != 0) b.produced_end = b.q + block - static_cast<long>(__builtin_clzll(kept));
        b.carried_ascii = ascii_bytes.next;
        b.carried_big5 = big5_bytes.next;
        b.carried_hkscs = hkscs_bytes.next;
        b.pairs = pair_runs >> 63 != 0;
        b.odd_leads = odd_runs >> 63 != 0;
        b.w += n;
        b.q += block;
    }
    _mm512_storeu_si512(out + b.w, room_ahead);
    // The run in hand begins at the last escape byte before the block (the
    // runs hold none), its designation's; its text, behind the designation,
    // is what the output has of it.
    if (const auto* e = static_cast<const unsigned char*>(memrchr(in + at.q, 0x1B, b.q - at.q))) {
        const long designation = ct_designation_length[e[1] == second_of_ascii ? 0 : e[10] == eleventh_of_big5 ? 1 : 2];
        b.run_at = e - in;
        b.run_out = b.w - std::max(b.q - (b.run_at + designation), 0L);
    }
    at = b;
    return stopped_at;
}

// The decoder: the blocks, and behind them the window way for the run they
// leave, the runs up to the first byte they did not take, or the rest of
// the text; then the blocks again.  The window way, the plain decoder's
// part and the results are the window decoder's own (ct_decoding).
FP_TARGET_VBMI __attribute__((noinline)) int ctstombs_64(BIG5HK_CONVERT_ARGS) {
    ct_decoding d = start_decoding(conv, from, from_left, to, to_left, args, num_args);
    ct_step s = ct_step::on;
    bool plain_to_end = false;  // the plain decoder takes the rest of the text
    while (s == ct_step::on && !plain_to_end) {
        long until = d.left;
        if (d.left - d.pos >= block + 16 && d.room - d.w >= 2 * block) {
            ct_blocks b;
            b.q = b.run_at = d.pos, b.w = b.run_out = d.w, b.produced_end = d.produced_end;
            until = run_blocks(d.in, d.left, d.out, d.room, b);
            // The run in hand goes again from its designation: the window way
            // writes the same bytes over those the blocks wrote of it.
            if (b.produced_end != d.produced_end) d.produced_end = b.produced_end, d.exact = true;
            d.pos = b.run_at;
            d.w = b.run_out;
        }
        plain_to_end = !decode_windows(d, s, until);
    }
    return finish_decoding(d, s);
}

// The count-only pass and short texts: the plain decoder, as for the
// 32-byte passes.
FP_TARGET_VBMI int ctstombs_blocks(BIG5HK_CONVERT_ARGS) {
    if (*to == nullptr || *from_left < shortest_text_for_windows || *to_left < window)
        return big5hk_ctstombs(conv, from, from_left, to, to_left, args, num_args);
    return ctstombs_64(conv, from, from_left, to, to_left, args, num_args);
}

}  // namespace avx512

// ---------------------------------------------------------------------------
// Choosing at open.

enum class fast_isa { none, sse2, avx2, avx512 };

bool has_avx512_passes() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// The block decoder's byte permutes and compress.
bool has_block_decoder() { return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"); }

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
// The Compound Text decoder takes 64-byte blocks where the processor has
// VBMI and VBMI2; else the AVX2 window decoder serves (its AVX-512 build
// measured no faster on the real text and 5 to 12 % slower on long Big5
// runs, cjk, for it stores its runs inside one call, where the blend's wait
// is short).
constexpr pass_set avx512_passes{avx512::mbstocs, avx512::cstombs, avx512::mbstocts_wide, avx512::ctstombs_blocks};
constexpr pass_set avx512_passes_without_vbmi{avx512::mbstocs, avx512::cstombs, avx512::mbstocts_wide, avx2::ctstombs};

XlcConvertProc fast_convert(XlcConvertProc plain, fast_isa isa) {
    const pass_set& p = isa == fast_isa::avx512 ? (has_block_decoder() ? avx512_passes : avx512_passes_without_vbmi)
                        : isa == fast_isa::avx2 ? avx2_passes
                                                : sse2_passes;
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
