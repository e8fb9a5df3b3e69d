// Where the decoders from "charSet" and "compoundText" put the text they
// accept.
//
// A decoder finds stretches of ASCII bytes and of whole Big5-HKSCS pairs and
// offers each to its sink; text in other charsets it converts first, into the
// sink's `target` encoding, and offers that.  Every sink owns its room: it
// takes what fits and says how much it took, so the decoder stops in front
// of the first character that does not fit.  The same decoder loop serves
// every output through one of these.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>

#include "decode_table.h"
#include "spans.h"

// The encoding of text converted from other charsets for a sink.
enum class text_target { locale, utf8 };

// The run of pairs that pass isbig5hk at the start of p[0..n), offered to
// a sink: the run's length (or more, where the room ended it inside) and the
// bytes the sink took.  A sink that decodes each pair through a table finds
// the run's end as it goes (pair_run), in the same pass; the others take the
// run once its length is known.
struct taken_run {
    long span, taken;
};

template <typename Sink>
taken_run offer_pair_run(Sink& sink, const unsigned char* p, long n) {
    if constexpr (requires { sink.pair_run(p, n); }) {
        return sink.pair_run(p, n);
    } else {
        const long span = double_byte_span(p, n);
        return {span, span == 0 ? 0 : sink.pairs(p, span)};
    }
}

// The run at the start of p[0..n), of ASCII bytes or of pairs as p[0] says,
// offered to a sink (see offer_pair_run).
template <typename Sink>
taken_run offer_locale_run(Sink& sink, const unsigned char* p, long n) {
    if (p[0] >= 0x80) return offer_pair_run(sink, p, n);
    const long span = ascii_span(p, n);
    return {span, sink.ascii(p, span)};
}

// Text in the locale's bytes (ASCII and whole pairs, as the C library writes
// them) offered to a sink that takes multibyte text; returns the bytes taken.
template <typename Sink>
long offer_locale_text(Sink& sink, const unsigned char* p, long n) {
    long i = 0;
    while (i < n) {
        const taken_run r = offer_locale_run(sink, p + i, n - i);
        if (r.span == 0) return i;  // not the locale's text: nothing the C library writes
        i += r.taken;
        if (r.taken < r.span) break;
    }
    return i;
}

// Multibyte output: the bytes as they are.  With `store` false it only
// counts, for the pass that measures the room a text takes.
template <bool store>
struct byte_sink_of {
    static constexpr text_target target = text_target::locale;
    unsigned char* out;
    long room;                    // bytes that may be written at out
    const unsigned char* in_end;  // end of the input: copies may read up to it
    long stored = 0;
    int rejected = 0;             // never: the bytes go out as they are

    long ascii(const unsigned char* p, long n) { return copy(p, std::min(n, room - stored), in_end - p); }
    long pairs(const unsigned char* p, long n) { return copy(p, std::min(n, room - stored) & ~1L, in_end - p); }
    // Every converted character takes at most two bytes per byte of
    // Compound Text it came from.
    bool surely_fits(long ct_bytes) const { return 2 * ct_bytes <= room - stored; }
    // Converted text (not in the input: only its n bytes may be read), all
    // of it or nothing.
    long text(const unsigned char* p, long n) { return n <= room - stored ? copy(p, n, n) : 0; }

private:
    long copy(const unsigned char* p, long n, long readable) {
        if (n <= 0) return 0;
        if (store) copy_bytes_within(out + stored, p, n, room - stored, readable);
        stored += n;
        return n;
    }
};
using byte_sink = byte_sink_of<true>;
using count_sink = byte_sink_of<false>;

// Wide output.  ASCII is widened as it is; pairs are decoded through the
// table of the C library's decoding (decode_table.h), one wide character
// each (a composed pair two), and those the C library rejects are dropped
// and counted, and cost no room.  Every character is charged what it
// makes, so the sink stops only in front of a character that really does
// not fit.
struct wide_sink {
    static constexpr text_target target = text_target::locale;
    wchar_t* out;
    long room;         // wide characters
    long stored = 0;   // wide characters
    int rejected = 0;  // bytes of the pairs the C library rejects

    wide_sink(wchar_t* output, long room_chars) : out(output), room(room_chars) {}
    long ascii(const unsigned char* p, long n) {
        n = std::max(0L, std::min(n, room - stored));
        widen_ascii(out + stored, p, n);
        stored += n;
        return n;
    }
    // The run of pairs that pass isbig5hk at the start of p[0..n), taken
    // while it fits, in one pass (a pair the table holds passes): see
    // offer_pair_run.  Inline: runs of pairs in text that mixes Big5 and
    // HKSCS are a pair or two long.
    taken_run pair_run(const unsigned char* p, long n);
    // A converted character makes at most one wide character per byte of
    // Compound Text it came from (a composed pair comes from two).
    bool surely_fits(long ct_bytes) const { return stored + ct_bytes <= room; }
    // Converted text in the locale's bytes, all of it or nothing.
    long text(const unsigned char* p, long n) {
        long chars = 0;
        for (long i = 0; i < n; i += p[i] < 0x80 ? 1 : 2) chars += p[i] >= 0x80 && is_composed_pair(p[i], p[i + 1]) ? 2 : 1;
        if (stored + chars > room) return 0;
        return offer_locale_text(*this, p, n);
    }
};

inline taken_run wide_sink::pair_run(const unsigned char* p, long n) {
    // The cursor in a local: the stores through `out` could alias the
    // sink's members, which would keep it in memory.
    wchar_t* const to = out;
    long made = stored, i = 0;
    for (; i + 1 < n; i += 2) {
        wchar_t wc;
        if (made < room && decode_table::one_known(p[i], p[i + 1], &wc)) {
            to[made++] = wc;
            continue;
        }
        if (classify_pair(p[i], p[i + 1]) == class_unconvertible) break;  // the run's end
        const decode_table::chars c = decode_table::pair(p[i], p[i + 1]);
        if (c.count == 0) {
            rejected += 2;  // it makes nothing, so it costs no room
            continue;
        }
        if (made + c.count > room) {
            stored = made;
            return {i + 2, i};
        }
        to[made] = c.wide[0];
        if (c.count == 2) to[made + 1] = c.wide[1];
        made += c.count;
    }
    stored = made;
    return {i, i};
}

// UTF-8 output ("utf8String").  ASCII goes as it is, converted text is
// UTF-8 already, and pairs go through the C library's Big5-HKSCS table
// (iconv): every character of the text survives, not only those the locale
// has.  A null output only counts.
struct utf8_sink {
    static constexpr text_target target = text_target::utf8;
    unsigned char* out;       // null: count only
    long room;                // bytes
    long stored = 0;
    int rejected = 0;         // bytes of the pairs the C library rejects

    long ascii(const unsigned char* p, long n) {
        n = std::max(0L, std::min(n, room - stored));
        if (out != nullptr) std::memcpy(out + stored, p, n);
        stored += n;
        return n;
    }
    long pairs(const unsigned char* p, long n);
    // Converted characters take at most three bytes of UTF-8 per byte of
    // Compound Text they came from (a one-byte set's character up to three,
    // a pair up to four).
    bool surely_fits(long ct_bytes) const { return 3 * ct_bytes <= room - stored; }
    // UTF-8 text, all of it or nothing.
    long text(const unsigned char* p, long n) {
        if (n > room - stored) return 0;
        if (out != nullptr) std::memcpy(out + stored, p, n);
        stored += n;
        return n;
    }
};
