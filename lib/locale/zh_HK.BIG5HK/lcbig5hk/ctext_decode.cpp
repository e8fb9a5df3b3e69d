// Compound Text decoders: "compoundText" to "multiByte", "wideChar" and
// "utf8String".
//
// They read the module's own form exactly as it is written (its three
// designations are matched first, byte for byte), and every other
// producer's: libX11 in other locales and its Xutf8 calls write standard
// Compound Text, with designations of ISO 2022 sets into GL and GR,
// extended segments and UTF-8 segments.  Text of the module's runs and of
// big5hkscs-0 segments is the locale's bytes already; every other charset
// goes through the C library's iconv.
#include <algorithm>

#include "big5hk.h"
#include "ct_standard.h"
#include "foreign.h"
#include "sinks.h"

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char csi = 0x9B;

struct ct_decoded {
    long position;  // input bytes consumed
    int dropped;    // what was dropped before `position`: bytes of the module's
                    // own text, characters of other charsets
};

bool is_gl_char_byte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// Bytes from p[0..n) while `keep` holds.
template <typename Keep>
long span_of(const unsigned char* p, long n, Keep keep) {
    long i = 0;
    while (i < n && keep(p[i])) ++i;
    return i;
}

// The decoder of every converter from "compoundText".  What it keeps goes
// to the sink, stretch by stretch; the sink takes what fits its room.
//
// State of the text, reset at every call (libX11 gives a converter no state
// of its own, and every text it hands over starts afresh): GL holds ASCII
// (null) or a designated set, GR the right half of ISO 8859-1 or a
// designated set; after one of the module's double-byte designations,
// pairs that pass isbig5hk are kept until the first that does not.
//
// A stop for lack of room hands back everything after the last character
// produced, designation and dropped bytes included, so that the next call
// reads them again.  A stop past the first character of a run, a segment or
// a designated set cannot be resumed all the same: the next call starts
// without the designation.
template <typename Sink>
ct_decoded decode_ct(const unsigned char* in, long left, Sink& sink) {
    long pos = 0;
    int dropped = 0;
    ct_decoded last_char{0, 0};  // the state right after the last character produced
    bool in_run = false;
    const ct_charset* gl = nullptr;
    const ct_charset* gr = ct_latin1_right_half();

    // The sink took `taken` of the n bytes offered to it; false when it took
    // less, for lack of room.
    auto offer = [&](long n, long taken) {
        if (taken > 0) {
            pos += taken;
            last_char = {pos, dropped};
        }
        return taken == n;
    };
    // The next n bytes, characters of `cs` that go through iconv.
    auto foreign = [&](const ct_charset& cs, long n) {
        const foreign_result r = decode_foreign(cs, in + pos, n, sink);
        if (r.produced_end > 0) last_char = {pos + r.produced_end, dropped + r.dropped_before};
        dropped += r.dropped;
        pos += r.consumed;
        return r.consumed == n;
    };
    // The text of a big5hkscs-0 segment: the locale's own bytes.
    auto own_text = [&](long n) {
        const long end = pos + n;
        while (pos < end) {
            const unsigned char c = in[pos];
            taken_run r;
            if (c < 0x80) {
                const long span = text_span(in + pos, end - pos);
                r = {span, span == 0 ? 0 : sink.ascii(in + pos, span)};
            } else {
                r = offer_pair_run(sink, in + pos, end - pos);
            }
            if (r.span == 0) {
                ++dropped;
                ++pos;
            } else if (!offer(r.span, r.taken)) {
                return false;
            }
        }
        return true;
    };

    while (pos < left) {
        if (in_run) {
            // Every pair of the span passes; the pair after it does not, or
            // a single byte is left, and the plain scan takes over there.
            in_run = false;
            const taken_run r = offer_pair_run(sink, in + pos, left - pos);
            if (!offer(r.span, r.taken)) return last_char;
            continue;
        }
        const unsigned char c = in[pos];
        if (c == 0x1B || c == csi) {
            const int row = c == esc ? get_charset_with_encode_string(in + pos, left - pos) : num_ct_data;
            if (row != num_ct_data) {
                pos += ct_designation_length[row];
                in_run = row != 0;
                if (row == 0) gl = nullptr;
                continue;
            }
            const ct_sequence seq = parse_ct_control(in + pos, left - pos);
            switch (seq.kind) {
                case ct_control::malformed:
                    ++dropped;  // the ESC or CSI byte alone; what follows is scanned as usual
                    ++pos;
                    break;
                case ct_control::designate_gl:
                    gl = seq.charset;
                    pos += seq.length;
                    break;
                case ct_control::designate_gr:
                    gr = seq.charset;
                    pos += seq.length;
                    break;
                case ct_control::extended_segment: {
                    pos += seq.length;
                    const bool whole = seq.charset->kind == ct_charset_kind::own_pairs
                                           ? own_text(seq.text_length)
                                           : foreign(*seq.charset, seq.text_length);
                    if (!whole) return last_char;
                    break;
                }
                case ct_control::other_coding: {
                    // Its text runs up to ESC % @ (or any other escape byte).
                    pos += seq.length;
                    const auto* next_esc = static_cast<const unsigned char*>(std::memchr(in + pos, esc, left - pos));
                    const long n = (next_esc != nullptr ? next_esc : in + left) - (in + pos);
                    if (!foreign(*seq.charset, n)) return last_char;
                    break;
                }
                case ct_control::standard_return:
                case ct_control::direction:
                    pos += seq.length;
                    break;
            }
        } else if (c < 0x80 && gl != nullptr && is_gl_char_byte(c)) {
            // A set other than ASCII in GL: its characters are 21-7E.
            if (!foreign(*gl, span_of(in + pos, left - pos, is_gl_char_byte))) return last_char;
        } else if (is_text_byte(c)) {
            const long span = gl == nullptr ? text_span(in + pos, left - pos)
                                            : span_of(in + pos, left - pos, [](unsigned char b) {
                                                  return is_text_byte(b) && !is_gl_char_byte(b);
                                              });
            if (!offer(span, sink.ascii(in + pos, span))) return last_char;
        } else if (c >= 0xA0) {
            const long span = span_of(in + pos, left - pos, [](unsigned char b) { return b >= 0xA0; });
            if (!foreign(*gr, span)) return last_char;
        } else {
            ++dropped;  // other C0 and C1 control bytes
            ++pos;
        }
    }
    return {pos, dropped};
}

// Runs the decoder into `sink` and hands the result back to the caller.
// A call that has input but can consume nothing at all (no room for its
// first character) fails and changes nothing: a caller that converts in a
// loop until the input is used up would otherwise never end.  Result: the
// bytes dropped, plus the input left when the call stopped for lack of room.
template <typename Sink, typename Unit>
int decode_call(Sink& sink, XPointer* from, int* from_left, XPointer* to, int* to_left, Unit* out) {
    const long left = *from_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const ct_decoded r = decode_ct(in, left, sink);
    if (r.position == 0) return -1;
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + r.position));
    *from_left = static_cast<int>(left - r.position);
    if (out != nullptr) *to = reinterpret_cast<XPointer>(out + sink.stored);
    *to_left -= static_cast<int>(sink.stored);
    return r.dropped + sink.rejected + static_cast<int>(left - r.position);
}

}  // namespace

// A null output cursor makes the call a count-only pass: the room goes down
// as it would, nothing is stored.
int big5hk_ctstombs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    const long left = *from_left;
    if (left <= 0) return 0;
    const auto* in_end = reinterpret_cast<const unsigned char*>(*from) + left;
    auto* out = reinterpret_cast<unsigned char*>(*to);
    if (out == nullptr) {
        count_sink sink{nullptr, *to_left, in_end};
        return decode_call(sink, from, from_left, to, to_left, out);
    }
    byte_sink sink{out, *to_left, in_end};
    return decode_call(sink, from, from_left, to, to_left, out);
}

// Room in wide characters; pairs the C library rejects count among the
// dropped bytes.
int big5hk_ctstowcs(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    if (*from_left <= 0) return 0;
    auto* out = reinterpret_cast<wchar_t*>(*to);
    wide_sink sink{out, std::max(*to_left, 0)};
    return decode_call(sink, from, from_left, to, to_left, out);
}

// UTF-8 of every character, the locale's and every other charset's alike.
int big5hk_ctstoutf8(BIG5HK_CONVERT_ARGS) {
    (void)conv, (void)args, (void)num_args;
    if (*from_left <= 0) return 0;
    auto* out = reinterpret_cast<unsigned char*>(*to);
    utf8_sink sink{out, std::max(*to_left, 0)};
    return decode_call(sink, from, from_left, to, to_left, out);
}
