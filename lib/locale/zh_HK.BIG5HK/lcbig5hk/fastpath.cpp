// Fast paths of the run converters (see fastpath.h).
//
// The byte tests are written once on GCC vector types and compiled for
// AVX2 and for SSE2 (where a 32-byte vector is two registers); the window
// passes (fastpath_passes.h) are included once for each.  "charSet" to
// "multiByte" gets its input as one run per call, mostly shorter than a
// window: it reads the run as two overlapping pieces and needs no AVX2.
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
FP_TARGET FP_INLINE void store_first(unsigned char* out, window_bytes v, long n) {
    const window_bytes take = load(first_n_bytes + window - n);
    store(out, (v & take) | (load(out) & ~take));
}
#include "fastpath_passes.h"
#undef FP_TARGET
}  // namespace avx2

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

// ---------------------------------------------------------------------------
// Choosing at open.

enum class fast_isa { none, sse2, avx2 };

// LCBIG5HK_FASTPATH=0 keeps the plain loops, =sse2 the SSE2 passes where
// AVX2 would be used; anything else, or nothing, the best the processor has.
fast_isa chosen_isa() {
    const char* choice = std::getenv("LCBIG5HK_FASTPATH");
    if (choice != nullptr && std::strcmp(choice, "0") == 0) return fast_isa::none;
    if (choice != nullptr && std::strcmp(choice, "sse2") == 0) return fast_isa::sse2;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? fast_isa::avx2 : fast_isa::sse2;
}

XlcConvertProc fast_convert(XlcConvertProc plain, fast_isa isa) {
    const bool avx2 = isa == fast_isa::avx2;
    if (plain == big5hk_mbstocs) return avx2 ? avx2::mbstocs : sse2::mbstocs;
    if (plain == big5hk_mbstocts) return avx2 ? avx2::mbstocts : sse2::mbstocts;
    if (plain == big5hk_ctstombs) return avx2 ? avx2::ctstombs : sse2::ctstombs;
    if (plain == big5hk_cstombs) return sse2::cstombs;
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
