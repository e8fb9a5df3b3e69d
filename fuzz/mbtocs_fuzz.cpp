// "multiByte" to "char": one character per call, against the reference
// classification; then the whole text character by character.
#include "fuzz_common.h"

using namespace fuzz;

// Spends the first five fuzz bytes on the database, count and room choices and takes the rest as
// text. The single call is judged by the first character of the given bytes alone: it is skipped,
// refused or converted. The pass over the whole text runs only after a positive count and with the
// full database.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned flags = input.byte(), count_mode = input.byte(), count_value = input.byte(),
                   room_mode = input.byte(), room_value = input.byte();
    const std::string text = input.rest();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    const auto [lcd, full_database, num_args] = choose_database(flags);
    XlcConv conv = converter(lcd, XlcNMultiByte, XlcNChar);

    const int given = choose_count(count_mode, count_value, n);
    const int room = choose_room(room_mode, room_value, 2, 2);
    const Call c = call_bytes(conv, text, given, room, num_args);
    // Returning here also keeps characters(p, given).front() below from being asked of an empty
    // list.
    if (given <= 0) {
        FUZZ_CHECK(c.ret == -1, "result %d for an input count of %d", c.ret, given);
        return 0;
    }
    const Char first = characters(p, given).front();
    if (first.cls == ref_none) {
        FUZZ_CHECK(c.ret == 1 && c.consumed == 1 && c.produced == 0, "an unconvertible byte gave %d", c.ret);
        if (num_args) FUZZ_CHECK(c.charset == nullptr, "a charset for an unconvertible byte");
    } else if (room < first.len || code_set_charset(lcd, first.cls) == nullptr) {
        // A two-byte character with a room of 1 ends here, and so does one whose code set the
        // database lacks, whatever the room.
        FUZZ_CHECK(c.ret == -1, "result %d for a character that cannot be converted here", c.ret);
    } else {
        FUZZ_CHECK(c.ret == 0 && c.consumed == first.len && c.bytes == text.substr(0, first.len),
                   "result %d, output %s for a character of class %d", c.ret, hex(c.bytes).c_str(), first.cls);
        if (num_args) FUZZ_CHECK(c.charset == code_set_charset(lcd, first.cls), "wrong charset");
    }
    if (!full_database) return 0;

    std::vector<XlcCharSet> charsets;
    std::vector<std::string> pieces;
    // A room of 2 would also hold two ASCII characters, so ch.size() == 1 below proves that a call
    // stops after one character by rule, not for lack of room.
    const std::string all = convert_all_bytes(conv, text, 2, &charsets, &pieces);
    FUZZ_CHECK(all == valid_text(text, false), "character by character: %s", hex(all).c_str());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A call that only skips an unconvertible byte stores nothing, which leaves no character
        // to compare with a charset.
        if (pieces[i].empty()) continue;
        const std::vector<Char> ch = characters(pieces[i]);
        FUZZ_CHECK(ch.size() == 1 && code_set_charset(lcd, ch[0].cls) == charsets[i], "piece %s",
                   hex(pieces[i]).c_str());
    }
    return 0;
}
