// "compoundText" to "utf8String" on any bytes: the output is well-formed
// UTF-8 without control characters other than TAB and LF, the
// count-only pass (null output cursor) agrees with the writing pass, a
// smaller room gives a prefix of what ample room gives, a call consumes
// something or fails only for lack of room, and the characters that the
// locale has are those that "compoundText" to "multiByte" decodes.
#include "fuzz_common.h"

#include <iconv.h>

#include <cerrno>

using namespace fuzz;

namespace {

long utf8_char_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Text through one of the C library's iconv descriptors as the decoders use
// them: what the target lacks, and what begins no character, is dropped (a
// character of UTF-8, or a pair of the locale, at a time) and its bytes are
// counted.  The state is flushed at the end (the locale holds U+00CA and
// U+00EA back for a combining mark).
std::string through_iconv(iconv_t cd, bool from_utf8, const std::string& text, int* dropped) {
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1), "no iconv between UTF-8 and BIG5-HKSCS");
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(4 * text.size() + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* o = out.data();
    std::size_t o_left = out.size();
    while (in_left > 0 && iconv(cd, &in, &in_left, &o, &o_left) == static_cast<std::size_t>(-1)) {
        FUZZ_CHECK(errno != E2BIG, "iconv ran out of room");
        const auto lead = static_cast<unsigned char>(*in);
        const std::size_t skip =
            std::min<std::size_t>(in_left, from_utf8 ? utf8_char_length(lead) : lead < 0x80 ? 1 : 2);
        *dropped += static_cast<int>(skip);
        in += skip;
        in_left -= skip;
    }
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.resize(o - out.data());
    return out;
}

std::string locale_to_utf8(const std::string& mb, int* rejected) {
    static iconv_t cd = iconv_open("UTF-8", "BIG5-HKSCS");
    return through_iconv(cd, false, mb, rejected);
}

std::string utf8_to_locale(const std::string& utf8) {
    static iconv_t cd = iconv_open("BIG5-HKSCS", "UTF-8");
    int lacking = 0;
    return through_iconv(cd, true, utf8, &lacking);
}

bool holds_combining_mark_of_a_pair(const std::string& utf8) {
    return utf8.find("\xcc\x84") != std::string::npos || utf8.find("\xcc\x8c") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const auto [room_mode, room_value, text, n, given] = read_decoder_input(input);
    XlcConv conv = converter(big5hk_lcd(), XlcNCompoundText, XlcNUtf8String);
    XlcConv to_mb = converter(big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);

    const Call full = call_bytes(conv, text, given, ample_room(decoder::utf8, given));
    check_ample_decoder_call(full, decoder::utf8, given);
    FUZZ_CHECK(is_valid_utf8(full.bytes), "output %s is no UTF-8", hex(full.bytes).c_str());
    FUZZ_CHECK(utf8_holds_only_text_controls(full.bytes), "output %s holds a control character",
               hex(full.bytes).c_str());

    // The locale's characters of the UTF-8 are those of the multibyte
    // output, compared in the locale's bytes (a pair that shares its
    // character with another comes back as that other).  A combining mark
    // that the locale writes together with U+00CA or U+00EA composes with
    // it only within one segment of Compound Text, which the UTF-8 no longer
    // tells, so such text is left out.
    const Call mb = call_bytes(to_mb, text, given, ample_room(decoder::multibyte, given));
    if (!holds_combining_mark_of_a_pair(full.bytes)) {
        int rejected = 0;
        const std::string from_mb = utf8_to_locale(locale_to_utf8(mb.bytes, &rejected));
        const std::string from_utf8 = utf8_to_locale(full.bytes);
        FUZZ_CHECK(from_utf8 == from_mb, "the locale's characters of %s are %s, the multibyte decoder's %s",
                   hex(full.bytes).c_str(), hex(from_utf8).c_str(), hex(from_mb).c_str());
        // It drops no more than the multibyte decoder, apart from the pairs
        // that the C library rejects.
        FUZZ_CHECK(full.ret <= mb.ret + rejected, "result %d, the multibyte decoder's %d and %d rejected", full.ret,
                   mb.ret, rejected);
    }

    // With the chosen room, writing and then counting only.
    const int room = choose_room(room_mode, room_value, ample_room(decoder::utf8, n), static_cast<int>(full.produced));
    const Call w = check_room_calls(conv, decoder::utf8, text, given, room, full);
    FUZZ_CHECK(is_valid_utf8(w.bytes), "room %d gave %s, no UTF-8", room, hex(w.bytes).c_str());
    return 0;
}
