// "charSet" to "multiByte": the filtered copy against the reference
// classification, with fuzzed counts and rooms; small rooms give the same
// text in pieces.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    // These four bytes have to be read before rest(), which takes what remains as the text;
    // reading them in another order would change what a stored input means.
    const unsigned count_mode = input.byte(), count_value = input.byte(), room_mode = input.byte(),
                   room_value = input.byte();
    const std::string text = input.rest();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    XlcConv conv = converter(big5hk_lcd(), XlcNCharSet, XlcNMultiByte);

    const int given = choose_count(count_mode, count_value, n);
    // With n / 2 as the tight room, mode 4 puts the end of the room near the middle of the text:
    // 10 bytes give rooms of 4, 5 or 6.
    const int room = choose_room(room_mode, room_value, n, n / 2);
    const Call c = call_bytes(conv, text, given, room);
    const std::vector<Char> chars = characters(p, std::max(given, 0));
    if (c.ret >= 0) {
        std::size_t j = 0;
        int unconvertible = 0;
        std::string expect;
        // Replays what the call consumed; j ends at the first character it left.
        for (; j < chars.size() && chars[j].pos < c.consumed; ++j) {
            if (chars[j].cls == ref_none) ++unconvertible;
            else expect.append(text, chars[j].pos, chars[j].len);
        }
        // A stop between the two bytes of a pair at 4 gives consumed 5, while the next character
        // starts at 6, so the positions differ.
        FUZZ_CHECK(j == chars.size() ? c.consumed == given : chars[j].pos == c.consumed,
                   "stopped inside a character at %ld", c.consumed);
        FUZZ_CHECK(c.ret == unconvertible, "result %d for %d unconvertible bytes", c.ret, unconvertible);
        FUZZ_CHECK(c.bytes == expect, "output %s, expected %s", hex(c.bytes).c_str(), hex(expect).c_str());
        // An unconvertible byte needs no room, so the call may stop early only at a real character
        // too long for the room left.
        if (j < chars.size())
            FUZZ_CHECK(chars[j].cls != ref_none && c.to_left_after < chars[j].len,
                       "stopped at %ld with room %d left", c.consumed, c.to_left_after);
    } else {
        // A count of zero or less passes on the first test; chars is empty then.
        FUZZ_CHECK(given <= 0 || (chars[0].cls != ref_none && room < chars[0].len),
                   "failed with room %d at a character of %d bytes", room, chars[0].len);
    }

    const std::string valid = valid_text(text, false);
    for (int r : {n + 1, 2 + static_cast<int>(room_value % 7)}) {
        const std::string all = convert_all_bytes(conv, text, r);
        FUZZ_CHECK(all == valid, "room %d: %s, expected %s", r, hex(all).c_str(), hex(valid).c_str());
    }
    return 0;
}
