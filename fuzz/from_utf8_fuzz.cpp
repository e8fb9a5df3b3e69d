// "utf8String" to "multiByte", "wideChar" and "string": what iconv of the
// text gives, for every room and every count; and to "compoundText": call
// for call the bytes that the multibyte text of the same characters gives.
#include "fuzz_common.h"

using namespace fuzz;

namespace {

void check_compound_text(Input& input) {
    const unsigned style = input.byte(), room_mode = input.byte(), room_value = input.byte();
    const std::string text = text_of_kind(lcbig5hk_test::utf8_kind, input.rest(), style);
    XlcConv conv = converter(big5hk_lcd(), XlcNUtf8String, XlcNCompoundText);
    XlcConv from_mb = converter(big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    long dropped = 0;
    const std::string mb = one_mapping_expected(text, lcbig5hk_test::utf8_kind, lcbig5hk_test::multibyte_kind, &dropped);
    const int n = static_cast<int>(text.size());

    // One call with any room writes what the multibyte text writes with it.
    const int room = choose_room(room_mode, room_value, 20 * n + 20, n + 20);
    const Call c = call_bytes(conv, text, n, room);
    const Call m = call_bytes(from_mb, mb, static_cast<int>(mb.size()), room);
    FUZZ_CHECK(c.bytes == m.bytes, "room %d: from UTF-8 %s, from multibyte %s", room, hex(c.bytes).c_str(),
               hex(m.bytes).c_str());
    if (c.consumed == n && n > 0)
        FUZZ_CHECK(c.ret == dropped + m.ret, "result %d, iconv drops %ld and the multibyte text %d", c.ret, dropped,
                   m.ret);
    // Call after call with rooms that hold a designation and a pair.
    const int small = 20 + static_cast<int>(room_value % 20);
    const std::string all = convert_all_bytes(conv, text, small);
    const std::string expect = convert_all_bytes(from_mb, mb, small);
    FUZZ_CHECK(all == expect, "room %d: from UTF-8 %s, from multibyte %s", small, hex(all).c_str(),
               hex(expect).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const TextKind* const to[] = {&lcbig5hk_test::multibyte_kind, &lcbig5hk_test::wide_kind,
                                  &lcbig5hk_test::latin1_kind};
    const unsigned pick = input.byte() % 4;
    if (pick == 3) check_compound_text(input);
    else check_one_mapping(lcbig5hk_test::utf8_kind, *to[pick], input);
    return 0;
}
