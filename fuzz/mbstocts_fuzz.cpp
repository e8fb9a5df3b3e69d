// "multiByte" to "compoundText": the exact bytes of the module's Compound
// Text and its room rule, with fuzzed counts and rooms; valid text comes back
// through "compoundText" to "multiByte", also when encoded in pieces.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned count_mode = input.byte(), count_value = input.byte(), room_mode = input.byte(),
                   room_value = input.byte();
    const std::string text = input.rest();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    XlcConv conv = converter(big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    XlcConv decode = converter(big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    const int ample = 18 * n + 20;  // a designation and a character for every byte

    const int given = choose_count(count_mode, count_value, n);
    const int room = choose_room(room_mode, room_value, ample, n + 20);
    const Call c = call_bytes(conv, text, given, room);
    FUZZ_CHECK(c.ret >= 0, "result %d", c.ret);
    // Every run opens with its designation, also the first, and the output
    // never takes the last byte of the room.
    const std::vector<Char> chars = characters(p, std::max(given, 0));
    std::string expect;
    int unconvertible = 0, current = -1;
    std::size_t j = 0;
    for (; j < chars.size() && chars[j].pos < c.consumed; ++j) {
        if (chars[j].cls == ref_none) {
            ++unconvertible;
            continue;
        }
        if (chars[j].cls != current) expect += designation(chars[j].cls);
        current = chars[j].cls;
        expect.append(text, chars[j].pos, chars[j].len);
    }
    FUZZ_CHECK(j == chars.size() ? c.consumed == std::max(given, 0) : chars[j].pos == c.consumed,
               "stopped inside a character at %ld", c.consumed);
    FUZZ_CHECK(c.ret == unconvertible, "result %d for %d unconvertible bytes", c.ret, unconvertible);
    FUZZ_CHECK(c.bytes == expect, "output %s, expected %s", hex(c.bytes).c_str(), hex(expect).c_str());
    FUZZ_CHECK(c.produced == 0 || c.produced < room, "wrote %ld bytes into a room of %d", c.produced, room);
    if (j < chars.size()) {
        const Char& next = chars[j];
        const long need = next.len + (next.cls != current ? static_cast<long>(designation(next.cls).size()) : 0);
        FUZZ_CHECK(next.cls != ref_none && c.produced + need >= room, "stopped at %ld with %d of room left",
                   c.consumed, c.to_left_after);
    }

    // Valid text, encoded whole and in pieces, decodes to itself.
    const std::string valid = valid_text(text, true);
    const int v = static_cast<int>(valid.size());
    const std::string whole = convert_all_bytes(conv, valid, 18 * v + 20);
    const std::string back = convert_all_bytes(decode, whole, v + 1);
    FUZZ_CHECK(back == valid, "decoded %s, expected %s", hex(back).c_str(), hex(valid).c_str());
    std::vector<std::string> pieces;
    convert_all_bytes(conv, valid, 20 + static_cast<int>(room_value % 40), nullptr, &pieces);
    std::string joined;
    for (const std::string& piece : pieces) joined += convert_all_bytes(decode, piece, v + 1);
    FUZZ_CHECK(joined == valid, "decoded from pieces %s, expected %s", hex(joined).c_str(), hex(valid).c_str());
    return 0;
}
