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

long stretch_to_multibyte(const wchar_t* w, long n, unsigned char* out, int* skipped) {
    long written = 0;
    for (long at = 0; at < n;) {
        const wchar_t* const start = w + at;
        const wchar_t* src = start;
        std::mbstate_t state{};
        char* const dest = reinterpret_cast<char*>(out + written);
        const std::size_t made = ::wcsnrtombs(dest, &src, n - at, 2 * (n - at), &state);
        if (made != static_cast<std::size_t>(-1)) return written + static_cast<long>(made);
        // src is at the character rejected; the ones in front of it are
        // written, and written again here for their count (as in
        // mb_to_wide_piece: no counting pass).
        const long good = src - start;
        const wchar_t* again = start;
        std::mbstate_t again_state{};
        written += static_cast<long>(::wcsnrtombs(dest, &again, good, 2 * good, &again_state));
        ++*skipped;
        at += good + 1;
    }
    return written;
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

// Stretches of characters that convert alone go to the C library in one
// call while the room surely holds them (two bytes each); the others, and
// the last characters before the end of the room, go the plain way, one
// character at a time by the wide reader, which looks ahead for the
// composed pairs.
int big5hk_wcstombs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const long room = std::max(*to_left, 0);
    source_result r;
    while (r.consumed < left) {
        // Pieces of at most stretch_max characters: the scan for the
        // stretch's end, glibc's own scan for a zero and the conversion
        // then read the piece from the cache.
        constexpr long stretch_max = 1024;
        const long n = alone_stretch(in + r.consumed,
                                     std::min({left - r.consumed, (room - r.stored) / 2, stretch_max}));
        if (n > 0) {
            r.stored += stretch_to_multibyte(in + r.consumed, n, out + r.stored, &r.skipped);
            r.consumed += n;
            continue;
        }
        wide_source source(in + r.consumed, left - r.consumed, 0);
        const source_result one = chars_to_multibyte(source, 1, out + r.stored, room - r.stored);
        if (one.consumed == 0) break;  // no room for it
        r.consumed += one.consumed;
        r.stored += one.stored;
        r.skipped += one.skipped;
    }
    return hand_back(r, in, from, from_left, out, to, to_left);
}
