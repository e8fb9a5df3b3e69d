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
constexpr long longest_designation = 18;  // no designation of the module's is longer
static_assert(ct_designation_length[0] <= longest_designation && ct_designation_length[1] <= longest_designation &&
              ct_designation_length[2] <= longest_designation);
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
// The Compound Text converters in 64-byte blocks (AVX-512).

#include "fastpath_encode_blocks.h"
#include "fastpath_decode_blocks.h"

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
