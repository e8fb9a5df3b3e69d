// lcbig5hk-conv: shows what the zh_HK.BIG5HK locale makes of text, through
// the real libX11 with the lcbig5hk module loaded.  Every conversion is one
// of libX11's converters (_XlcOpenConverter/_XlcConvert) on the database that
// libX11 made through the module; the tool itself only reads, writes and
// formats.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

extern "C" {
#include <X11/Xlibint.h>
#include "XlcPubI.h"
}
#undef min
#undef max

#include "lcbig5hk_loader.h"

namespace {

const char* const program = "lcbig5hk-conv";
const char* const glibc_locale = "zh_HK.BIG5-HKSCS";
const char* const system_xlocaledir = "/usr/share/X11/locale";

const char* const usage_text =
    "usage: lcbig5hk-conv [MODE] [--from KIND] [--to KIND] [--hex] [--progress] [FILE]\n"
    "Converts text (FILE, or standard input when FILE is absent or -) in the\n"
    "Hong Kong locale zh_HK.BIG5-HKSCS through libX11 with the lcbig5hk module.\n"
    "\n"
    "Modes:\n"
    "  --runs          charset runs: charset, length in bytes, bytes in hex (default)\n"
    "  --to KIND       convert the text to KIND and write it to standard output\n"
    "  --round-trip    multibyte -> Compound Text -> multibyte and\n"
    "                  multibyte -> wide characters -> multibyte; exit 1 if either changed the text\n"
    "  --where         show which locale data and module the tool uses\n"
    "Kinds (--from defaults to mb):\n"
    "  mb              the locale's multibyte text (Big5-HKSCS)\n"
    "  ct              X Compound Text, in the module's byte form\n"
    "  utf32           wide characters, 4 bytes each, little-endian\n"
    "  codepoints      wide characters as text: U+XXXX separated by white space\n"
    "Options:\n"
    "  --hex           write the result (or, without --to, the input) as a hex dump\n"
    "  --progress      always show the progress bar on standard error (otherwise only\n"
    "                  on a terminal, for inputs that take more than a second)\n"
    "  --help          this text\n"
    "Exit status: 0 done, 1 failed (or a round trip changed the text), 2 bad usage.\n";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see --help)\n", program, message.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------------------
// Where the locale data is.

bool is_directory(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string executable_dir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/'));
}

// An installed tool finds the data beside its own bin directory (relative, so
// that DESTDIR and a moved prefix work); a tool in the build tree finds the
// build tree's.  A caller's XLOCALEDIR or LOCPATH (lcbig5hk-run sets both)
// is left as it is.
void set_default_environment() {
    char resolved[PATH_MAX];
    const std::string relative = executable_dir() + "/" LCBIG5HK_BIN_TO_PRIVATE;
    const bool is_installed = is_directory(relative + "/X11/locale") && realpath(relative.c_str(), resolved);
    const std::string installed = is_installed ? resolved : "";
    const std::string xlocaledir = is_installed ? installed + "/X11/locale" : LCBIG5HK_BUILD_XLOCALEDIR;
    const std::string locpath = is_installed ? installed + "/locale" : LCBIG5HK_BUILD_LOCPATH;
    setenv("XLOCALEDIR", (xlocaledir + ":" + system_xlocaledir).c_str(), 0);
    setenv("LOCPATH", locpath.c_str(), 0);
}

// ---------------------------------------------------------------------------
// libX11's converters.

class Converter {
public:
    Converter(XLCd lcd, const char* from, const char* to) : conv_(_XlcOpenConverter(lcd, from, lcd, to)) {
        if (conv_ == nullptr) die(std::string("libX11 has no converter from ") + from + " to " + to);
    }
    ~Converter() { _XlcCloseConverter(conv_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // One _XlcConvert call; the cursors move as the converter moves them.
    template <typename In, typename Out>
    int convert(const In*& in, int& in_left, Out*& out, int& out_left, XlcCharSet* charset = nullptr) {
        auto from = reinterpret_cast<XPointer>(const_cast<In*>(in));
        auto to = reinterpret_cast<XPointer>(out);
        XPointer args[1] = {reinterpret_cast<XPointer>(charset)};
        const int ret = _XlcConvert(conv_, &from, &in_left, &to, &out_left, args, charset ? 1 : 0);
        in = reinterpret_cast<const In*>(from);
        out = reinterpret_cast<Out*>(to);
        return ret;
    }
    XlcConv get() const { return conv_; }

private:
    XlcConv conv_;
};

// The file that a converter's code lives in: how the tool knows that libX11
// serves the locale through the module and not through a locale of its own.
std::string module_of(const Converter& conv) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(conv.get()->methods->convert), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

// ---------------------------------------------------------------------------
// Kinds of text.

enum class Kind { multibyte, compound_text, utf32, code_points };

struct KindInfo {
    Kind kind;
    const char* option;
    const char* xlc_name;  // libX11's name of the kind
    const char* label;
};

const KindInfo kinds[] = {
    {Kind::multibyte, "mb", XlcNMultiByte, "multibyte text"},
    {Kind::compound_text, "ct", XlcNCompoundText, "Compound Text"},
    {Kind::utf32, "utf32", XlcNWideChar, "wide character"},
    {Kind::code_points, "codepoints", XlcNWideChar, "wide character"},
};

const KindInfo& info_of(Kind k) { return kinds[static_cast<int>(k)]; }
bool is_wide(Kind k) { return k == Kind::utf32 || k == Kind::code_points; }

Kind parse_kind(const std::string& name) {
    for (const KindInfo& k : kinds)
        if (name == k.option) return k.kind;
    usage_error("unknown kind '" + name + "': mb, ct, utf32 or codepoints");
}

// Text of one kind in memory: bytes for multibyte and Compound Text, wide
// characters for the two wide forms.  offsets[i] is the byte offset in the
// input of wide character i (code point text has tokens of any length).
struct Text {
    std::string bytes;
    std::vector<wchar_t> wide;
    std::vector<long> offsets;
};

long byte_offset(const Text& t, Kind k, long unit) {
    if (!is_wide(k)) return unit;
    return unit < static_cast<long>(t.offsets.size()) ? t.offsets[unit] : static_cast<long>(t.bytes.size());
}

Text parse_input(std::string bytes, Kind k, const std::string& name) {
    Text t;
    if (k == Kind::utf32) {
        if (bytes.size() % 4 != 0)
            die(name + ": UTF-32 input of " + std::to_string(bytes.size()) + " bytes is not a whole number of characters");
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i);
            t.wide.push_back(static_cast<wchar_t>(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24));
            t.offsets.push_back(static_cast<long>(i));
        }
    } else if (k == Kind::code_points) {
        std::size_t i = 0;
        while (true) {
            i = bytes.find_first_not_of(" \t\r\n", i);
            if (i == std::string::npos) break;
            const std::size_t end = std::min(bytes.find_first_of(" \t\r\n", i), bytes.size());
            const std::string token = bytes.substr(i, end - i);
            char* stop = nullptr;
            const unsigned long value =
                token.size() > 2 && (token[0] == 'U' || token[0] == 'u') && token[1] == '+'
                    ? std::strtoul(token.c_str() + 2, &stop, 16) : 0;
            if (stop == nullptr || *stop != '\0' || token.size() > 10 || value > 0x10FFFF)
                die(name + ": '" + token + "' at byte offset " + std::to_string(i) + " is not a code point U+XXXX");
            t.wide.push_back(static_cast<wchar_t>(value));
            t.offsets.push_back(static_cast<long>(i));
            i = end;
        }
    }
    t.bytes = std::move(bytes);
    return t;
}

std::string format_output(const Text& t, Kind k) {
    if (k == Kind::utf32) {
        std::string out;
        out.reserve(t.wide.size() * 4);
        for (wchar_t w : t.wide)
            for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(std::uint32_t(w) >> shift & 0xFF);
        return out;
    }
    if (k == Kind::code_points) {
        std::string out;
        char token[16];
        for (std::size_t i = 0; i < t.wide.size(); ++i) {
            std::snprintf(token, sizeof token, "U+%04X", static_cast<unsigned>(t.wide[i]));
            out += token;
            // One line of code points per line of text.
            out += t.wide[i] == L'\n' || i + 1 == t.wide.size() ? '\n' : ' ';
        }
        return out;
    }
    return t.bytes;
}

// ---------------------------------------------------------------------------
// Progress on standard error, for inputs that take more than a second.

class Progress {
public:
    // total: units of the text walked, named by `unit` ("bytes", "wide characters").
    Progress(long total, const char* unit, bool forced)
        : total_(total), unit_(unit), forced_(forced), enabled_(forced || isatty(STDERR_FILENO)),
          start_(std::chrono::steady_clock::now()) {}

    void update(long done) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!forced_ && !shown_ && now - start_ < std::chrono::seconds(1)) return;
        if (!forced_ && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        const int width = 40;
        const int filled = total_ > 0 ? static_cast<int>(double(done) / double(total_) * width) : width;
        const int percent = total_ > 0 ? static_cast<int>(100.0 * double(done) / double(total_)) : 100;
        std::fprintf(stderr, "\r%s: [%s%s] %3d%% of %ld %s", program, std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), percent, total_, unit_);
        std::fflush(stderr);
    }

    void finish() {
        if (forced_ || shown_) {
            shown_ = true;
            forced_ = true;
            update(total_);
            std::fputc('\n', stderr);
        }
    }

private:
    long total_;
    const char* unit_;
    bool forced_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// ---------------------------------------------------------------------------
// Finding where a conversion met input it could not convert.  The converters
// skip such input and count it; these searches call libX11 again to find the
// first unit, and only run once something was skipped.

// Multibyte text: "multiByte" to "char" converts one character per call and
// reports an unconvertible byte as one skipped unit.
long first_bad_multibyte(XLCd lcd, const std::string& text, long start) {
    Converter conv(lcd, XlcNMultiByte, XlcNChar);
    const char* in = text.data() + start;
    int left = static_cast<int>(text.size() - start);
    while (left > 0) {
        char buf[8];  // room for one character of any charset
        char* out = buf;
        int room = sizeof buf;
        XlcCharSet charset = nullptr;
        const char* before = in;
        if (conv.convert(in, left, out, room, &charset) != 0 || in == before) return before - text.data();
    }
    return start;  // the char converter accepts it all: the call's start is the best guess
}

// Wide characters are independent units: convert them one at a time.
long first_bad_wide(Converter& conv, const std::vector<wchar_t>& wide, long start) {
    char buf[64];  // wide input always converts to bytes
    for (long i = start; i < static_cast<long>(wide.size()); ++i) {
        const wchar_t* in = wide.data() + i;
        int left = 1;
        char* out = buf;
        int room = sizeof buf;
        if (conv.convert(in, left, out, room) != 0) return i;
    }
    return start;
}

// Compound Text is converted in one call (a designation holds for the text
// after it), so its fault is found through the room instead.  Converting to
// wide characters, the room counts characters: with room for r characters
// the decoder stops right after character r, and has dropped bytes only if
// the fault lies before that character.  The smallest such r tells that the
// fault comes after character r - 1.  A fault after the last character is
// found from the shortest input that gives all characters and drops nothing.
long first_bad_compound_text(XLCd lcd, const std::string& ct) {
    Converter conv(lcd, XlcNCompoundText, XlcNWideChar);
    std::vector<wchar_t> buf(ct.size() + 1);
    long position = 0, produced = 0;
    auto dropped = [&](std::size_t size, int room) {
        const char* in = ct.data();
        int left = static_cast<int>(size);
        wchar_t* out = buf.data();
        int out_left = room;
        const int ret = conv.convert(in, left, out, out_left);
        position = in - ct.data();
        produced = out - buf.data();
        // The result counts the input left as well.  A call that could take
        // nothing at all (too little room for the first character) fails and
        // has dropped nothing yet.
        return ret < 0 ? 0 : ret - left;
    };
    if (dropped(ct.size(), static_cast<int>(buf.size())) == 0) return 0;
    const int all = static_cast<int>(produced);
    int lo = 0, hi = all;  // dropped(hi) > 0
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (dropped(ct.size(), mid) > 0) hi = mid; else lo = mid + 1;
    }
    if (lo == 0) return 0;
    dropped(ct.size(), lo - 1);
    const long before = position;
    if (lo < all) return before;
    for (std::size_t n = before + 1; n <= ct.size(); ++n)
        if (dropped(n, static_cast<int>(buf.size())) == 0 && produced == all) return static_cast<long>(n);
    return before;
}

// ---------------------------------------------------------------------------
// Converting.

// Largest input the converters take in one piece: their counts are ints.
constexpr std::size_t max_input = std::size_t(1) << 30;

struct Conversion {
    XLCd lcd;
    Kind from, to;
    const Text& input;
    const std::string& name;
    Progress* progress;
};

[[noreturn]] void unconvertible(const Conversion& c, long unit) {
    die(c.name + ": cannot convert the " + info_of(c.from).label + " at byte offset " +
        std::to_string(byte_offset(c.input, c.from, unit)));
}

// A call at input unit `start` could not go on: finds the first unit the
// locale cannot convert and reports it.
[[noreturn]] void fail_at(const Conversion& c, Converter& conv, long start) {
    if (c.from == Kind::multibyte) unconvertible(c, first_bad_multibyte(c.lcd, c.input.bytes, start));
    if (is_wide(c.from)) unconvertible(c, first_bad_wide(conv, c.input.wide, start));
    unconvertible(c, first_bad_compound_text(c.lcd, c.input.bytes));
}

void check_size(const Conversion& c, std::size_t size) {
    if (size > max_input) die(c.name + ": input larger than " + std::to_string(max_input) + " bytes");
}

// Drives one libX11 converter over the whole input, as libX11's own callers
// do: call, take what came out, call again with the rest.  Compound Text goes
// in one call, with room for everything: its text is never longer in
// multibyte bytes or wide characters than in Compound Text bytes.
template <typename In, typename Out>
std::vector<Out> drive(const Conversion& c, const In* data, std::size_t size) {
    check_size(c, size);
    Converter conv(c.lcd, info_of(c.from).xlc_name, info_of(c.to).xlc_name);
    const bool one_call = c.from == Kind::compound_text;
    const int room = one_call ? static_cast<int>(size) + 16 : 1 << 20;
    std::vector<Out> result, buf(room);
    const In* in = data;
    int left = static_cast<int>(size);
    while (left > 0) {
        const long start = in - data;
        Out* out = buf.data();
        int out_left = room;
        const int ret = conv.convert(in, left, out, out_left);
        if (ret != 0 || (in - data == start && out == buf.data())) fail_at(c, conv, start);
        result.insert(result.end(), buf.data(), out);
        if (c.progress) c.progress->update(in - data);
    }
    return result;
}

Text convert(XLCd lcd, Kind from, Kind to, const Text& input, const std::string& name, Progress* progress) {
    if (std::strcmp(info_of(from).xlc_name, info_of(to).xlc_name) == 0) return input;
    Text out;
    const Conversion c{lcd, from, to, input, name, progress};
    if (is_wide(from)) {
        const std::vector<char> bytes = drive<wchar_t, char>(c, input.wide.data(), input.wide.size());
        out.bytes.assign(bytes.begin(), bytes.end());
    } else if (is_wide(to)) {
        out.wide = drive<char, wchar_t>(c, input.bytes.data(), input.bytes.size());
    } else {
        const std::vector<char> bytes = drive<char, char>(c, input.bytes.data(), input.bytes.size());
        out.bytes.assign(bytes.begin(), bytes.end());
    }
    return out;
}

// ---------------------------------------------------------------------------
// The modes.

// Charset runs of multibyte text or wide characters, one line each.
template <typename In>
void print_runs(const Conversion& c, const In* data, std::size_t size) {
    check_size(c, size);
    Converter conv(c.lcd, info_of(c.from).xlc_name, XlcNCharSet);
    std::vector<char> run(8192);
    const In* in = data;
    int left = static_cast<int>(size);
    while (left > 0) {
        const long start = in - data;
        char* out = run.data();
        int room = static_cast<int>(run.size());
        XlcCharSet charset = nullptr;
        const int ret = conv.convert(in, left, out, room, &charset);
        const long length = out - run.data();
        if (ret == 0 && length > 0) {
            std::printf("%-20s %6ld ", charset ? charset->name : "(none)", length);
            for (long i = 0; i < length; ++i) std::printf(" %02X", static_cast<unsigned char>(run[i]));
            std::printf("\n");
        }
        if (ret != 0 || in - data == start) {
            std::fflush(stdout);
            fail_at(c, conv, start);
        }
        if (c.progress) c.progress->update(in - data);
    }
}

void print_hex_dump(const std::string& bytes) {
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::printf("%08zx ", line);
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i % 8 == 0) std::printf(" ");
            if (i < bytes.size()) std::printf("%02x ", static_cast<unsigned char>(bytes[i]));
            else std::printf("   ");
        }
        std::printf(" |");
        for (std::size_t i = line; i < std::min(line + 16, bytes.size()); ++i) {
            const unsigned char b = bytes[i];
            std::putchar(b >= 0x20 && b < 0x7F ? b : '.');
        }
        std::printf("|\n");
    }
}

// One line per round trip; true if both gave the text back unchanged.
bool round_trip(XLCd lcd, const Text& mb, const std::string& name) {
    bool unchanged = true;
    const struct { Kind kind; const char* label; } via[] = {
        {Kind::compound_text, "Compound Text"}, {Kind::code_points, "wide characters"}};
    for (const auto& [k, label] : via) {
        const Text there = convert(lcd, Kind::multibyte, k, mb, name, nullptr);
        const std::string middle = k == Kind::compound_text
            ? std::to_string(there.bytes.size()) + " bytes of Compound Text"
            : std::to_string(there.wide.size()) + " wide characters";
        const Text back = convert(lcd, k, Kind::multibyte, there, name + " (as " + label + ")", nullptr);
        std::printf("multibyte -> %s -> multibyte: ", label);
        if (back.bytes == mb.bytes) {
            std::printf("unchanged (%zu bytes, %s)\n", mb.bytes.size(), middle.c_str());
            continue;
        }
        unchanged = false;
        const auto diff = std::mismatch(mb.bytes.begin(), mb.bytes.end(), back.bytes.begin(), back.bytes.end());
        std::printf("CHANGED at byte offset %ld (%zu bytes in, %zu back, %s)\n",
                    static_cast<long>(diff.first - mb.bytes.begin()), mb.bytes.size(), back.bytes.size(),
                    middle.c_str());
    }
    return unchanged;
}

std::string read_all(const std::string& path) {
    const bool is_stdin = path == "-";
    FILE* f = is_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) die("cannot read " + path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (std::ferror(f)) die("cannot read " + (is_stdin ? std::string("standard input") : path) + ": " + std::strerror(errno));
    if (!is_stdin) std::fclose(f);
    return text;
}

void write_all(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        die(std::string("cannot write standard output: ") + std::strerror(errno));
}

enum class Mode { runs, convert, round_trip, where };

struct Options {
    Mode mode = Mode::runs;
    Kind from = Kind::multibyte;
    Kind to = Kind::multibyte;
    bool hex = false;
    bool progress = false;
    std::string path = "-";
};

Options parse_options(int argc, char** argv) {
    Options o;
    bool have_path = false, options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const bool takes_value = arg == "--from" || arg == "--to";
        if (!options_done && (arg.rfind("--from=", 0) == 0 || arg.rfind("--to=", 0) == 0)) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        } else if (!options_done && takes_value) {
            if (i + 1 == argc) usage_error(arg + " needs a kind");
            value = argv[++i];
        }
        if (options_done || arg == "-" || arg[0] != '-') {
            if (have_path) usage_error("more than one FILE");
            o.path = argv[i];
            have_path = true;
        } else if (arg == "--") options_done = true;
        else if (arg == "--help") { std::fputs(usage_text, stdout); std::exit(0); }
        else if (arg == "--runs") o.mode = Mode::runs;
        else if (arg == "--round-trip") o.mode = Mode::round_trip;
        else if (arg == "--where") o.mode = Mode::where;
        else if (arg == "--hex") o.hex = true;
        else if (arg == "--progress") o.progress = true;
        else if (arg == "--from") o.from = parse_kind(value);
        else if (arg == "--to") { o.to = parse_kind(value); o.mode = Mode::convert; }
        else usage_error("unknown option " + arg);
    }
    // --hex alone dumps the input as it is.
    if (o.hex && o.mode == Mode::runs) { o.mode = Mode::convert; o.to = o.from; }
    if (o.mode == Mode::round_trip && o.from != Kind::multibyte) usage_error("--round-trip starts from mb");
    return o;
}

// Opens the locale in the C library and in libX11, and makes sure that
// libX11 serves it through the module.  Returns the database.
XLCd open_locale(std::string* module) {
    set_default_environment();
    lcbig5hk_loader_install();
    if (std::setlocale(LC_ALL, glibc_locale) == nullptr)
        die(std::string("the C library has no locale ") + glibc_locale + " (LOCPATH=" + std::getenv("LOCPATH") + ")");
    XLCd lcd = _XlcCurrentLC();
    if (lcd == nullptr)
        die(std::string("libX11 cannot open the locale ") + glibc_locale + " (XLOCALEDIR=" + std::getenv("XLOCALEDIR") + ")");
    Converter probe(lcd, XlcNMultiByte, XlcNCharSet);
    *module = module_of(probe);
    const std::string suffix = "/lcbig5hk.so.2";
    if (module->size() < suffix.size() || module->compare(module->size() - suffix.size(), suffix.size(), suffix) != 0)
        die("libX11 opened " + std::string(glibc_locale) + " without the lcbig5hk module (its locale data or the module is missing or cannot be loaded; XLOCALEDIR=" +
            std::getenv("XLOCALEDIR") + ")");
    return lcd;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    std::string module;
    XLCd lcd = open_locale(&module);
    if (o.mode == Mode::where) {
        std::printf("X locale directories: %s\nglibc locales: %s\nmodule: %s\n", std::getenv("XLOCALEDIR"),
                    std::getenv("LOCPATH"), module.c_str());
        return 0;
    }
    const std::string name = o.path == "-" ? "standard input" : o.path;
    const Text input = parse_input(read_all(o.path), o.from, name);
    // Progress through the text that the converters walk.
    auto progress_of = [&](const Text& text, Kind kind) {
        return is_wide(kind) ? Progress(static_cast<long>(text.wide.size()), "wide characters", o.progress)
                             : Progress(static_cast<long>(text.bytes.size()), "bytes", o.progress);
    };

    switch (o.mode) {
    case Mode::round_trip:
        return round_trip(lcd, input, name) ? 0 : 1;
    case Mode::runs: {
        // Runs come from multibyte text or wide characters; Compound Text is
        // decoded first.
        const Text text = o.from == Kind::compound_text
            ? convert(lcd, o.from, Kind::multibyte, input, name, nullptr) : input;
        const Kind from = o.from == Kind::compound_text ? Kind::multibyte : o.from;
        Progress progress = progress_of(text, from);
        const Conversion c{lcd, from, from, text, name, &progress};
        if (is_wide(from)) print_runs(c, text.wide.data(), text.wide.size());
        else print_runs(c, text.bytes.data(), text.bytes.size());
        progress.finish();
        return 0;
    }
    case Mode::convert: {
        Progress progress = progress_of(input, o.from);
        const Text output = convert(lcd, o.from, o.to, input, name, &progress);
        progress.finish();
        const std::string bytes = format_output(output, o.to);
        if (o.hex) print_hex_dump(bytes);
        else write_all(bytes);
        return 0;
    }
    case Mode::where:
        break;
    }
    return 0;
}
