// "wideChar" to "compoundText": any wide text converts or fails cleanly at a
// character without bytes; valid text gives the same Compound Text as its
// multibyte form and comes back through "compoundText" to "wideChar", also
// when encoded in pieces.
#include "fuzz_common.h"

using namespace fuzz;

// Builds two texts from the same fuzz bytes. Arbitrary wide characters get one call with fuzzed
// count and room, checked only for its use of the room and its opening byte. Valid text gets exact
// comparisons, with the multibyte converter as the reference for the wide one and the decoder
// closing the round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned count_mode = input.byte(), count_value = input.byte(), room_mode = input.byte(),
                   room_value = input.byte();
    const std::string bytes = input.rest();
    XlcConv conv = converter(big5hk_lcd(), XlcNWideChar, XlcNCompoundText);
    XlcConv from_mb = converter(big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    XlcConv decode = converter(big5hk_lcd(), XlcNCompoundText, XlcNWideChar);

    const std::wstring any = wide_from_bytes(bytes);
    const int n = static_cast<int>(any.size());
    const int given = choose_count(count_mode, count_value, n);
    const int room = choose_room(room_mode, room_value, 20 * n + 20, n + 20);
    const Call c = call_wide_in(conv, any, given, room);
    // The last byte of the room stays unused: "A" takes 3 bytes of designation and 1 of text, so
    // those 4 bytes need a room of at least 5.
    FUZZ_CHECK(c.produced == 0 || c.produced < room, "wrote %ld bytes into a room of %d", c.produced, room);
    // All three designations begin with ESC, ASCII's included, so one byte settles it.
    if (c.ret >= 0 && c.produced > 0)
        FUZZ_CHECK(c.bytes.compare(0, 1, "\x1b") == 0, "output %s opens without a designation", hex(c.bytes).c_str());

    const std::wstring valid = valid_wide_from_bytes(bytes, true);
    if (valid.empty()) return 0;
    const int v = static_cast<int>(valid.size());
    const std::string mb = multibyte_of(valid);
    // The longest designation has 17 bytes and a character at most 2, so 20 per character suffices
    // even if the code set changes at each one.
    const std::string whole = convert_all_wide_in(conv, valid, 20 * v + 20);
    const std::string expect = convert_all_bytes(from_mb, mb, 20 * v + 20);
    FUZZ_CHECK(whole == expect, "from wide %s, from multibyte %s", hex(whole).c_str(), hex(expect).c_str());
    const std::wstring back = convert_all_wide_out(decode, whole, 2 * v + 1);
    FUZZ_CHECK(back == valid, "decoded %s, expected %s", hex(back).c_str(), hex(valid).c_str());
    std::vector<std::string> pieces;
    // The smallest room, 20, still exceeds the 19 bytes of the costliest character, so every call
    // can advance.
    convert_all_wide_in(conv, valid, 20 + static_cast<int>(room_value % 40), nullptr, &pieces);
    std::wstring joined;
    // Each piece is decoded on its own, which works only if every encoding call opens with a
    // designation instead of relying on the call before.
    for (const std::string& piece : pieces) joined += convert_all_wide_out(decode, piece, 2 * v + 1);
    FUZZ_CHECK(joined == valid, "decoded from pieces %s, expected %s", hex(joined).c_str(), hex(valid).c_str());
    return 0;
}
