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
    const Call w = call_bytes(conv, text, given, room);
    check_decoder_call(w, decoder::multibyte);
    Call c = prepared_call(text, given, room);
    c.null_output = true;
    run(conv, &c);
    check_decoder_call(c, decoder::multibyte);
    FUZZ_CHECK(w.ret == -1 || w.ret >= w.from_left_after, "result %d with %d bytes left", w.ret, w.from_left_after);
    FUZZ_CHECK(w.consumed <= full.consumed, "consumed more with less room");
    if (room >= full.produced)
        FUZZ_CHECK(w.consumed == full.consumed && w.ret == full.ret, "room %d is enough but the call differs", room);
    FUZZ_CHECK(full.bytes.compare(0, w.bytes.size(), w.bytes) == 0, "room %d gave %s, ample room %s", room,
               hex(w.bytes).c_str(), hex(full.bytes).c_str());
    // The count-only pass counts what the writing pass wrote (so the checks
    // on the writing pass hold for it too).
    FUZZ_CHECK(c.ret == w.ret && c.consumed == w.consumed && c.from_left_after == w.from_left_after &&
                   c.to_left_after == w.to_left_after,
               "the count-only pass differs: result %d/%d consumed %ld/%ld room %d/%d", c.ret, w.ret, c.consumed,
               w.consumed, c.to_left_after, w.to_left_after);
    return 0;
}
