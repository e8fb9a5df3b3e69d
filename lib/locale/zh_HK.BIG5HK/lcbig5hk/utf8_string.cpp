// "utf8String" and "string" (ISO 8859-1) to and from the locale's
// multibyte and wide text.
//
// All of them go through the C library's Big5-HKSCS mapping, the one that
// the wide characters of the locale follow.  UTF-8 to multibyte text (and
// to Compound Text) goes a character at a time through the encoding table
// (encode_table.h), which holds that mapping character by character; what
// depends on more than one character (U+00CA and U+00EA before a mark), and
// every other conversion from UTF-8 and Latin-1, is decoded into wide
// characters and written by the wide reader (in bulk: see wide_in_bulk).
// Multibyte text is read through the decoding table (decode_table.h) into
// wide characters, which are then encoded.  A character that the locale
// cannot write is skipped and counted; none is replaced by another.
// (libX11's own converters for these pairs split text into charsets with
// tables of their own, which differ from the C library's for HKSCS, and
// fall back to any charset they know.)
#include "big5hk.h"
#include "char_sources.h"
#include "decode_table.h"
#include "encode_table.h"
#include "foreign.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// UTF-8 of code point c at out; returns its length.
inline int put_utf8(std::uint32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Every wide character of the locale is a code point up to U+2FFFF.
inline int utf8_length_of(std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

struct utf8_output {
    using unit = unsigned char;
    static constexpr bool direct = false;
    // A byte makes at most two bytes of UTF-8 (80 is U+0080, C2 80), a
    // pair at most four.
    static long bulk_bytes(long free) { return free / 2; }
    // The n wide characters (a piece, or one character) whole or not at all.
    static bool put(const wchar_t* w, long n, unsigned char* out, long* stored, long room, int*) {
        long length = 0;
        for (long k = 0; k < n; ++k) length += utf8_length_of(static_cast<std::uint32_t>(w[k]));
        if (*stored + length > room) return false;
        for (long k = 0; k < n; ++k) *stored += put_utf8(static_cast<std::uint32_t>(w[k]), out + *stored);
        return true;
    }
};

// ISO 8859-1: U+0000 to U+00FF as their own byte; any other wide character
// is skipped and counted (the U+0304 of a composed pair too).
struct latin1_output {
    // The n wide characters of one character (a composed pair is two)
    // whole or not at all.
    static bool put(const wchar_t* w, long n, unsigned char* out, long* stored, long room, int* skipped) {
        long length = 0;
        for (long k = 0; k < n; ++k) length += static_cast<std::uint32_t>(w[k]) <= 0xFF;
        if (*stored + length > room) return false;
        for (long k = 0; k < n; ++k) {
            if (static_cast<std::uint32_t>(w[k]) <= 0xFF)
                out[(*stored)++] = static_cast<unsigned char>(w[k]);
            else
                ++*skipped;
        }
        return true;
    }
    // One character: false when it is kept but does not fit.
    static bool put_one(std::uint32_t c, unsigned char* out, long* stored, long room, int* skipped) {
        if (c > 0xFF) {
            ++*skipped;
            return true;
        }
        if (*stored >= room) return false;
        out[(*stored)++] = static_cast<unsigned char>(c);
        return true;
    }
};

// Wide output of wide_in_bulk: the C library checks the stretch (its bytes
// go to a scratch buffer) and the characters it takes are copied, one wide
// character each.
struct wide_bulk {
    using unit = wchar_t;
    static long sure_chars(long free) { return free; }
    static long stretch(const wchar_t* w, long n, wchar_t* out, int* skipped) {
        unsigned char scratch[2 * 1024];  // wide_in_bulk's stretches are at most 1024 characters
        long stored = 0;
        stretch_to_multibyte(w, n, scratch, skipped, [&](long begin, long end) {
            std::copy(w + begin, w + end, out + stored);
            stored += end - begin;
        });
        return stored;
    }
    template <typename Source>
    static source_result one(Source& source, wchar_t* out, long free) {
        return chars_to_wide(source, 1, out, free);
    }
};

// UTF-8 output of wide_in_bulk: checked as in wide_bulk, then encoded; a
// character that converts alone is at most four bytes of UTF-8.
struct utf8_bulk {
    using unit = unsigned char;
    static long sure_chars(long free) { return free / 4; }
    static long stretch(const wchar_t* w, long n, unsigned char* out, int* skipped) {
        unsigned char scratch[2 * 1024];
        long stored = 0;
        stretch_to_multibyte(w, n, scratch, skipped, [&](long begin, long end) {
            for (long k = begin; k < end; ++k) stored += put_utf8(static_cast<std::uint32_t>(w[k]), out + stored);
        });
        return stored;
    }
    template <typename Source>
    static source_result one(Source& source, unsigned char* out, long free) {
        int skipped = 0;
        source_result r = chars_through(source, 1, [&](const source_char& ch, long* stored) {
            return utf8_output::put(ch.wide, ch.c.wide_count, out, stored, free, &skipped);
        });
        r.skipped += skipped;
        return r;
    }
};

// Latin-1 input to multibyte or wide output.  Each byte is the character
// U+0000 to U+00FF of its value; the encoding table says whether and how
// the locale writes it, and wide output keeps it when the locale has it.
// U+00CA and U+00EA, whose bytes the C library decides only when it sees
// the next character, go the plain way, one character alone: no mark that
// composes with them is in Latin-1.
template <typename Unit>
int convert_latin1(XPointer* from, int* from_left, XPointer* to, int* to_left) {
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<Unit*>(*to);
    const long room = std::max(*to_left, 0);
    source_result r;
    while (r.consumed < left) {
        const unsigned char b = in[r.consumed];
        if (b == 0xCA || b == 0xEA) {
            const wchar_t alone = b;
            wide_source source(&alone, 1);
            source_result one;
            if constexpr (sizeof(Unit) == 1)
                one = chars_to_multibyte(source, 1, out + r.stored, room - r.stored);
            else
                one = chars_to_wide(source, 1, out + r.stored, room - r.stored);
            if (one.consumed == 0) break;  // no room for it
            r.consumed += one.consumed;
            r.stored += one.stored;
            r.skipped += one.skipped;
            continue;
        }
        unsigned char bytes[2] = {b, 0};
        const int n = b < 0x80 ? 1 : encode_table::bytes_of(b, bytes);
        if (n == 0) {  // no form in the locale
            ++r.skipped;
            ++r.consumed;
            continue;
        }
        const long units = sizeof(Unit) == 1 ? n : 1;
        if (r.stored + units > room) break;
        if constexpr (sizeof(Unit) == 1) {
            for (int k = 0; k < n; ++k) out[r.stored + k] = bytes[k];
        } else {
            out[r.stored] = b;
        }
        r.stored += units;
        ++r.consumed;
    }
    return hand_back(r, in, from, from_left, out, to, to_left);
}

}  // namespace

long decode_block(const unsigned char* p, long n, long max_chars, wchar_t* wide, long* offsets, int* skipped_in) {
    long count = 0, at = 0;
    // The next character, with the bytes in front of it that begin none;
    // false at the end of the input.
    auto decode_one = [&] {
        offsets[count] = at;
        skipped_in[count] = 0;
        while (at < n) {
            const unsigned char lead = p[at];
            if (lead < 0x80) {
                wide[count++] = lead;
                ++at;
                return true;
            }
            const long length = well_formed_utf8(p + at, n - at);
            if (length > 0) {
                wide[count++] = static_cast<wchar_t>(utf8_code_point(p + at, length));
                at += length;
                return true;
            }
            ++skipped_in[count];
            ++at;
        }
        if (skipped_in[count] == 0) return false;
        // Only skipped bytes are left: one stand-in takes them all, and
        // counts as one of them.
        --skipped_in[count];
        wide[count++] = not_a_character;
        return true;
    };
    while (count < max_chars && decode_one()) {
    }
    // Never between U+00CA or U+00EA and the mark that composes with it.
    if (at < n && count > 0 && (wide[count - 1] == 0xCA || wide[count - 1] == 0xEA)) {
        const long before = at;
        if (decode_one() && wide[count - 1] != 0x304 && wide[count - 1] != 0x30C) {
            --count;
            at = before;
        }
    }
    offsets[count] = at;
    return count;
}

utf8_direct utf8_to_multibyte_direct(const unsigned char* p, long n, unsigned char* out) {
    // Written never runs ahead of read: no character has more bytes in the
    // locale than in UTF-8, so out[0..n) holds it all, and the 16 bytes
    // stored at a time below are 16 read.
    long read = 0, written = 0;
    while (read < n) {
        const unsigned char lead = p[read];
        if (lead < 0x80) {  // ASCII is itself
#if defined(__SSE2__)
            while (read + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + read));
                if (_mm_movemask_epi8(v) != 0) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), v);
                read += 16;
                written += 16;
            }
            if (read == n || p[read] >= 0x80) continue;
#endif
            out[written++] = p[read++];
            continue;
        }
        // Stops: a byte that begins no character (or a character cut by the
        // end), U+00CA and U+00EA, which wait for the next character, tag
        // characters and whatever lies past the locale's characters, and a
        // character the locale has no form for.
        const long length = well_formed_utf8(p + read, n - read);
        if (length == 0) break;
        const auto c = static_cast<std::uint32_t>(utf8_code_point(p + read, length));
        if (!encode_table::holds(c)) break;
        const int bytes = encode_table::bytes_of(c, out + written);
        if (bytes == 0) break;
        written += bytes;
        read += length;
    }
    return {read, written};
}

long utf8_stop_window(const unsigned char* p, long n) {
    long at = 0;
    bool waiting = false;  // a U+00CA or U+00EA waits for the next character
    do {
        const long length = well_formed_utf8(p + at, n - at);
        if (length == 0) {  // a byte that begins no character: dropped before the mapping
            ++at;
            continue;
        }
        const long c = utf8_code_point(p + at, length);
        at += length;
        waiting = c == 0xCA || c == 0xEA;
    } while (waiting && at < n);
    return at;
}

namespace {

// UTF-8 input in bulk (utf8_in_bulk) to the output of `output`.
template <typename Output>
int convert_utf8(const Output& output, XPointer* from, int* from_left, XPointer* to, int* to_left) {
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<typename Output::unit*>(*to);
    const source_result r = utf8_in_bulk(output, in, left, out, std::max(*to_left, 0));
    return hand_back(r, in, from, from_left, out, to, to_left);
}

}  // namespace

int big5hk_utf8tombs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    multibyte_direct output{out, std::max(*to_left, 0)};
    source_result r = utf8_through_table(output, in, left);
    r.stored = output.stored;
    return hand_back(r, in, from, from_left, out, to, to_left);
}

int big5hk_utf8towcs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    return convert_utf8(wide_bulk{}, from, from_left, to, to_left);
}

int big5hk_strtombs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    return convert_latin1<unsigned char>(from, from_left, to, to_left);
}

int big5hk_strtowcs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    return convert_latin1<wchar_t>(from, from_left, to, to_left);
}

int big5hk_mbstoutf8(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    utf8_output output;
    return convert_multibyte(output, from, from_left, to, to_left);
}

// A character at a time, with no wide text between: most pairs make one
// wide character that the decoding table holds, kept when it is Latin-1;
// everything else (composed pairs, bytes that begin no character, pairs not
// asked of the C library yet) goes the plain way, one character alone.
int big5hk_mbstostr(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const long room = std::max(*to_left, 0);
    source_result r;
    while (r.consumed < left) {
        const unsigned char b = in[r.consumed];
        wchar_t wc;
        if (b < 0x80) {  // ASCII (and the zero byte) is itself
            if (r.stored >= room) break;
            out[r.stored++] = b;
            ++r.consumed;
        } else if (r.consumed + 1 < left && decode_table::one_known(b, in[r.consumed + 1], &wc)) {
            if (!latin1_output::put_one(static_cast<std::uint32_t>(wc), out, &r.stored, room, &r.skipped)) break;
            r.consumed += 2;
        } else {
            const long n = one_char_piece(in + r.consumed, left - r.consumed);
            wchar_t wide[2];
            const mb_piece p = mb_to_wide_piece(in + r.consumed, n, n == left - r.consumed, wide);
            if (!latin1_output::put(wide, p.made, out, &r.stored, room, &r.skipped)) break;
            r.consumed += p.consumed;
            r.skipped += p.skipped;
        }
    }
    return hand_back(r, in, from, from_left, out, to, to_left);
}

// A character is what the locale writes as one (a composed pair is one).
// Characters the locale cannot write are skipped in UTF-8 as well, where
// they would have a form: the text is the locale's text.
int big5hk_wcstoutf8(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    return convert_wide_in_bulk(utf8_bulk{}, from, from_left, to, to_left);
}

// Latin-1 needs no mapping: U+0000 to U+00FF are their own bytes, whether
// the locale has them or not.
int big5hk_wcstostr(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const long room = std::max(*to_left, 0);
    source_result r;
    for (; r.consumed < left; ++r.consumed)
        if (!latin1_output::put_one(static_cast<std::uint32_t>(in[r.consumed]), out, &r.stored, room, &r.skipped))
            break;
    return hand_back(r, in, from, from_left, out, to, to_left);
}

// UTF-8 to Latin-1 likewise: libX11's own writes '?' for every other
// character and reports nothing.
int big5hk_utf8tostr(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const long room = std::max(*to_left, 0);
    source_result r;
    while (r.consumed < left) {
        if (in[r.consumed] < 0x80) {  // ASCII, the commonest, is itself
            if (r.stored >= room) break;
            out[r.stored++] = in[r.consumed++];
            continue;
        }
        const long length = well_formed_utf8(in + r.consumed, left - r.consumed);
        if (length == 0) {  // a byte that begins no character
            ++r.skipped;
            ++r.consumed;
            continue;
        }
        if (in[r.consumed] >= 0xC4) {  // U+0100 and up: not Latin-1
            ++r.skipped;
            r.consumed += length;
            continue;
        }
        const auto c = static_cast<std::uint32_t>(utf8_code_point(in + r.consumed, length));
        if (!latin1_output::put_one(c, out, &r.stored, room, &r.skipped)) break;
        r.consumed += length;
    }
    return hand_back(r, in, from, from_left, out, to, to_left);
}
