#include "one_mapping.h"

#include <cstdint>
#include <cstring>

#include "other_locales.h"

namespace lcbig5hk_test {

const TextKind multibyte_kind{"multiByte", 1, "BIG5-HKSCS"};
const TextKind wide_kind{"wideChar", sizeof(wchar_t), ""};
const TextKind utf8_kind{"utf8String", 1, "UTF-8"};
const TextKind latin1_kind{"string", 1, "ISO-8859-1"};

std::string bytes_of(const std::wstring& w) {
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

std::wstring wide_of(const std::string& b) {
    std::wstring w(b.size() / sizeof(wchar_t), L'\0');
    std::memcpy(w.data(), b.data(), w.size() * sizeof(wchar_t));
    return w;
}

std::string utf8_of(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring wide_of_utf8(const std::string& utf8) { return wide_of(iconv_dropping(utf8, "UTF-8", "WCHAR_T")); }

std::string one_mapping_reference(const std::string& text, const TextKind& from, const TextKind& to, long* dropped) {
    const bool from_wide = from.unit != 1;
    // iconv drops the tag characters (U+E0000 to U+E007F) without a word;
    // the converters count them with the others the locale cannot write.
    long tags = 0;
    if (from_wide || &from == &utf8_kind)
        for (wchar_t c : from_wide ? wide_of(text) : wide_of_utf8(text)) tags += c >= 0xE0000 && c <= 0xE007F;
    if ((from_wide || &from == &utf8_kind) && &to == &latin1_kind) {
        // Wide and UTF-8 text to Latin-1 needs no mapping: U+0000 to U+00FF
        // are their own bytes.
        std::string out;
        long bad_bytes = 0;
        const std::wstring chars =
            from_wide ? wide_of(text) : wide_of(iconv_dropping(text, "UTF-8", "WCHAR_T", &bad_bytes));
        *dropped = bad_bytes;
        for (wchar_t c : chars) {
            if (static_cast<std::uint32_t>(c) <= 0xFF) out += static_cast<char>(c);
            else ++*dropped;
        }
        return out;
    }
    // Everything passes through the locale's mapping: Big5-HKSCS in between.
    // Wide text goes as the C library's own wide characters, so that a
    // value no character has meets the mapping as the converters hand it.
    long lost_first = 0, lost_then = 0;
    const std::string mb = iconv_dropping(text, from_wide ? "WCHAR_T" : from.iconv_name, "BIG5-HKSCS", &lost_first);
    std::string out;
    if (to.unit != 1) {
        out = bytes_of(wide_of_utf8(iconv_dropping(mb, "BIG5-HKSCS", "UTF-8")));
    } else if (&to == &multibyte_kind) {
        out = mb;
    } else if (&to == &latin1_kind) {
        // By way of the wide characters: iconv to ISO-8859-1 cannot flush
        // the U+0304 that the C library's decoder keeps for the end of 88 62.
        for (wchar_t c : wide_of_utf8(iconv_dropping(mb, "BIG5-HKSCS", "UTF-8"))) {
            if (static_cast<std::uint32_t>(c) <= 0xFF) out += static_cast<char>(c);
            else ++lost_then;
        }
    } else {
        out = iconv_dropping(mb, "BIG5-HKSCS", to.iconv_name, &lost_then);
    }
    *dropped = lost_first + lost_then + tags;
    return out;
}

}  // namespace lcbig5hk_test
