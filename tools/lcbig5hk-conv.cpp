// lcbig5hk-conv: shows what the zh_HK.BIG5HK locale makes of text, through
// the real libX11 with the lcbig5hk module loaded.
//
//   lcbig5hk-conv [--runs] [FILE]     charset runs of Big5-HKSCS text
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <X11/Xlibint.h>
#include "XlcPubI.h"
}
#undef min
#undef max

#include "lcbig5hk_loader.h"

namespace {

const char* program = "lcbig5hk-conv";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

// The locale data of the build tree unless the environment names other.
void set_default_environment() {
    if (std::getenv("XLOCALEDIR") == nullptr)
        setenv("XLOCALEDIR", LCBIG5HK_BUILD_XLOCALEDIR ":/usr/share/X11/locale", 1);
    if (std::getenv("LOCPATH") == nullptr) setenv("LOCPATH", LCBIG5HK_BUILD_LOCPATH, 1);
}

std::string read_all(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : stdin;
    if (f == nullptr) die(std::string("cannot read ") + path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (std::ferror(f)) die(std::string("cannot read ") + (path ? path : "standard input"));
    if (path) std::fclose(f);
    return text;
}

int print_runs(XLCd lcd, const std::string& text) {
    XlcConv conv = _XlcOpenConverter(lcd, XlcNMultiByte, lcd, XlcNCharSet);
    if (conv == nullptr) die("the locale has no multiByte to charSet converter");
    XPointer from = const_cast<char*>(text.data());
    int from_left = static_cast<int>(text.size());
    std::vector<char> run(8192);
    int skipped = 0;
    while (from_left > 0) {
        XPointer to = run.data();
        int to_left = static_cast<int>(run.size());
        XlcCharSet charset = nullptr;
        XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
        const long offset = from - text.data();
        const int ret = _XlcConvert(conv, &from, &from_left, &to, &to_left, args, 1);
        if (ret < 0) die("cannot convert the text at byte offset " + std::to_string(offset));
        skipped += ret;
        const long length = to - run.data();
        if (length == 0) continue;
        std::printf("%-20s %6ld ", charset ? charset->name : "(none)", length);
        for (long i = 0; i < length; ++i) std::printf(" %02X", static_cast<unsigned char>(run[i]));
        std::printf("\n");
    }
    _XlcCloseConverter(conv);
    if (skipped > 0) std::fprintf(stderr, "%s: %d unconvertible bytes skipped\n", program, skipped);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) continue;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [--runs] [FILE]\n"
                        "Prints the charset runs of Big5-HKSCS text (FILE or standard input):\n"
                        "charset, length in bytes, bytes in hex.\n", program);
            return 0;
        }
        path = argv[i];
    }
    set_default_environment();
    lcbig5hk_loader_install();
    if (std::setlocale(LC_ALL, "zh_HK.BIG5-HKSCS") == nullptr)
        die("the C library has no locale zh_HK.BIG5-HKSCS (LOCPATH=" + std::string(std::getenv("LOCPATH")) + ")");
    XLCd lcd = _XlcCurrentLC();
    if (lcd == nullptr) die("libX11 cannot open the locale zh_HK.BIG5-HKSCS");
    return print_runs(lcd, read_all(path));
}
