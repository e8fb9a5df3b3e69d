// "string" (ISO 8859-1) to "multiByte" and "wideChar": what iconv of the
// text gives, for every room and every count.
#include "fuzz_common.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const TextKind* const to[] = {&lcbig5hk_test::multibyte_kind, &lcbig5hk_test::wide_kind};
    check_one_mapping(lcbig5hk_test::latin1_kind, *to[input.byte() % 2], input);
    return 0;
}
