// Charset conversions: multibyte and wide text into charset runs, and charset
// text back into multibyte and wide text.
//
// Every charset of the locale carries the characters' own Big5-HKSCS bytes,
// so each conversion is a classified copy.  Each keeps its state in locals
// and stores cursors and counts once, at the end: a call that fails leaves
// everything of the caller as it was.
#include "big5hk.h"
#include "foreign.h"
#include "sinks.h"
#include "wide_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

inline XlcCharSet* charset_arg(XPointer* args) { return reinterpret_cast<XlcCharSet*>(args[0]); }

}  // namespace

// ---------------------------------------------------------------------------
// "multiByte" to "charSet": one run per call.

int big5hk_mbstocs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    // An empty input is converted completely: a normal end with nothing
    // consumed and no charset, like the end of a longer text.  libX11's
    // callers stop on -1, and some call again with the same input after it.
    if (left <= 0) {
        if (num_args > 0) *charset_arg(args) = nullptr;
        return 0;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const XLCd lcd = reinterpret_cast<XLCd>(conv->state);
    long room = *to_left;
    long i = 0, written = 0;
    int unconvertible = 0;
    int run = -1;  // code set of the run, fixed by its first character
    code_set_info cs{nullptr, 0};

    while (i < left) {
        const char_class k = classify_at(in + i, left - i);
        if (k == class_unconvertible) {
            ++unconvertible;
            ++i;
            continue;
        }
        if (run < 0) {
            run = k;
            if (!lookup_code_set(lcd, k, &cs)) return -1;
        } else if (run != k) {
            break;  // the next run starts here
        }
        // Copy as many characters of this stretch as the room takes.  A
        // character is charged its charset's char_size, but never less than
        // the bytes it writes, so a locale with a smaller char_size cannot
        // make the copy overrun the room.
        const int bytes = class_bytes(k);
        const long charge = std::max(bytes, cs.char_size);
        const long span = class_span(in + i, left - i, k);
        const long stretch = k == class_ascii ? span : span / 2;  // characters
        // The division only when the room runs out: most stretches fit.
        const long chars = stretch * charge <= room ? stretch : room > 0 ? room / charge : 0;
        copy_bytes_within(out + written, in + i, chars * bytes, *to_left - written, left - i);
        written += chars * bytes;
        i += chars * bytes;
        room -= chars * charge;
        if (chars < stretch) {
            // Out of room.  The character that did not fit stays for the next
            // call; only a call that could consume nothing at all fails (an
            // ASCII character without room ends the run normally).
            if (k != class_ascii && i == 0) return -1;
            break;
        }
    }

    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + i));
    *from_left = static_cast<int>(left - i);
    *to = reinterpret_cast<XPointer>(out + written);
    *to_left = static_cast<int>(room);
    if (num_args > 0) *charset_arg(args) = cs.charset;
    return unconvertible;
}

// ---------------------------------------------------------------------------
// "multiByte" to "char": one character per call.  Every test comes before any
// write, so a -1 changes nothing.

int big5hk_mbtocs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const char_class k = classify_at(in, left);
    if (k == class_unconvertible) {
        *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + 1));
        *from_left = static_cast<int>(left - 1);
        if (num_args > 0) *charset_arg(args) = nullptr;
        return 1;
    }
    code_set_info cs;
    if (!lookup_code_set(reinterpret_cast<XLCd>(conv->state), k, &cs)) return -1;
    const int bytes = class_bytes(k);
    const int charge = std::max(bytes, cs.char_size);
    if (left < charge || *to_left < charge) return -1;
    std::memcpy(*to, in, bytes);
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + bytes));
    *from_left = static_cast<int>(left - bytes);
    *to += bytes;
    *to_left -= charge;
    if (num_args > 0) *charset_arg(args) = cs.charset;
    return 0;
}

// ---------------------------------------------------------------------------
// "wideChar" to "charSet": one run per call, through the wide reader.

int big5hk_wcstocs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return -1;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const XLCd lcd = reinterpret_cast<XLCd>(conv->state);
    long room = *to_left;
    long i = 0, written = 0;
    int unconvertible = 0;
    int run = -1;
    code_set_info cs{nullptr, 0};
    XlcCharSet converted = nullptr;  // charset of the characters written

    wide_reader reader;
    wide_reader_start(&reader, in, left, true);
    while (i < left) {
        wide_char_bytes c;
        wide_reader_next(&reader, &c);
        // A character without bytes in the locale is skipped and counted,
        // like one without a code set: failing on it would make libX11 stop
        // drawing or measuring the text there.
        const char_class k = c.rejected ? class_unconvertible : classify_wide(c);
        if (k == class_unconvertible) {
            ++unconvertible;
            i += c.wide_count;
            continue;
        }
        if (run < 0) {
            run = k;
            if (!lookup_code_set(lcd, k, &cs)) return -1;
        } else if (run != k) {
            break;
        }
        const int bytes = class_bytes(k);
        const long charge = std::max(bytes, cs.char_size);
        if (room < charge) {
            if (i == 0) return -1;  // nothing at all could be done
            break;
        }
        out[written] = c.bytes[0];
        if (bytes == 2) out[written + 1] = c.bytes[1];
        written += bytes;
        room -= charge;
        i += c.wide_count;
        converted = cs.charset;
    }

    *from = reinterpret_cast<XPointer>(const_cast<wchar_t*>(in + i));
    *from_left = static_cast<int>(left - i);
    *to = reinterpret_cast<XPointer>(out + written);
    *to_left = static_cast<int>(room);
    if (num_args > 0) *charset_arg(args) = converted;
    return unconvertible;
}

// ---------------------------------------------------------------------------
// "charSet" to "multiByte" and "wideChar".

namespace {

struct copy_result {
    long consumed;   // input bytes, unconvertible ones included
    int dropped;     // unconvertible bytes skipped
};

// The filtered copy that both converters from "charSet" make: pairs that
// pass isbig5hk and ASCII bytes (a zero byte too) go to the sink; any other
// byte is skipped alone.  Stops in front of the first character that does
// not fit the sink's room.
template <typename Sink>
copy_result copy_charset_text(const unsigned char* in, long left, Sink& sink) {
    copy_result r{0, 0};
    long i = 0;
    while (i < left) {
        const taken_run run = offer_locale_run(sink, in + i, left - i);
        if (run.span == 0) {
            ++r.dropped;
            ++i;
            continue;
        }
        i += run.taken;
        if (run.taken < run.span) break;  // out of room
    }
    r.consumed = i;
    return r;
}

// The charset that args[0] names when it is none of the locale's (libX11
// hands over ISO8859-1:GR for the right half of STRING, and for key
// symbols any charset its tables choose); null for the locale's own or
// when none is named.
const ct_charset* other_charset(XlcConv conv, XPointer* args, int num_args) {
    if (num_args < 1 || args[0] == nullptr) return nullptr;
    const auto charset = reinterpret_cast<XlcCharSet>(args[0]);
    XLCdGenericPart* gen = XLC_GENERIC_PART(reinterpret_cast<XLCd>(conv->state));
    for (int k = 0; k < gen->codeset_num; ++k) {
        const CodeSet cs = gen->codeset_list[k];
        for (int j = 0; j < cs->num_charsets; ++j)
            if (cs->charset_list[j] == charset) return nullptr;
    }
    const ct_charset* other = ct_charset_of(charset->ct_sequence, charset->encoding_name);
    return other->kind == ct_charset_kind::own_pairs ? nullptr : other;  // Big5-HKSCS under another name
}

// Text of another charset through the C library, into the sink.
template <typename Sink>
int convert_other_charset(const ct_charset& cs, Sink& sink, XPointer* from, int* from_left, XPointer* to,
                          int* to_left) {
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const foreign_result r = decode_foreign(cs, in, *from_left, sink);
    if (r.consumed == 0) return -1;  // not even one character fits
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + r.consumed));
    *from_left -= static_cast<int>(r.consumed);
    *to += sink.stored * static_cast<long>(sizeof *sink.out);
    *to_left -= static_cast<int>(sink.stored);
    return r.dropped + sink.rejected;
}

}  // namespace

int big5hk_cstombs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    byte_sink sink{out, *to_left, in + left};
    if (const ct_charset* other = other_charset(conv, args, num_args))
        return convert_other_charset(*other, sink, from, from_left, to, to_left);
    const copy_result r = copy_charset_text(in, left, sink);
    // Lack of room ends the call normally once it has consumed something;
    // the character that did not fit stays for the next call.
    if (r.consumed == 0) return -1;
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + r.consumed));
    *from_left = static_cast<int>(left - r.consumed);
    *to = reinterpret_cast<XPointer>(out + sink.stored);
    *to_left -= static_cast<int>(sink.stored);
    return r.dropped;
}

int big5hk_cstowcs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return 0;
    const long room = std::max(*to_left, 0);
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<wchar_t*>(*to);
    wide_sink sink{out, room};
    if (const ct_charset* other = other_charset(conv, args, num_args))
        return convert_other_charset(*other, sink, from, from_left, to, to_left);
    const copy_result r = copy_charset_text(in, left, sink);
    if (r.consumed == 0) return -1;  // not even one character fits
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + r.consumed));
    *from_left = static_cast<int>(left - r.consumed);
    *to = reinterpret_cast<XPointer>(out + sink.stored);
    *to_left -= static_cast<int>(sink.stored);
    return r.dropped + sink.rejected;
}

