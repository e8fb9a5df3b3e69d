// Compound Text encoders: "multiByte" and "wideChar" to "compoundText".
//
// The module's Compound Text is a sequence of runs, each opened by the
// designation of its charset.  The two double-byte designations are an
// extended segment in a fixed form of this module's own: "??" where the
// standard puts the two length bytes, the name, and no STX.  Hosts that run
// this module exchange exactly these bytes, so they never change.
#include "big5hk.h"
#include "spans.h"
#include "char_sources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Encoding.  The classes double as row numbers of the designation table.
//
// Room rule: with R the room at entry and w the bytes written, a character of
// n bytes is written only while w + n < R, and its designation, when one is
// due, only while w + d + n < R.  At least one byte of the room always stays
// free: libX11 stores a NUL behind each string it converts.

struct ct_writer {
    unsigned char* out;
    long room;     // R
    long written;  // w
    int current;   // designation in force in this call's output, -1 for none
};

// Makes way for `count` characters of class k, n bytes each: writes the
// designation if one is due and returns how many of the characters fit.
long ct_open(ct_writer* w, char_class k, long count) {
    const long n = class_bytes(k);
    if (w->current != k) {
        const long d = ct_designation_length[k];
        if (!(w->written + d + n < w->room)) return 0;
        // Inline: a call of memcpy for 3 or 17 bytes costs more than the copy.
        copy_bytes(w->out + w->written, reinterpret_cast<const unsigned char*>(default_ct_data[k].designation), d);
        w->written += d;
        w->current = k;
    }
    const long free_bytes = w->room - 1 - w->written;
    if (free_bytes < n) return 0;
    // n is 1 or 2: a shift, where a division by n costs more than the rest.
    return std::min(count, free_bytes >> (n - 1));
}

template <typename Unit>
void store_cursors(XPointer* from, int* from_left, XPointer* to, int* to_left, const Unit* in, long consumed,
                   const ct_writer& w) {
    *from = reinterpret_cast<XPointer>(const_cast<Unit*>(in + consumed));
    *from_left -= static_cast<int>(consumed);
    *to = reinterpret_cast<XPointer>(w.out + w.written);
    *to_left -= static_cast<int>(w.written);
}

// Multibyte text in[0..left) into w while it fits; returns the bytes
// consumed.  Bytes that begin no character are skipped and counted.
long encode_multibyte(ct_writer* w, const unsigned char* in, long left, int* unconvertible) {
    long i = 0;
    while (i < left) {
        const char_class k = classify_at(in + i, left - i);
        if (k == class_unconvertible) {
            ++*unconvertible;  // the designation in force stays
            ++i;
            continue;
        }
        const long n = class_bytes(k);
        const long stretch = class_span(in + i, left - i, k) / n;  // characters of class k from i on
        const long fit = ct_open(w, k, stretch);
        copy_bytes_within(w->out + w->written, in + i, fit * n, w->room - w->written, left - i);
        w->written += fit * n;
        i += fit * n;
        if (fit < stretch) break;  // out of room: the rest stays
    }
    return i;
}

}  // namespace

int big5hk_mbstocts(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    ct_writer w{reinterpret_cast<unsigned char*>(*to), *to_left, 0, -1};
    int unconvertible = 0;
    const long i = encode_multibyte(&w, in, left, &unconvertible);
    store_cursors(from, from_left, to, to_left, in, i, w);
    return unconvertible;
}

namespace {

// The encoder of wide and UTF-8 text: the characters of `source`
// (count units of input at `in`) as the locale writes them.
// One character of a source into w: false when it does not fit.
bool encode_char(ct_writer* w, const source_char& ch, int* unconvertible) {
    // A wide character without bytes in the locale is skipped and
    // counted, as libX11's own converters do.  Failing the call instead
    // loses the whole string in XwcTextListToTextProperty, which goes on
    // with the next string and, after the last, reads past the list.
    const char_class k = ch.c.rejected ? class_unconvertible : classify_wide(ch.c);
    if (k == class_unconvertible) {
        ++*unconvertible;
        return true;
    }
    if (ct_open(w, k, 1) == 0) return false;
    w->out[w->written] = ch.c.bytes[0];
    if (k != class_ascii) w->out[w->written + 1] = ch.c.bytes[1];
    w->written += class_bytes(k);
    return true;
}

template <typename Source, typename Unit>
int encode_chars(Source& source, const Unit* in, long left, XPointer* from, int* from_left, XPointer* to,
                 int* to_left) {
    ct_writer w{reinterpret_cast<unsigned char*>(*to), *to_left, 0, -1};
    long i = 0;
    int unconvertible = 0;
    while (i < left) {
        source_char ch;
        source.next(&ch);
        if (!encode_char(&w, ch, &unconvertible)) break;
        i += ch.units;
    }
    store_cursors(from, from_left, to, to_left, in, i, w);
    return unconvertible;
}

// Compound Text output of wide_in_bulk: a stretch is written as multibyte
// text by the C library into a scratch buffer, then encoded as multibyte
// text is.  Sure to fit: each character takes at most two bytes and a
// designation of its own, and one byte of the room stays free.
struct ct_bulk {
    using unit = unsigned char;  // the bulk loop's cursor is ignored: w keeps its own
    ct_writer* w;
    int* unconvertible;
    long sure_chars(long) const {
        const long per_char = 2 + *std::max_element(ct_designation_length, ct_designation_length + num_ct_data);
        return (w->room - 1 - w->written) / per_char;
    }
    long stretch(const wchar_t* wide, long n, unsigned char*, int* skipped) const {
        unsigned char scratch[2 * 1024];  // wide_in_bulk's stretches are at most 1024 characters
        const long bytes = stretch_to_multibyte(wide, n, scratch, skipped, [](long, long) {});
        encode_multibyte(w, scratch, bytes, unconvertible);
        return 0;
    }
    template <typename Source>
    source_result one(Source& source, unsigned char*, long) const {
        source_result r;
        source_char ch;
        source.next(&ch);
        if (encode_char(w, ch, unconvertible)) r.consumed = ch.units;
        return r;
    }
};

}  // namespace

int big5hk_wcstocts(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    wide_source source(in, left);
    return encode_chars(source, in, left, from, from_left, to, to_left);
}

namespace {

// Compound Text output of utf8_through_table: multibyte text goes into a
// scratch buffer, which is then encoded as multibyte text is.  Sure
// to fit: each byte of input is at most one character, which takes at most
// two bytes and a designation of its own (ct_bulk's measure).
struct ct_direct {
    ct_writer* w;
    int* unconvertible;
    unsigned char scratch[4096];  // filled before it is read
    ct_direct(ct_writer* writer, int* count) : w(writer), unconvertible(count) {}
    long space(unsigned char** at) {
        *at = scratch;
        return std::min<long>(sizeof scratch, ct_bulk{w, unconvertible}.sure_chars(0));
    }
    void took(unsigned char* at, long n) { encode_multibyte(w, at, n, unconvertible); }
    // The room argument of the bulk loop only has to stay positive: ct_bulk
    // measures the room in w.
    source_result window(const unsigned char* p, long n) {
        return utf8_in_bulk(ct_bulk{w, unconvertible}, p, n, w->out, 1);
    }
};

}  // namespace

// UTF-8 in the module's Compound Text: its characters as the locale writes
// them (the wide characters' mapping), each in the run of its class.
int big5hk_utf8tocts(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    ct_writer w{reinterpret_cast<unsigned char*>(*to), *to_left, 0, -1};
    int unconvertible = 0;
    ct_direct output{&w, &unconvertible};
    const source_result r = utf8_through_table(output, in, left);
    store_cursors(from, from_left, to, to_left, in, r.consumed, w);
    return unconvertible + r.skipped;
}
