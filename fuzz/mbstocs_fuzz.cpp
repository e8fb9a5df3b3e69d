// "multiByte" to "charSet": one call with fuzzed counts and room against the
// reference classification, then the whole text in runs (ample and small
// rooms) and back through "charSet" to "multiByte".
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned flags = input.byte(), count_mode = input.byte(), count_value = input.byte(),
                   room_mode = input.byte(), room_value = input.byte();
    const std::string text = input.rest();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    const auto [lcd, full_database, num_args] = choose_database(flags);
    XlcConv conv = converter(lcd, XlcNMultiByte, XlcNCharSet);

    const int given = choose_count(count_mode, count_value, n);
    const int room = choose_room(room_mode, room_value, n, n / 2);
    const Call c = call_bytes(conv, text, given, room, num_args);
    const std::vector<Char> chars = characters(p, std::max(given, 0));
    if (given > 0 && c.ret >= 0) {
        std::size_t j = 0;
        int unconvertible = 0, run = -1;
        std::string expect;
        for (; j < chars.size() && chars[j].pos < c.consumed; ++j) {
            if (chars[j].cls == ref_none) {
                ++unconvertible;
                continue;
            }
            if (run < 0) run = chars[j].cls;
            FUZZ_CHECK(chars[j].cls == run, "a run of class %d holds a character of class %d", run, chars[j].cls);
            expect.append(text, chars[j].pos, chars[j].len);
        }
        FUZZ_CHECK(j == chars.size() ? c.consumed == given : chars[j].pos == c.consumed,
                   "stopped inside a character at %ld", c.consumed);
        FUZZ_CHECK(c.ret == unconvertible, "result %d for %d unconvertible bytes", c.ret, unconvertible);
        FUZZ_CHECK(c.bytes == expect, "output %s, expected %s", hex(c.bytes).c_str(), hex(expect).c_str());
        if (num_args > 0 && run >= 0)
            FUZZ_CHECK(c.charset == code_set_charset(lcd, run), "run of class %d with charset %s", run,
                       c.charset ? c.charset->name : "(null)");
        if (num_args > 0 && run < 0)
            FUZZ_CHECK(c.charset == nullptr || c.charset == code_set_charset(lcd, 0) ||
                           c.charset == code_set_charset(lcd, 1) || c.charset == code_set_charset(lcd, 2),
                       "a charset not of the code sets");
        if (j < chars.size()) {
            // The run ends at a character of another class, or at one without room.
            const Char& next = chars[j];
            FUZZ_CHECK(next.cls != ref_none, "stopped at an unconvertible byte");
            FUZZ_CHECK((run >= 0 && next.cls != run) || c.to_left_after < next.len,
                       "stopped at %ld with room %d in a run of class %d", c.consumed, c.to_left_after, run);
        }
    } else if (given > 0) {
        // Only a pair without room at the very start, or a character whose
        // code set the database lacks, fails the call.
        std::size_t f = 0;
        while (f < chars.size() && chars[f].cls == ref_none) ++f;
        FUZZ_CHECK(f < chars.size(), "failed on a text without characters");
        FUZZ_CHECK((chars[f].pos == 0 && chars[f].len == 2 && room < 2) ||
                       code_set_charset(lcd, chars[f].cls) == nullptr,
                   "failed at a character of class %d with room %d", chars[f].cls, room);
    }
    if (!full_database) return 0;

    // The whole text, run by run: every byte of a character arrives once, in
    // runs of the right charset, and comes back through "charSet" to
    // "multiByte"; small rooms cut the runs but give the same bytes.
    XlcConv back = converter(lcd, XlcNCharSet, XlcNMultiByte);
    const std::string valid = valid_text(text, false);
    for (int r : {n + 2, 2 + static_cast<int>(room_value % 7)}) {
        std::vector<XlcCharSet> charsets;
        std::vector<std::string> runs;
        const std::string all = convert_all_bytes(conv, text, r, &charsets, &runs);
        FUZZ_CHECK(all == valid, "room %d: runs %s, expected %s", r, hex(all).c_str(), hex(valid).c_str());
        std::string returned;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            check_run(lcd, runs[i], charsets[i]);
            if (r > n && i > 0 && !runs[i].empty() && !runs[i - 1].empty())
                FUZZ_CHECK(charsets[i] != charsets[i - 1], "two runs of one charset with ample room");
            if (!runs[i].empty()) returned += convert_all_bytes(back, runs[i], static_cast<int>(runs[i].size()));
        }
        FUZZ_CHECK(returned == valid, "back from the runs: %s, expected %s", hex(returned).c_str(), hex(valid).c_str());
    }
    return 0;
}
