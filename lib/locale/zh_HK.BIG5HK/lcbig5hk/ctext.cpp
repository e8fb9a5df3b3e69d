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

}  // namespace

int big5hk_mbstocts(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    ct_writer w{reinterpret_cast<unsigned char*>(*to), *to_left, 0, -1};
    long i = 0;
    int unconvertible = 0;

    while (i < left) {
        const char_class k = classify_at(in + i, left - i);
        if (k == class_unconvertible) {
            ++unconvertible;  // the designation in force stays
            ++i;
            continue;
        }
        const long n = class_bytes(k);
        const long stretch = class_span(in + i, left - i, k) / n;  // characters of class k from i on
        const long fit = ct_open(&w, k, stretch);
        copy_bytes_within(w.out + w.written, in + i, fit * n, w.room - w.written, left - i);
        w.written += fit * n;
        i += fit * n;
        if (fit < stretch) break;  // out of room: the rest stays
    }
    store_cursors(from, from_left, to, to_left, in, i, w);
    return unconvertible;
}

namespace {

// The encoder of wide, UTF-8 and Latin-1 text: the characters of `source`
// (count units of input at `in`) as the locale writes them.
template <typename Source, typename Unit>
int encode_chars(Source& source, const Unit* in, long left, XPointer* from, int* from_left, XPointer* to,
                 int* to_left) {
    ct_writer w{reinterpret_cast<unsigned char*>(*to), *to_left, 0, -1};
    long i = 0;
    int unconvertible = 0;
    while (i < left) {
        source_char ch;
        source.next(&ch);
        // A wide character without bytes in the locale is skipped and
        // counted, as libX11's own converters do.  Failing the call instead
        // loses the whole string in XwcTextListToTextProperty, which goes on
        // with the next string and, after the last, reads past the list.
        const char_class k = ch.c.rejected ? class_unconvertible : classify_wide(ch.c);
        if (k == class_unconvertible) {
            unconvertible += 1 + ch.skipped_before;
            i += ch.units;
            continue;
        }
        if (ct_open(&w, k, 1) == 0) break;
        unconvertible += ch.skipped_before;
        w.out[w.written] = ch.c.bytes[0];
        if (k != class_ascii) w.out[w.written + 1] = ch.c.bytes[1];
        w.written += class_bytes(k);
        i += ch.units;
    }
    store_cursors(from, from_left, to, to_left, in, i, w);
    return unconvertible;
}

}  // namespace

int big5hk_wcstocts(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    wide_source source(in, left, wide_block_max);
    return encode_chars(source, in, left, from, from_left, to, to_left);
}

// UTF-8 in the module's Compound Text: its characters as the locale writes
// them (the wide characters' mapping), each in the run of its class.
int big5hk_utf8tocts(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    decoded_source source(byte_encoding::utf8, in, left);
    return encode_chars(source, in, left, from, from_left, to, to_left);
}
