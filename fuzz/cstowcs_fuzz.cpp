// "charSet" to "wideChar": the wide characters of the charset text's
// characters, the pairs that the C library rejects dropped and counted; small
// rooms give the same text in pieces.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned count_mode = input.byte(), count_value = input.byte(), room_mode = input.byte(),
                   room_value = input.byte();
    const std::string text = input.rest();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    XlcConv conv = converter(big5hk_lcd(), XlcNCharSet, XlcNWideChar);

    const int given = choose_count(count_mode, count_value, n);
    const int room = choose_room(room_mode, room_value, n, n / 2);
    const Call c = call_wide_out(conv, text, given, room);
    if (c.ret >= 0) {
        int dropped = 0;
        std::wstring expect;
        // Only the consumed bytes are classified, so a call that stopped inside a pair would leave
        // its lead byte here as an unconvertible one.
        for (const Char& ch : characters(p, c.consumed)) {
            const std::wstring w = ch.cls == ref_none ? std::wstring() : wide_of_character(text.substr(ch.pos, ch.len));
            // The count is in bytes, not characters: a pair that the C library rejects adds 2, a
            // stray byte adds 1.
            if (w.empty()) dropped += ch.len;
            expect += w;
        }
        FUZZ_CHECK(c.wide == expect, "output %s, expected %s", hex(c.wide).c_str(), hex(expect).c_str());
        FUZZ_CHECK(c.ret == dropped, "result %d for %d bytes dropped", c.ret, dropped);
    } else {
        const std::vector<Char> chars = characters(p, std::max(given, 0));
        // Some pairs give two wide characters, so a room of 1 may be too small for the first
        // character, but a room of 2 has to do.
        FUZZ_CHECK(given > 0 && chars[0].cls != ref_none && room < 2, "failed with room %d", room);
    }

    const std::wstring whole = convert_all_wide_out(conv, text, n + 1);
    // Rooms of 2 to 8 hold the widest character, without which convert_all would report a call
    // that made no progress.
    const std::wstring pieces = convert_all_wide_out(conv, text, 2 + static_cast<int>(room_value % 7));
    FUZZ_CHECK(pieces == whole, "in pieces %s, whole %s", hex(pieces).c_str(), hex(whole).c_str());
    return 0;
}
