// "wideChar" to "charSet": one call with fuzzed counts and room on any wide
// text; then valid wide text in runs (ample and small rooms) and back
// through "charSet" to "wideChar".
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned flags = input.byte(), count_mode = input.byte(), count_value = input.byte(),
                   room_mode = input.byte(), room_value = input.byte();
    const std::string bytes = input.rest();
    const auto [lcd, full_database, num_args] = choose_database(flags);
    XlcConv conv = converter(lcd, XlcNWideChar, XlcNCharSet);

    const std::wstring any = wide_from_bytes(bytes);
    const int n = static_cast<int>(any.size());
    const int given = choose_count(count_mode, count_value, n);
    const int room = choose_room(room_mode, room_value, 2 * n, n);
    const Call c = call_wide_in(conv, any, given, room, num_args);
    if (c.ret >= 0) {
        FUZZ_CHECK(c.ret <= c.consumed, "%d unconvertible of %ld consumed", c.ret, c.consumed);
        if (num_args) {
            check_run(lcd, c.bytes, c.charset);
            if (c.produced == 0) FUZZ_CHECK(c.charset == nullptr, "a charset for an empty run");
        }
    }
    // Any text converts to its end, run by run, or stops with -1 at a
    // character that has no bytes in the locale.
    std::wstring rest = any;
    while (!rest.empty()) {
        const Call r = call_wide_in(conv, rest, static_cast<int>(rest.size()), 2 * n, 1);
        if (r.ret < 0) break;
        FUZZ_CHECK(r.consumed > 0, "no progress");
        check_run(lcd, r.bytes, r.charset);
        rest.erase(0, r.consumed);
    }
    if (!full_database) return 0;

    // Valid text: the runs hold the C library's bytes of the text, whatever
    // the room, and come back as the same wide characters.
    const std::wstring valid = valid_wide_from_bytes(bytes, false);
    if (valid.empty()) return 0;
    const std::string mb = multibyte_of(valid);
    XlcConv back = converter(lcd, XlcNCharSet, XlcNWideChar);
    const int m = static_cast<int>(valid.size());
    for (int r : {2 * m + 2, 2 + static_cast<int>(room_value % 7)}) {
        std::vector<XlcCharSet> charsets;
        std::vector<std::string> runs;
        const std::string all = convert_all_wide_in(conv, valid, r, &charsets, &runs);
        FUZZ_CHECK(all == mb, "room %d: runs %s, expected %s", r, hex(all).c_str(), hex(mb).c_str());
        std::wstring returned;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            check_run(lcd, runs[i], charsets[i]);
            if (!runs[i].empty()) returned += convert_all_wide_out(back, runs[i], static_cast<int>(runs[i].size()));
        }
        FUZZ_CHECK(returned == valid, "back from the runs: %s, expected %s", hex(returned).c_str(), hex(valid).c_str());
    }
    return 0;
}
