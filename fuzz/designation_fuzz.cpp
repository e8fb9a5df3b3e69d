// The designation lookup, called directly: it finds a row exactly when that
// row's bytes lie at the position within the bytes left, and compares no
// byte past them.
#include "fuzz_common.h"

#include <cstring>

#include "big5hk.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned count_mode = input.byte(), count_value = input.byte();
    const std::string text = input.rest();
    const int n = static_cast<int>(text.size());
    const int left = choose_count(count_mode, count_value, n);

    static GuardedSlot slot(1 << 16);
    if (static_cast<std::size_t>(std::max(left, 0)) > slot.capacity()) return 0;
    unsigned char* buf = slot.place(std::max(left, 0));
    std::memcpy(buf, text.data(), std::max(left, 0));

    int expect = num_ct_data;
    for (int row = 0; row < num_ct_data; ++row) {
        const std::string& d = designation(row);
        if (left >= static_cast<int>(d.size()) && text.compare(0, d.size(), d) == 0) expect = row;
    }
    const int row = get_charset_with_encode_string(buf, left);
    FUZZ_CHECK(row == expect, "row %d for %s, expected %d", row, hex(text.substr(0, std::max(left, 0))).c_str(),
               expect);
    FUZZ_CHECK(get_charset_with_encode_string(nullptr, left) == num_ct_data, "a row for a null position");
    return 0;
}
