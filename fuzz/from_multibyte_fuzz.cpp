// "multiByte" to "wideChar", "utf8String" and "string": what iconv of the
// text gives (one mbstowcs of the whole, with the bytes that begin no
// character skipped), for every room and every count.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const TextKind* const to[] = {&lcbig5hk_test::wide_kind, &lcbig5hk_test::utf8_kind, &lcbig5hk_test::latin1_kind};
    check_one_mapping(lcbig5hk_test::multibyte_kind, *to[input.byte() % 3], input);
    return 0;
}
