// "multiByte" to "wideChar" and back, with the C library's Big5-HKSCS
// mapping on a conversion state local to each call.
//
// libX11's own converters for these pairs call mbtowc and wctomb once per
// character on the process's hidden state: they cannot give the two wide
// characters of a composed pair (88 62 is U+00CA U+0304), lose U+00CA and
// U+00EA, which wait in that state for the next character, carry that state
// from one call and one thread to the next, and never end on a wide
// character without bytes.  These give exactly what one mbstowcs or
// wcstombs gives for the whole text, however the text is cut into calls by
// the rooms: a character, composed pairs included, is converted whole or
// not at all; bytes and wide characters that the locale has no character
// for are skipped and counted.  Multibyte text is decoded through the
// table of the C library's decoding (decode_table.h), not by a call of it
// per piece.
#include "big5hk.h"
#include "char_sources.h"
#include "decode_table.h"

#include <algorithm>

mb_piece mb_to_wide_piece(const unsigned char* p, long n, bool ends_text, wchar_t* out) {
    // Counts in locals, not in the result: the stores through `out` could
    // alias it, which would keep them in memory.
    long i = 0, made = 0;
    int skipped = 0;
    while (i < n) {
        const unsigned char b = p[i];
        wchar_t wc;
        if (b < 0x80) {
            out[made++] = b;
            ++i;
        } else if (i + 1 < n && decode_table::one_known(b, p[i + 1], &wc)) {
            out[made++] = wc;
            i += 2;
        } else if (decode_table::is_lead(b) && i + 1 == n) {
            // The piece ends inside a character (characters have at most
            // two bytes).
            if (ends_text) ++i, ++skipped;
            break;
        } else {
            const bool lead = decode_table::is_lead(b);
            const decode_table::chars c = lead ? decode_table::pair(b, p[i + 1]) : decode_table::byte_alone(b);
            if (c.count == 0) {
                ++i;  // the byte alone; the next one is read afresh
                ++skipped;
                continue;
            }
            out[made] = c.wide[0];
            if (c.count == 2) out[made + 1] = c.wide[1];
            made += c.count;
            i += lead ? 2 : 1;
        }
    }
    return {i, made, skipped};
}

namespace {

// Wide output: the C library writes straight into the caller's room.
struct wide_output {
    using unit = wchar_t;
    static constexpr bool direct = true;
    static long bulk_bytes(long free) { return free; }  // a byte makes at most one wide character
    static bool put(const wchar_t* w, long n, wchar_t* out, long* stored, long room, int*) {
        if (*stored + n > room) return false;
        std::copy(w, w + n, out + *stored);
        *stored += n;
        return true;
    }
};

}  // namespace

int big5hk_mbstowcs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    wide_output output;
    return convert_multibyte(output, from, from_left, to, to_left);
}

// In bulk: see wide_in_bulk.
int big5hk_wcstombs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    return convert_wide_in_bulk(multibyte_bulk{}, from, from_left, to, to_left);
}
