// Characters of wide and UTF-8 text as the locale writes them, and the
// loops that write them as multibyte or wide text.
//
// Every conversion into the locale's text goes through the C library's
// Big5-HKSCS mapping: character by character through its tables where a
// character's bytes depend on it alone, by way of the wide reader
// (wide_reader.h) everywhere else, UTF-8 decoded into wide characters a
// block at a time, so that one mapping, with its composed pairs and its
// characters without bytes, serves every kind of input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "big5hk.h"
#include "wide_reader.h"

// One character of the input: its bytes in the locale (c), the wide
// characters it stands for (c.wide_count of them, two for a composed pair)
// and the input units it takes.
struct source_char {
    wide_char_bytes c;
    const wchar_t* wide;
    long units;
};

// Whether the locale writes the character at all.  Rejected characters and
// those without bytes (the tag characters) are skipped and counted.
inline bool has_bytes(const source_char& ch) { return !ch.c.rejected && ch.c.length > 0; }

// Wide text; units are wide characters.
struct wide_source {
    wide_reader reader;
    wide_source(const wchar_t* input, long count, bool fast = true) {
        wide_reader_start(&reader, input, count, fast);
    }
    void next(source_char* out) {
        const long at = reader.position;
        wide_reader_next(&reader, &out->c);
        out->wide = reader.input + at;
        out->units = reader.position - at;
    }
};

// What stands in the decoded block for bytes that begin no character of
// UTF-8 at its end, where no character follows them: a value UTF-8 never
// decodes to and that the C library rejects.
constexpr wchar_t not_a_character = static_cast<wchar_t>(-1);

// Decodes at most `max_chars` characters from p[0..n) into `wide`; returns
// the count.  Character k takes the bytes from offsets[k] to offsets[k + 1]:
// its own and, in front of them, the skipped_in[k] bytes that begin no
// character.  Those are dropped before the mapping, as `iconv -c` drops
// them, so they never part U+00CA from the mark that composes with it.  A
// block ends neither between U+00CA or U+00EA and a following U+0304 or
// U+030C (the locale writes those as one pair), so `wide` and `skipped_in`
// hold max_chars + 1 and `offsets` max_chars + 2.
long decode_block(const unsigned char* p, long n, long max_chars, wchar_t* wide, long* offsets, int* skipped_in);

// What a loop over a source did.
struct source_result {
    long consumed = 0;  // input units
    long stored = 0;    // output units
    int skipped = 0;    // characters the locale cannot write
};

// The end of a call: cursors and counts moved by what the loop did.  A call
// that has input but consumes nothing (no room for its first character)
// fails and changes nothing, so that callers that convert until the input
// is used up end.  The result counts the characters skipped.
template <typename In, typename Out>
int hand_back(const source_result& r, const In* in, XPointer* from, int* from_left, Out* out, XPointer* to,
              int* to_left) {
    if (r.consumed == 0) return -1;
    *from = reinterpret_cast<XPointer>(const_cast<In*>(in + r.consumed));
    *from_left -= static_cast<int>(r.consumed);
    *to = reinterpret_cast<XPointer>(out + r.stored);
    *to_left -= static_cast<int>(r.stored);
    return r.skipped;
}

// The loop of every conversion of characters from a source: characters
// the locale cannot write are skipped and counted; put(ch, &stored) writes
// the others, each whole or not at all, and says false when one does not
// fit, which ends the loop in front of it.
template <typename Source, typename Put>
source_result chars_through(Source& source, long count, Put put) {
    source_result r;
    while (r.consumed < count) {
        source_char ch;
        source.next(&ch);
        if (!has_bytes(ch))
            ++r.skipped;
        else if (!put(ch, &r.stored))
            break;
        r.consumed += ch.units;
    }
    return r;
}

// The characters as multibyte text into out[0..room).
template <typename Source>
source_result chars_to_multibyte(Source& source, long count, unsigned char* out, long room) {
    return chars_through(source, count, [&](const source_char& ch, long* stored) {
        if (*stored + ch.c.length > room) return false;
        for (int k = 0; k < ch.c.length; ++k) out[*stored + k] = ch.c.bytes[k];
        *stored += ch.c.length;
        return true;
    });
}

// Their wide characters into out[0..room).
template <typename Source>
source_result chars_to_wide(Source& source, long count, wchar_t* out, long room) {
    return chars_through(source, count, [&](const source_char& ch, long* stored) {
        if (*stored + ch.c.wide_count > room) return false;
        for (int k = 0; k < ch.c.wide_count; ++k) out[*stored + k] = ch.wide[k];
        *stored += ch.c.wide_count;
        return true;
    });
}

// ---------------------------------------------------------------------------
// Wide text through the C library in bulk.

// Whether the C library writes wc the same alone as amid any text, and keeps
// no state for it: all but U+0000 (the end of the C library's text), U+00CA
// and U+00EA (they wait for the next character) and the tag characters (no
// bytes; glibc's wcsnrtombs asserts on a conversion without any).  These
// take at most two bytes each (a test checks every code point).
inline bool converts_alone(wchar_t wc) {
    const auto c = static_cast<std::uint32_t>(wc);
    return c != 0 && c != 0xCA && c != 0xEA && !(c >= 0xE0000 && c <= 0xE007F);
}

// How many characters from w on convert alone, at most n.
inline long alone_stretch(const wchar_t* w, long n) {
    // Mostly all of them: a loop without an early exit or branches, which
    // the compiler vectorizes, tells; the plain loop finds where a stretch
    // ends.  (c - 0xE0000 < 0x80 is the tag characters, unsigned.)
    unsigned stops = 0;
    for (long k = 0; k < n; ++k) {
        const auto c = static_cast<std::uint32_t>(w[k]);
        stops |= (c == 0) | (c == 0xCA) | (c == 0xEA) | (c - 0xE0000 < 0x80);
    }
    if (stops == 0) return n;
    long k = 0;
    while (k < n && converts_alone(w[k])) ++k;
    return k;
}

// The characters w[0..n), which convert alone, as multibyte text at out
// (room for 2n bytes) by the C library: one wcsnrtombs call while it takes
// every character; one that it rejects is skipped and counted in *skipped.
// taken(begin, end) is told of each part w[begin..end) that the C library
// took.  Returns the bytes written.  The same bytes as one wcrtomb per
// character.
template <typename Taken>
long piece_to_multibyte(const wchar_t* w, long n, unsigned char* out, int* skipped, Taken taken) {
    long written = 0;
    for (long at = 0; at < n;) {
        const wchar_t* const start = w + at;
        const wchar_t* src = start;
        std::mbstate_t state{};
        char* const dest = reinterpret_cast<char*>(out + written);
        const std::size_t made = ::wcsnrtombs(dest, &src, n - at, 2 * (n - at), &state);
        if (made != static_cast<std::size_t>(-1)) {
            taken(at, n);
            return written + static_cast<long>(made);
        }
        // src is at the character rejected; the ones in front of it are
        // written, and written again here for their count (as in
        // mb_to_wide_piece: no counting pass).
        const long good = src - start;
        const wchar_t* again = start;
        std::mbstate_t again_state{};
        written += static_cast<long>(::wcsnrtombs(dest, &again, good, 2 * good, &again_state));
        taken(at, at + good);
        ++*skipped;
        at += good + 1;
    }
    return written;
}

// Runs of ASCII (U+0001 to U+007F, each its own byte in the locale) at least
// this long are written without the C library: each call of the C library
// costs about as much as converting such a run.
constexpr long ascii_run_min = 16;

// The first run of at least ascii_run_min ASCII characters in w[0..n), as
// [*begin, *end); both n when there is none.  Looked for 16 characters at a
// time: a run of 31 or more always fills one such block, a shorter one may
// not be found, which only leaves it to the C library.
inline void find_ascii_run(const wchar_t* w, long n, long* begin, long* end) {
    auto all_ascii = [](const wchar_t* block) {
#if defined(__SSE2__)
        const auto* v = reinterpret_cast<const __m128i*>(block);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        // No bit above the low seven in any of the 16.
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(any, 7), _mm_setzero_si128())) == 0xFFFF;
#else
        std::uint32_t any = 0;
        for (int k = 0; k < 16; ++k) any |= static_cast<std::uint32_t>(block[k]);
        return any < 0x80;
#endif
    };
    long k = 0;
    while (k + 16 <= n && !all_ascii(w + k)) k += 16;
    if (k + 16 > n) {
        *begin = *end = n;
        return;
    }
    long b = k, e = k + 16;
    while (b > 0 && static_cast<std::uint32_t>(w[b - 1]) < 0x80) --b;
    while (e + 16 <= n && all_ascii(w + e)) e += 16;
    while (e < n && static_cast<std::uint32_t>(w[e]) < 0x80) ++e;
    *begin = b;
    *end = e;
}

// The stretch w[0..n) of characters that convert alone as multibyte text at
// out, which holds 2n bytes: long runs of ASCII copied, the rest by
// piece_to_multibyte.  taken(begin, end) as there.  The same bytes as one
// wcrtomb per character.
template <typename Taken>
long stretch_to_multibyte(const wchar_t* w, long n, unsigned char* out, int* skipped, Taken taken) {
    long written = 0;
    for (long at = 0; at < n;) {
        long begin, end;
        find_ascii_run(w + at, n - at, &begin, &end);
        if (begin > 0)
            written += piece_to_multibyte(w + at, begin, out + written, skipped,
                                          [&](long b, long e) { taken(at + b, at + e); });
        unsigned char* const ascii = out + written;
        for (long k = 0; k < end - begin; ++k) ascii[k] = static_cast<unsigned char>(w[at + begin + k]);
        written += end - begin;
        if (end > begin) taken(at + begin, at + end);
        at += end;
    }
    return written;
}

// The loop of the conversions from wide text (wide input, or UTF-8 decoded a
// block at a time) in bulk.  Stretches of characters that convert alone go
// to the C library in one call each while the room surely holds them
// (output.sure_chars of the free room); the others, and the last characters
// before the end of the room, go the plain way, one character at a time by
// the wide reader, which looks ahead for the composed pairs.  Output:
//   unit                              what the room holds;
//   sure_chars(free)                  characters that convert alone surely
//                                     fitting in `free` units;
//   stretch(w, n, out, &skipped)      writes such a stretch, returns units;
//   one(source, out, free)            the next character of the source.
template <typename Output>
source_result wide_in_bulk(const Output& output, const wchar_t* in, long left, typename Output::unit* out,
                           long room) {
    source_result r;
    while (r.consumed < left) {
        // Stretches of at most stretch_max characters: the scan for the
        // stretch's end, glibc's own scan for a zero and the conversion
        // then read the stretch from the cache.
        constexpr long stretch_max = 1024;
        const long n = alone_stretch(
            in + r.consumed, std::min({left - r.consumed, output.sure_chars(room - r.stored), stretch_max}));
        if (n > 0) {
            r.stored += output.stretch(in + r.consumed, n, out + r.stored, &r.skipped);
            r.consumed += n;
            continue;
        }
        wide_source source(in + r.consumed, left - r.consumed, false);
        const source_result one = output.one(source, out + r.stored, room - r.stored);
        if (one.consumed == 0) break;  // no room for it
        r.consumed += one.consumed;
        r.stored += one.stored;
        r.skipped += one.skipped;
    }
    return r;
}

// Multibyte output of wide_in_bulk: the C library writes straight into the
// room, at most two bytes a character.
struct multibyte_bulk {
    using unit = unsigned char;
    static long sure_chars(long free) { return free / 2; }
    static long stretch(const wchar_t* w, long n, unsigned char* out, int* skipped) {
        return stretch_to_multibyte(w, n, out, skipped, [](long, long) {});
    }
    template <typename Source>
    static source_result one(Source& source, unsigned char* out, long free) {
        return chars_to_multibyte(source, 1, out, free);
    }
};

// A converter from wide text in bulk (wide_in_bulk) to `output`.
template <typename Output>
int convert_wide_in_bulk(const Output& output, XPointer* from, int* from_left, XPointer* to, int* to_left) {
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    auto* out = reinterpret_cast<typename Output::unit*>(*to);
    const source_result r = wide_in_bulk(output, in, left, out, std::max(*to_left, 0));
    return hand_back(r, in, from, from_left, out, to, to_left);
}

// UTF-8 text p[0..n) through wide_in_bulk: decoded a block at a time, and
// each block handed to the bulk loop whole (a block never parts U+00CA or
// U+00EA from the mark that composes with it).
template <typename Output>
source_result utf8_in_bulk(const Output& output, const unsigned char* in, long left, typename Output::unit* out,
                           long room) {
    constexpr long block_chars = 1024;
    wchar_t wide[block_chars + 1];
    long offsets[block_chars + 2];
    int skipped_in[block_chars + 1];
    source_result r;
    while (r.consumed < left) {
        const long count = decode_block(in + r.consumed, left - r.consumed, block_chars, wide,
                                        offsets, skipped_in);
        const source_result b = wide_in_bulk(output, wide, count, out + r.stored, room - r.stored);
        r.consumed += offsets[b.consumed];
        r.stored += b.stored;
        r.skipped += b.skipped;
        for (long k = 0; k < b.consumed; ++k) r.skipped += skipped_in[k];
        if (b.consumed < count) break;  // the room is full
    }
    return r;
}

// ---------------------------------------------------------------------------
// UTF-8 text straight into multibyte text, a character at a time through
// the encoding table (encode_table.h: the C library's mapping of each
// character alone), with no wide text between.  The table decides wherever
// a character's bytes depend on that character only; the rest goes to the
// loops above.

// What one direct conversion did.
struct utf8_direct {
    long consumed = 0;  // bytes of UTF-8
    long stored = 0;    // bytes of multibyte text
};

// Converts UTF-8 from p[0..n) into out, which holds n bytes, and stops in
// front of the first character the table cannot settle: U+00CA and U+00EA
// (they wait for a mark to compose with), a tag character (no bytes), a byte
// that begins no character, a character without a Big5-HKSCS form, an
// incomplete one at the end.  No character has more bytes in the locale
// than in UTF-8, so n bytes of room always do.
utf8_direct utf8_to_multibyte_direct(const unsigned char* p, long n, unsigned char* out);

// The bytes from a stop of utf8_to_multibyte_direct at p[0..n) on that the
// plain loops must see together: the character or byte there, and, while a
// U+00CA or U+00EA among them waits for the next character, what follows up
// to that character (bytes that begin none are dropped before the mapping,
// so they do not end the wait).
long utf8_stop_window(const unsigned char* p, long n);

// The loop of the conversions of UTF-8 through utf8_to_multibyte_direct,
// with the plain loops (utf8_in_bulk) at its stops.  Output:
//   space(&at)           where the text may be written, and how many bytes surely
//                        fit there and in the output (also as input: see
//                        utf8_to_multibyte_direct);
//   took(at, n)          the n bytes of multibyte text written at `at`;
//   window(p, n)         p[0..n) the plain way, to the end of the room.
// A stretch that fills all that surely fits goes on with the next one; a
// stop, or a character cut by that bound, goes the plain way.  Ends in
// front of the first character that does not fit.
template <typename Output>
source_result utf8_through_table(Output& output, const unsigned char* in, long left) {
    source_result r;
    while (r.consumed < left) {
        unsigned char* at;
        const long limit = std::max(0L, std::min(left - r.consumed, output.space(&at)));
        const utf8_direct d = utf8_to_multibyte_direct(in + r.consumed, limit, at);
        output.took(at, d.stored);
        r.consumed += d.consumed;
        if (d.consumed == limit && limit > 0) continue;
        if (r.consumed == left) break;
        const long window = utf8_stop_window(in + r.consumed, left - r.consumed);
        const source_result b = output.window(in + r.consumed, window);
        r.consumed += b.consumed;
        r.skipped += b.skipped;
        if (b.consumed < window) break;  // the room is full
    }
    return r;
}

// Multibyte output of utf8_through_table: straight into the room.
struct multibyte_direct {
    unsigned char* out;
    long room;
    long stored = 0;
    long space(unsigned char** at) const {
        *at = out + stored;
        return room - stored;
    }
    void took(unsigned char*, long n) { stored += n; }
    source_result window(const unsigned char* p, long n) {
        const source_result b = utf8_in_bulk(multibyte_bulk{}, p, n, out + stored, room - stored);
        stored += b.stored;
        return b;
    }
};

// ---------------------------------------------------------------------------
// Multibyte text read by the C library, the other way.

// What became of a piece of multibyte text.
struct mb_piece {
    long consumed = 0;  // bytes
    long made = 0;      // wide characters
    int skipped = 0;    // bytes that begin no character
};

// Converts the multibyte text p[0..n) into wide characters at out, which
// has room for n: no character makes more wide characters than it has
// bytes.  The C library's decoding, through its table (decode_table.h): a
// byte that begins no character is skipped alone and counted, and the
// bytes behind it are read afresh (what `iconv -c` does); a zero byte is
// the zero wide character.  When the piece ends inside a character, that
// character is left unconsumed, unless `ends_text`: then its first byte
// begins no character.  Keeps no state: every piece starts afresh.
mb_piece mb_to_wide_piece(const unsigned char* p, long n, bool ends_text, wchar_t* out);

// Bytes of the multibyte character at p[0..n) for a piece that takes one
// character only: one for a byte below 0x81 or the last byte, else two.
inline long one_char_piece(const unsigned char* p, long n) { return p[0] <= 0x80 || n < 2 ? 1 : 2; }

// Multibyte text in the C library's wide characters, handed to `output`
// (wide or UTF-8): the loop of the converters from "multiByte" to
// "wideChar" and "utf8String".
//
// While the room surely holds what a piece makes (output.bulk_bytes), the
// text is decoded in pieces as long as that (outputs that are not direct,
// which take the wide characters from a buffer, at most `piece_max`
// bytes); near the end of the room one character at a time, so that the
// call stops only in front of a character that really does not fit.
template <typename Output>
int convert_multibyte(Output& output, XPointer* from, int* from_left, XPointer* to, int* to_left) {
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<typename Output::unit*>(*to);
    const long room = std::max(*to_left, 0);
    constexpr long piece_max = 1024;
    wchar_t piece_out[piece_max];
    source_result r;
    long& i = r.consumed;
    while (i < left) {
        long n = std::min(left - i, output.bulk_bytes(room - r.stored));
        if constexpr (!Output::direct) n = std::min(n, piece_max);
        const long first = one_char_piece(in + i, left - i);
        const bool bulk = n >= first;
        if (!bulk) n = first;
        wchar_t* dest = Output::direct && bulk ? reinterpret_cast<wchar_t*>(out) + r.stored : piece_out;
        const mb_piece p = mb_to_wide_piece(in + i, n, i + n == left, dest);
        if (dest != piece_out)
            r.stored += p.made;
        else if (!output.put(piece_out, p.made, out, &r.stored, room, &r.skipped))
            break;  // only a single character can fail to fit
        i += p.consumed;
        r.skipped += p.skipped;
    }
    return hand_back(r, in, from, from_left, out, to, to_left);
}
