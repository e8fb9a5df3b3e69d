// "compoundText" to "multiByte" on any bytes: the output is characters of the
// locale only, the count-only pass (null output cursor) agrees with the
// writing pass, a smaller room gives a prefix of what ample room gives, and
// a call consumes something or fails only for lack of room.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const auto [room_mode, room_value, text, n, given] = read_decoder_input(input);
    XlcConv conv = converter(big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);

    const Call full = call_bytes(conv, text, given, ample_room(decoder::multibyte, given));
    check_ample_decoder_call(full, decoder::multibyte, given);
    for (const Char& ch : characters(full.bytes))
        FUZZ_CHECK(ch.cls != ref_none && (ch.cls != ref_ascii || is_ct_text_byte(full.bytes[ch.pos])),
                   "output %s holds a byte that is no character", hex(full.bytes).c_str());

    // With the chosen room, writing and then counting only.
    const int room =
        choose_room(room_mode, room_value, ample_room(decoder::multibyte, n), static_cast<int>(full.produced));
    check_room_calls(conv, decoder::multibyte, text, given, room, full);
    return 0;
}
