// Text of the charsets that standard Compound Text carries, converted by the
// C library (iconv) into a sink's target: the locale's Big5-HKSCS bytes, or
// UTF-8.
//
// Each thread keeps its own iconv descriptors, opened on first use, so no
// descriptor is ever shared between threads and none is opened per call.
#pragma once

#include <algorithm>

#include "ct_standard.h"
#include "sinks.h"

// Bytes of the UTF-8 sequence at p[0..n) when it is well formed (no
// overlong form, no surrogate, nothing past U+10FFFF); 0 when it is not.
long well_formed_utf8(const unsigned char* p, long n);

// The code point of the well-formed UTF-8 sequence p[0..length).
inline long utf8_code_point(const unsigned char* p, long length) {
    if (length == 1) return p[0];
    long c = p[0] & (0x7F >> length);
    for (long k = 1; k < length; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
}

// Pieces of at most this many bytes of Compound Text go to iconv in one call.
constexpr long foreign_piece_max = 256;

// The bytes of Compound Text, from p[0..n), that make whole characters of
// `cs`, at most `max` (but never less than one character, or one byte that
// begins none).  For `one` (max 1) it is exactly one character: U+00CA or
// U+00EA with the combining mark that the locale writes together with it
// (88 62, ...) counts as one.
long foreign_piece(const ct_charset& cs, text_target target, const unsigned char* p, long n, long max);

// What became of a piece of Compound Text, or of a whole stretch.
struct foreign_result {
    long consumed = 0;        // bytes of Compound Text read
    int dropped = 0;          // characters among them dropped (a byte that begins none, one)
    long produced_end = 0;    // bytes up to the end of the last character converted (0: none)
    int dropped_before = 0;   // characters dropped before produced_end
    long made = 0;            // bytes of target text written (for a piece)
};

// Converts a piece of `cs` (p[0..n), n at most foreign_piece_max plus one
// character) into `target` text at out, which holds 4 * n + 16 bytes.
// Characters that the target lacks, and bytes that begin no character, are
// dropped.
foreign_result foreign_convert(const ct_charset& cs, text_target target, const unsigned char* p, long n,
                               unsigned char* out);

// Big5-HKSCS pairs p[0..n) (whole pairs) as UTF-8 at out (room for 2 * n
// bytes: at most four for a pair); pairs the C library rejects are dropped,
// *rejected grows by their bytes.  Returns the bytes written.
long pairs_to_utf8(const unsigned char* p, long n, unsigned char* out, int* rejected);

// Offers the characters of `cs` in p[0..n) to the sink.  It reads all of
// them, or stops in front of the first character that does not fit.  While
// the sink surely has room the text goes to iconv in pieces; near the end
// of the room it goes one character at a time, so that every character
// that fits is converted.
template <typename Sink>
foreign_result decode_foreign(const ct_charset& cs, const unsigned char* p, long n, Sink& sink) {
    unsigned char converted[4 * (foreign_piece_max + 8) + 16];
    foreign_result whole;
    while (whole.consumed < n) {
        const unsigned char* at = p + whole.consumed;
        const long left = n - whole.consumed;
        long piece = foreign_piece(cs, Sink::target, at, left, foreign_piece_max);
        if (!sink.surely_fits(piece)) piece = foreign_piece(cs, Sink::target, at, left, 1);
        const foreign_result r = foreign_convert(cs, Sink::target, at, piece, converted);
        // Only a single character can fail to fit.
        if (sink.text(converted, r.made) < r.made) break;
        if (r.produced_end > 0) {
            whole.produced_end = whole.consumed + r.produced_end;
            whole.dropped_before = whole.dropped + r.dropped_before;
        }
        whole.dropped += r.dropped;
        whole.consumed += piece;
    }
    return whole;
}
