// "compoundText" to "wideChar" on any bytes: the wide characters of what
// "compoundText" to "multiByte" decodes, a smaller room gives a prefix, and a
// call consumes something or fails only for lack of room.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const auto [room_mode, room_value, text, n, given] = read_decoder_input(input);
    XlcConv conv = converter(big5hk_lcd(), XlcNCompoundText, XlcNWideChar);
    // The multibyte decoder is the reference here: its output, taken through the C library, has to
    // be the wide output.
    XlcConv to_mb = converter(big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);

    const Call full = call_wide_out(conv, text, given, ample_room(decoder::wide, given));
    check_ample_decoder_call(full, decoder::wide, given);
    const Call mb = call_bytes(to_mb, text, given, ample_room(decoder::multibyte, given));
    std::wstring expect;
    int rejected = 0;
    for (const Char& ch : characters(mb.bytes)) {
        // An empty result means that the C library rejects the pair. Its two bytes are missing
        // from the wide output and have to be added to the multibyte decoder's count.
        const std::wstring w = wide_of_character(mb.bytes.substr(ch.pos, ch.len));
        if (w.empty()) rejected += ch.len;
        expect += w;
    }
    FUZZ_CHECK(full.wide == expect, "output %s, expected %s", hex(full.wide).c_str(), hex(expect).c_str());
    FUZZ_CHECK(full.ret == mb.ret + rejected, "result %d, the multibyte decoder's %d and %d rejected", full.ret,
               mb.ret, rejected);

    // The checks are spelled out here because check_room_calls handles byte output only.
    const int room = choose_room(room_mode, room_value, ample_room(decoder::wide, n), static_cast<int>(full.produced));
    const Call c = call_wide_out(conv, text, given, room);
    check_decoder_call(c, decoder::wide);
    // The result takes in the bytes left unread, not just those dropped: a call that stops with 5
    // bytes left has to return at least 5.
    FUZZ_CHECK(c.ret == -1 || c.ret >= c.from_left_after, "result %d with %d bytes left", c.ret, c.from_left_after);
    if (room >= full.produced)
        FUZZ_CHECK(c.consumed == full.consumed && c.ret == full.ret, "room %d is enough but the call differs", room);
    // A failed call leaves c.wide empty, which passes as a prefix.
    FUZZ_CHECK(full.wide.compare(0, c.wide.size(), c.wide) == 0, "room %d gave %s, ample room %s", room,
               hex(c.wide).c_str(), hex(full.wide).c_str());
    return 0;
}
