// The locale's text kinds (multibyte, wide, UTF-8 and Latin-1 text) and
// what glibc's iconv makes of text of one kind as another, with the
// semantics of `iconv -c`: the reference of the converters among them, for
// the tests and the fuzz targets.  Free of X and of the test framework.
#pragma once

#include <cstddef>
#include <string>

namespace lcbig5hk_test {

// A kind of text: libX11's name for it, its unit and how iconv names it
// ("" for wide text, which goes to iconv as UTF-8).
struct TextKind {
    const char* xlc_name;
    std::size_t unit;
    const char* iconv_name;
};
extern const TextKind multibyte_kind, wide_kind, utf8_kind, latin1_kind;

// Wide text as the bytes of its wchar_t units, and back.
std::string bytes_of(const std::wstring& wide);
std::wstring wide_of(const std::string& bytes);
// UTF-8 of code points, and the code points of UTF-8 (by iconv, dropping
// bytes that begin no character).
std::string utf8_of(const std::wstring& wide);
std::wstring wide_of_utf8(const std::string& utf8);

// What iconv makes of `text` (bytes; wide text as bytes_of gives them) of
// kind `from` as text of kind `to`, everything through the locale's
// Big5-HKSCS mapping; *dropped counts what it drops (characters, or bytes
// of multibyte and Latin-1 input), the tag characters U+E0000 to U+E007F
// included, which iconv drops without a word.
std::string one_mapping_reference(const std::string& text, const TextKind& from, const TextKind& to, long* dropped);

}  // namespace lcbig5hk_test
