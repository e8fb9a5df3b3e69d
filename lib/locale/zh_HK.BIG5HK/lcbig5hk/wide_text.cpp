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
// for are skipped and counted.
#include "big5hk.h"
#include "char_sources.h"

#include <algorithm>

mb_piece mb_to_wide_piece(const unsigned char* p, long n, bool ends_text, wchar_t* out) {
    mb_piece r;
    while (r.consumed < n) {
        const char* const start = reinterpret_cast<const char*>(p + r.consumed);
        const char* src = start;
        const long rest = n - r.consumed;
        std::mbstate_t state{};
        // rest bytes make at most rest wide characters: the bound never cuts
        // a composed pair, which would leave its second half in the state.
        const std::size_t made = ::mbsnrtowcs(out + r.made, &src, rest, rest, &state);
        if (made == static_cast<std::size_t>(-1)) {
            // src is at a byte that begins no character; the text in front
            // of it is converted, and converted again here for its count.
            // Not counted with a null output: glibc counts in chunks of 64
            // wide characters, and the second wide character of a composed
            // pair that falls behind a chunk waits in the state when the
            // input ends there, so it goes uncounted and is overwritten.
            const long good = src - start;
            const char* again = start;
            std::mbstate_t count_state{};
            r.made += static_cast<long>(::mbsnrtowcs(out + r.made, &again, good, rest, &count_state));
            r.consumed += good + 1;
            ++r.skipped;
            continue;
        }
        r.made += static_cast<long>(made);
        r.consumed += src - start;
        if (!std::mbsinit(&state)) {
            // The piece ends inside a character (characters have at most two
            // bytes): the C library took its first byte into the state.
            if (!ends_text) r.consumed -= 1;
            else ++r.skipped;
        }
        break;
    }
    return r;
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
