// Text of other charsets through the C library's iconv.
#include "foreign.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <iconv.h>

namespace {

const iconv_t no_descriptor = reinterpret_cast<iconv_t>(-1);

// One descriptor per charset and target, per thread: a descriptor holds the
// state of a conversion, so threads must not share one, and opening one
// costs more than converting a title.  Closed when the thread ends.
struct thread_descriptors {
    iconv_t cd[num_ct_charsets][2];  // null: not opened yet; no_descriptor: the C library lacks it
    ~thread_descriptors() {
        for (auto& pair : cd)
            for (iconv_t d : pair)
                if (d != nullptr && d != no_descriptor) iconv_close(d);
    }
};

thread_local thread_descriptors descriptors{};

iconv_t descriptor(const ct_charset& cs, text_target target) {
    iconv_t& cd = descriptors.cd[cs.id][target == text_target::utf8];
    if (cd != nullptr) return cd;
    const iconv_t opened = iconv_open(target == text_target::utf8 ? "UTF-8" : "BIG5-HKSCS", cs.encoding);
    // Only a charset the C library lacks is remembered as such; a failure
    // for want of memory is tried again next time.
    if (opened != no_descriptor || errno == EINVAL) cd = opened;
    return opened;
}

// Bytes of the UTF-8 character at p[0..n); a byte that begins none stands
// alone.
long utf8_length(const unsigned char* p, long n) { return std::max(well_formed_utf8(p, n), 1L); }

// Bytes of Compound Text of the character of `cs` at p[0..n).
long char_length(const ct_charset& cs, const unsigned char* p, long n) {
    switch (cs.rule) {
        case ct_char_rule::one_byte: {
            long length = 1;  // and the marks that compose with it
            while (length < n && p[length] >= cs.marks_first && p[length] <= cs.marks_last && cs.marks_last != 0)
                ++length;
            return length;
        }
        case ct_char_rule::two_bytes: return n >= 2 ? 2 : 1;
        case ct_char_rule::dbcs: return n >= 2 && p[0] >= 0x81 && p[0] <= 0xFE ? 2 : 1;
        case ct_char_rule::utf8: return utf8_length(p, n);
    }
    return 1;
}

// The code point at p[0..n) for the Unicode charsets (UTF-8 segments, UCS-2),
// -1 for any other or a byte that begins none.
long code_point_at(const ct_charset& cs, const unsigned char* p, long n, long length) {
    if (cs.rule == ct_char_rule::utf8) {
        if (length == 1) return p[0] < 0x80 ? p[0] : -1;
        long cp = p[0] & (0x7F >> length);
        for (long i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
        return cp;
    }
    if (cs.rule == ct_char_rule::two_bytes && !cs.designated && length == 2 && n >= 2) return (p[0] << 8) | p[1];
    return -1;
}

// The C library writes U+00CA and U+00EA together with a following U+0304
// or U+030C as one pair (88 62, 88 64, 88 A3, 88 A5).
bool composes(long first, long second) {
    return (first == 0xCA || first == 0xEA) && (second == 0x304 || second == 0x30C);
}

// Drops the control characters other than TAB and LF from converted text
// at out[0..n), as the scan drops control bytes of the module's own text:
// a zero byte would end the string in libX11's text lists, and no other
// control belongs in a title.  Returns the new length; *dropped grows by
// one for each.
long drop_controls(unsigned char* out, long n, text_target target, int* dropped) {
    long kept = 0;
    for (long i = 0; i < n;) {
        const unsigned char lead = out[i];
        long length = 1;
        bool control = lead < 0x20 && lead != 0x09 && lead != 0x0A;
        if (lead >= 0x80) {
            if (target == text_target::locale) {
                // The C library writes U+0080, a control, as the one byte 80.
                length = lead == 0x80 ? 1 : 2;
                control = lead == 0x80;
            } else {
                length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                control = lead == 0xC2 && i + 1 < n && out[i + 1] < 0xA0;  // U+0080 to U+009F
            }
            length = std::min(length, n - i);
        }
        if (control) {
            ++*dropped;
        } else {
            if (kept != i) std::memmove(out + kept, out + i, length);
            kept += length;
        }
        i += length;
    }
    return kept;
}

// UTF-8 to UTF-8: the well-formed characters as they are (the C library's
// converter passes some ill-formed sequences on), every byte that begins
// none dropped.
foreign_result copy_utf8(const unsigned char* p, long n, unsigned char* out) {
    foreign_result r;
    r.consumed = n;
    for (long i = 0; i < n;) {
        const long length = well_formed_utf8(p + i, n - i);
        if (length == 0) {
            ++r.dropped;
            ++i;
            continue;
        }
        std::memcpy(out + r.made, p + i, length);
        r.made += length;
        i += length;
        r.produced_end = i;
        r.dropped_before = r.dropped;
    }
    return r;
}

}  // namespace

long well_formed_utf8(const unsigned char* p, long n) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    const long length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || length > n) return 0;
    // The second byte's range narrows where the lead alone would allow an
    // overlong form, a surrogate or a code point past U+10FFFF.
    const unsigned char second_low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char second_high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < second_low || p[1] > second_high) return 0;
    for (long i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return length;
}

long foreign_piece(const ct_charset& cs, text_target target, const unsigned char* p, long n, long max) {
    long end = 0, last = 0;  // last: where the piece's last character starts
    do {
        last = end;
        end += char_length(cs, p + end, n - end);
    } while (end < n && end < max);
    if (target == text_target::locale && end < n) {
        // Never cut between a character and the mark it composes with.
        const long next = char_length(cs, p + end, n - end);
        if (composes(code_point_at(cs, p + last, n - last, end - last), code_point_at(cs, p + end, n - end, next)))
            end += next;
    }
    return end;
}

foreign_result foreign_convert(const ct_charset& cs, text_target target, const unsigned char* p, long n,
                               unsigned char* out) {
    if (cs.rule == ct_char_rule::utf8 && target == text_target::utf8) {
        foreign_result r = copy_utf8(p, n, out);
        r.made = drop_controls(out, r.made, target, &r.dropped);
        return r;
    }
    if (cs.marks_last != 0 && char_length(cs, p, n) < n) {
        // The C library's decoder holds a letter back for its marks and, when
        // the target lacks the letter, reports the failure at the character
        // behind it: such text goes one letter (with its marks) at a time.
        foreign_result whole;
        for (long at = 0; at < n;) {
            const long length = char_length(cs, p + at, n - at);
            const foreign_result r = foreign_convert(cs, target, p + at, length, out + whole.made);
            if (r.produced_end > 0) {
                whole.produced_end = at + r.produced_end;
                whole.dropped_before = whole.dropped + r.dropped_before;
            }
            whole.dropped += r.dropped;
            whole.made += r.made;
            at += length;
        }
        whole.consumed = n;
        return whole;
    }
    foreign_result r;
    r.consumed = n;
    const iconv_t cd = cs.kind == ct_charset_kind::iconv ? descriptor(cs, target) : no_descriptor;
    if (cd == no_descriptor) {
        // A charset the C library cannot read: none of its characters survives.
        for (long at = 0; at < n; at += char_length(cs, p + at, n - at)) ++r.dropped;
        return r;
    }
    // Designated sets reach iconv in their EUC-like form: every character
    // of `width` bytes becomes `unit` bytes (the prefix and its bytes).
    const long width = cs.rule == ct_char_rule::two_bytes ? 2 : 1;
    const long unit = cs.designated ? cs.prefix_length + width : 1;
    unsigned char form[3 * (foreign_piece_max + 8)];
    const unsigned char* source = p;
    long source_length = n;
    // Offsets in `source` back to bytes of Compound Text.
    auto ct_length_of = [&](long at) { return cs.designated ? at / unit * width : at; };
    if (cs.designated) {
        const long whole_chars = n / width * width;  // a last odd byte begins no character
        unsigned char* f = form;
        for (long i = 0; i < whole_chars; i += width) {
            for (int k = 0; k < cs.prefix_length; ++k) *f++ = cs.prefix[k];
            for (long k = 0; k < width; ++k) *f++ = static_cast<unsigned char>((p[i + k] & 0x7F) | cs.high_bit);
        }
        source = form;
        source_length = f - form;
    }
    const long odd_bytes = n - ct_length_of(source_length);

    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for every piece
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(source));
    std::size_t in_left = static_cast<std::size_t>(source_length);
    char* to = reinterpret_cast<char*>(out);
    std::size_t to_left = static_cast<std::size_t>(4 * n + 16);
    while (in_left > 0) {
        const char* before = in;
        const bool done = iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1);
        const int err = errno;
        if (in != before) {
            r.produced_end = ct_length_of(in - reinterpret_cast<const char*>(source));
            r.dropped_before = r.dropped;
        }
        if (done) break;
        if (err == E2BIG) {  // cannot happen with 4 bytes per byte; drop the rest rather than loop
            ++r.dropped;
            break;
        }
        // EILSEQ or EINVAL at `in`: a character the target lacks, or a byte
        // that begins none.  Drop it (a designated set's unit, or the
        // character or byte at `in`), count it as one, and go on behind it
        // on a fresh state: a character waiting in the state in front of it
        // (U+00CA for the target) comes out now, and one that the decoder
        // of the source holds back for its marks (TCVN 5712) is the one that
        // failed, which must not come back.
        iconv(cd, nullptr, nullptr, &to, &to_left);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const auto* at = reinterpret_cast<const unsigned char*>(in);
        const long skip = cs.designated ? unit : char_length(cs, at, static_cast<long>(in_left));
        const long skipped = std::min<long>(skip, static_cast<long>(in_left));
        ++r.dropped;
        in += skipped;
        in_left -= static_cast<std::size_t>(skipped);
    }
    // A character waiting in the state comes out; one that the target
    // lacks (a letter the source's decoder held back for its marks) is
    // dropped and counted.
    if (iconv(cd, nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1)) ++r.dropped;
    r.dropped += odd_bytes > 0;
    r.made = drop_controls(out, to - reinterpret_cast<char*>(out), target, &r.dropped);
    return r;
}

long pairs_to_utf8(const unsigned char* p, long n, unsigned char* out, int* rejected) {
    const iconv_t cd = descriptor(*ct_big5hkscs(), text_target::utf8);
    if (cd == no_descriptor) {
        *rejected += static_cast<int>(n);
        return 0;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
    std::size_t in_left = static_cast<std::size_t>(n);
    char* to = reinterpret_cast<char*>(out);
    std::size_t to_left = static_cast<std::size_t>(2 * n);
    while (in_left > 0 && iconv(cd, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG || in_left < 2) {
            *rejected += static_cast<int>(in_left);
            break;
        }
        *rejected += 2;  // a pair the C library has no character for
        in += 2;
        in_left -= 2;
    }
    return to - reinterpret_cast<char*>(out);
}
