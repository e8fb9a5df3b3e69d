// lcbig5hk-bench: each of the module's conversions through the real libX11,
// against the same conversion of libX11's generic implementation for the
// stock locale zh_HK.big5hkscs (the peer), memcpy of the text, and for the
// wide conversions the bare C library loop they cannot avoid and the one C
// library call for the whole text.
//
//   lcbig5hk-bench [benchmark flags] --corpus=REAL.big5hk --out=DIR [--sweep=0] [--foreign=0|NAME]
//
// LCBIG5HK_BENCH_XLOCALEDIR=DIR puts another X locale directory with the
// module (another build's X11/locale) in front of the build tree's, so that
// one binary measures two builds of the module in alternating runs.  The
// module actually loaded is printed at start-up.
//
// Every figure is MB/s of the multibyte text that the input stands for, so a
// ratio between two rows is a ratio of times on the same text.  The rows of
// Compound Text written by libX11 in other locales ("foreign/...") are MB/s
// of that Compound Text, against libX11's decoders of the producing locale.
// DIR receives table.md, table.csv and sweep.dat (throughput against size,
// for gnuplot).  --foreign=0 leaves out the other producers, --foreign=NAME
// keeps those whose name holds NAME.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <iconv.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host.h"
#include "other_locales.h"

namespace t = lcbig5hk_test;

// ---------------------------------------------------------------------------
// Counting allocator: every malloc of the process (operator new included)
// goes through here; the timed loops count the calls they cause.

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> allocations{0};
}

extern "C" {
void* malloc(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

namespace {

// ---------------------------------------------------------------------------
// Corpora.

struct Text {
    std::string mb;      // Big5-HKSCS multibyte text, no zero bytes
    std::wstring wide;   // the same text as the C library's wide characters
    std::string utf8;    // and as UTF-8
};

Text make_text(std::string mb) {
    Text text{std::move(mb), {}, {}};
    text.wide = t::to_wide(text.mb);
    text.utf8 = t::iconv_dropping(text.mb, "BIG5-HKSCS", "UTF-8");
    return text;
}

// A pair that the C library's Big5-HKSCS takes as one character, so that the
// generated text converts to wide characters and back.  The four pairs that
// stand for two wide characters (88 62, 88 64, 88 A3, 88 A5) are left out:
// the C library's mbrtowc loses its place behind them.
bool libc_takes(unsigned char lead, unsigned char trail) {
    if (lead == 0x88 && (trail == 0x62 || trail == 0x64 || trail == 0xA3 || trail == 0xA5)) return false;
    char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::mbstate_t state{};
    wchar_t wc;
    return std::mbrtowc(&wc, pair, 2, &state) == 2;
}

struct PairPool {
    std::vector<std::string> big5, hkscs;
};

const PairPool& pairs() {
    static PairPool pool = [] {
        PairPool p;
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (!libc_takes(lead, trail)) continue;
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const int big5 = (lead >= 0xA1 && lead <= 0xC5) || (lead >= 0xC9 && lead <= 0xF8) ||
                                 (lead == 0xF9 && trail <= 0xD5) || lead == 0xC6;
                const bool low = trail <= 0x7E, high = trail >= 0xA1;
                const bool is_big5 = big5 && (low || (high && lead != 0xC6));
                (is_big5 ? p.big5 : p.hkscs).emplace_back(pair, 2);
            }
        return p;
    }();
    return pool;
}

// Bytes of the character that starts with byte b: a byte >= 0x80 starts a pair.
std::size_t char_length(char b) { return static_cast<unsigned char>(b) < 0x80 ? 1 : 2; }

// Bytes of the whole characters of s from `from` on that fit in `limit`
// bytes (a byte >= 0x80 starts a pair); a pair cut off by the end of s is
// not whole.
std::size_t whole_characters(const std::string& s, std::size_t limit, std::size_t from = 0) {
    std::size_t i = from;
    while (i < s.size()) {
        const std::size_t n = char_length(s[i]);
        if (i + n - from > limit || i + n > s.size()) break;
        i += n;
    }
    return i - from;
}

std::string ascii_word(std::mt19937& rng) {
    std::string w;
    const int length = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < length; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
    return w;
}

// Text of a fixed seed: runs of ASCII words and of double-byte characters,
// drawn from HKSCS with probability hkscs_share, until `size` bytes.
std::string generated(std::size_t size, unsigned seed, double cjk_share, double hkscs_share, int min_run,
                      int max_run) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coin(0, 1);
    const PairPool& pool = pairs();
    std::string s;
    while (s.size() < size) {
        const int run = min_run + static_cast<int>(rng() % (max_run - min_run + 1));
        if (coin(rng) < cjk_share) {
            for (int i = 0; i < run; ++i) {
                const auto& from = coin(rng) < hkscs_share ? pool.hkscs : pool.big5;
                s += from[rng() % from.size()];
            }
        } else {
            for (int i = 0; i < run; ++i) s += ascii_word(rng) + (rng() % 12 ? " " : "\n");
        }
    }
    s.resize(whole_characters(s, size));
    return s;
}

// Window titles of about 30 bytes from the real text: lines with Chinese in
// them, cut at a character boundary.
std::vector<std::string> titles_from(const std::string& real) {
    std::vector<std::string> titles;
    std::istringstream lines(real);
    std::string line;
    while (titles.size() < 64 && std::getline(lines, line)) {
        if (line.empty() || line[0] == '.' || line[0] == '\\') continue;
        std::string title;
        int cjk = 0;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t n = char_length(line[i]);
            if (title.size() + n > 30 || i + n > line.size()) break;
            cjk += n == 2;
            title.append(line, i, n);
            i += n;
        }
        if (cjk >= 4 && title.size() >= 24) titles.push_back(title);
    }
    return titles;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lcbig5hk-bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole real text repeated to `size` bytes, ending on a character boundary.
std::string tiled(const std::string& text, std::size_t size) {
    std::string s;
    s.reserve(size + text.size());
    while (s.size() < size) s += text;
    s.resize(whole_characters(s, size));
    return s;
}

// Strings back to back: string k is bytes[bounds[k], bounds[k + 1]).
struct Pieces {
    std::string bytes;
    std::vector<std::size_t> bounds{0};
    std::size_t count() const { return bounds.size() - 1; }
    std::size_t size(std::size_t k) const { return bounds[k + 1] - bounds[k]; }
    const char* data(std::size_t k) const { return bytes.data() + bounds[k]; }
    std::size_t largest() const {
        std::size_t most = 0;
        for (std::size_t k = 0; k < count(); ++k) most = std::max(most, size(k));
        return most;
    }
    void add(const std::string& s) {
        bytes += s;
        bounds.push_back(bytes.size());
    }
};

// The sweep's input for strings of `size` bytes.  Below the size of the text:
// pieces of `size` bytes at evenly spaced offsets across all of it, cut at
// character boundaries, so that every size sees the same mix of roff, ASCII
// and Chinese (taken from the start, the small sizes would be nothing but
// the ASCII header of the first page).  Enough pieces to cover the text, but
// not millions of tiny ones.  From the size of the text up: the whole text
// repeated, as one string.
Pieces sweep_pieces(const std::string& text, std::size_t size) {
    Pieces p;
    if (size >= text.size()) {
        p.add(tiled(text, size));
        return p;
    }
    const std::size_t count = std::min<std::size_t>(text.size() / size, 65536);  // size < text.size(): 1 or more
    std::size_t start = 0;  // always on a character boundary
    for (std::size_t k = 0; k < count; ++k) {
        while (start < k * text.size() / count) start += char_length(text[start]);
        p.add(text.substr(start, whole_characters(text, size, start)));
    }
    return p;
}

// ---------------------------------------------------------------------------
// The two implementations and their inputs.

enum class Unit { multibyte, wide, charset_runs, compound_text, utf8 };

struct Conv {
    const char* name;
    const char* from;
    const char* to;
    Unit input;
    bool wide_output;
    bool count_only;  // output cursor null: the pass that only counts
};

// "char" returns one character per call, and the count-only pass decodes as
// the writing pass does: no floor of their own.
bool has_floor(const Conv& c) {
    return std::strcmp(c.to, XlcNChar) != 0 && !c.count_only && std::strcmp(c.to, XlcNString) != 0 &&
           std::strcmp(c.from, XlcNString) != 0;
}

// Wide text in or out: measured against the C library calls it has to make.
bool is_wide(const Conv& c) { return c.input == Unit::wide || c.wide_output; }

const Conv conversions[] = {
    {"mbstocs", XlcNMultiByte, XlcNCharSet, Unit::multibyte, false, false},
    {"mbtocs", XlcNMultiByte, XlcNChar, Unit::multibyte, false, false},
    {"cstombs", XlcNCharSet, XlcNMultiByte, Unit::charset_runs, false, false},
    {"mbstocts", XlcNMultiByte, XlcNCompoundText, Unit::multibyte, false, false},
    {"ctstombs", XlcNCompoundText, XlcNMultiByte, Unit::compound_text, false, false},
    {"ctstombs-count", XlcNCompoundText, XlcNMultiByte, Unit::compound_text, false, true},
    {"wcstocs", XlcNWideChar, XlcNCharSet, Unit::wide, false, false},
    {"cstowcs", XlcNCharSet, XlcNWideChar, Unit::charset_runs, true, false},
    {"wcstocts", XlcNWideChar, XlcNCompoundText, Unit::wide, false, false},
    {"ctstowcs", XlcNCompoundText, XlcNWideChar, Unit::compound_text, true, false},
    // The locale's text among its kinds, in place of libX11's stdc_ loops and
    // charset tables; measured against the one C library call as well.
    {"mbstowcs", XlcNMultiByte, XlcNWideChar, Unit::multibyte, true, false},
    {"wcstombs", XlcNWideChar, XlcNMultiByte, Unit::wide, false, false},
    {"utf8tombs", XlcNUtf8String, XlcNMultiByte, Unit::utf8, false, false},
    {"mbstoutf8", XlcNMultiByte, XlcNUtf8String, Unit::multibyte, false, false},
    {"utf8towcs", XlcNUtf8String, XlcNWideChar, Unit::utf8, true, false},
    {"wcstoutf8", XlcNWideChar, XlcNUtf8String, Unit::wide, false, false},
    {"utf8tocts", XlcNUtf8String, XlcNCompoundText, Unit::utf8, false, false},
    // ISO 8859-1 ("string"): the corpus's bytes read as Latin-1 for the
    // input, every character up to U+00FF kept for the output.
    {"mbstostr", XlcNMultiByte, XlcNString, Unit::multibyte, false, false},
    {"wcstostr", XlcNWideChar, XlcNString, Unit::wide, false, false},
    {"utf8tostr", XlcNUtf8String, XlcNString, Unit::utf8, false, false},
    {"strtombs", XlcNString, XlcNMultiByte, Unit::multibyte, false, false},
    {"strtowcs", XlcNString, XlcNWideChar, Unit::multibyte, true, false},
};

// The rows whose bare C library work is an iconv between UTF-8 and
// Big5-HKSCS, named by the pair of charsets.  Between UTF-8 and wide
// characters the conversion must still check every character against
// Big5-HKSCS (the locale's text has no other), which iconv between UTF-8
// and WCHAR_T does not: there the work is the iconv to or from Big5-HKSCS
// and one mbsnrtowcs or wcsnrtombs for the whole text.
enum class Wide { none, after, before };
struct IconvPeer {
    const char* conversion;
    const char* from;
    const char* to;
    Wide wide;  // after: mbsnrtowcs of the iconv's output; before: wcsnrtombs for its input
};
const IconvPeer iconv_peers[] = {
    {"utf8tombs", "UTF-8", "BIG5-HKSCS", Wide::none},
    {"mbstoutf8", "BIG5-HKSCS", "UTF-8", Wide::none},
    {"utf8towcs", "UTF-8", "BIG5-HKSCS", Wide::after},
    {"wcstoutf8", "BIG5-HKSCS", "UTF-8", Wide::before},
    {"utf8tocts", "UTF-8", "BIG5-HKSCS", Wide::none},
    {"strtombs", "ISO-8859-1", "BIG5-HKSCS", Wide::none},
    {"strtowcs", "ISO-8859-1", "BIG5-HKSCS", Wide::after},
};

XLCd module_lcd() { return t::big5hk_lcd(); }

XLCd peer_lcd() {
    static XLCd lcd = [] {
        t::setup_host_environment();
        static char name[] = "zh_HK.big5hkscs";
        return _XOpenLC(name);
    }();
    return lcd;
}

// The file the module's converters come from.
std::string loaded_module() {
    t::Converter conv(module_lcd(), XlcNCompoundText, XlcNMultiByte);
    Dl_info info{};
    if (!conv || dladdr(reinterpret_cast<void*>(conv.get()->methods->convert), &info) == 0 || !info.dli_fname)
        return "(unknown)";
    return info.dli_fname;
}

struct CharsetRun {
    XlcCharSet charset;
    std::string bytes;
};

// Calls the converter until the input is used up or it makes no progress, as
// libX11's callers do; returns the output units used.  For converters to
// "charSet" each call gives one run.
// Calls the converter until the input is used up, it fails or it makes no
// progress, as libX11's callers do.
void drain(XlcConv conv, XPointer* from, int* from_left, XPointer* to, int* to_left, XPointer* args) {
    while (*from_left > 0) {
        const int before = *from_left;
        if (_XlcConvert(conv, from, from_left, to, to_left, args, 1) < 0 || *from_left == before) break;
    }
}

long convert_all(XlcConv conv, const void* in, int in_units, void* out, int room, int* left_over) {
    XPointer from = static_cast<XPointer>(const_cast<void*>(in));
    XPointer to = static_cast<XPointer>(out);
    int from_left = in_units, to_left = room;
    XlcCharSet charset = nullptr;
    XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
    drain(conv, &from, &from_left, &to, &to_left, args);
    *left_over = from_left;
    return room - to_left;
}

std::vector<CharsetRun> charset_runs(XLCd lcd, const std::string& mb) {
    t::Converter conv(lcd, XlcNMultiByte, XlcNCharSet);
    std::vector<CharsetRun> runs;
    std::vector<char> buf(mb.size() * 2 + 16);
    XPointer from = const_cast<char*>(mb.data());
    int from_left = static_cast<int>(mb.size());
    while (from_left > 0) {
        XPointer to = buf.data();
        int to_left = static_cast<int>(buf.size());
        XlcCharSet charset = nullptr;
        XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
        const int before = from_left;
        if (_XlcConvert(conv.get(), &from, &from_left, &to, &to_left, args, 1) < 0 || from_left == before) break;
        if (to > buf.data() && charset) runs.push_back({charset, std::string(buf.data(), to)});
    }
    return runs;
}

// The Compound Text that lcd writes of `text` (of type from_type).
std::string compound_text(XLCd lcd, const std::string& mb, const char* from_type = XlcNMultiByte) {
    t::Converter conv(lcd, from_type, XlcNCompoundText);
    const std::size_t room = std::min<std::size_t>(mb.size() * 20 + 64, INT32_MAX);
    std::unique_ptr<char[]> buf(new char[room]);  // untouched pages cost nothing
    int left_over = 0;
    const long used = convert_all(conv.get(), mb.data(), static_cast<int>(mb.size()), buf.get(), static_cast<int>(room),
                                  &left_over);
    return std::string(buf.get(), used);
}

// ---------------------------------------------------------------------------
// The floor: a converter that does nothing but step the runs that the
// module's own conversion makes of the text, reading the first unit of each,
// called through _XlcConvert by the same loops as every converter.  The
// converters to "charSet", and those from it (which get one run per call),
// take one run per call; the others step all runs in one call.  What a
// conversion takes above its floor is its own work.

struct FloorStep {
    int in, out;  // units the input and the output cursor move
};

struct FloorConv {
    XlcConvRec rec;  // first: libX11 sees an XlcConv
    std::vector<FloorStep> steps;
    std::size_t next = 0;
    bool run_per_call = false;
    bool names_charset = false;  // stores a charset through args[0], as converters to "charSet" do
    XlcCharSet charset = nullptr;
    std::size_t in_unit = 1, out_unit = 1;
    unsigned seen = 0;
};

int floor_convert(XlcConv conv, XPointer* from, int* from_left, XPointer* to, int* to_left, XPointer* args,
                  int num_args) {
    auto* f = reinterpret_cast<FloorConv*>(conv);
    do {
        if (f->next == f->steps.size()) f->next = 0;
        const FloorStep s = f->steps[f->next++];
        f->seen += static_cast<unsigned char>(**from);
        *from += s.in * f->in_unit;
        *from_left -= s.in;
        if (*to != nullptr) *to += s.out * f->out_unit;
        *to_left -= s.out;
    } while (!f->run_per_call && *from_left > 0);
    if (f->names_charset && num_args > 0) *reinterpret_cast<XlcCharSet*>(args[0]) = f->charset;
    return 0;
}

void floor_close(XlcConv) {}

XlcConvMethodsRec floor_methods = {floor_close, floor_convert, nullptr};

// The module's designation lengths by charset name, for the runs' steps.
std::size_t designation_length(XlcCharSet charset) {
    const std::string name = charset->name;
    return name.find("BIG5") != std::string::npos ? t::ct_big5.size()
         : name.find("HKSCS") != std::string::npos ? t::ct_hkscs.size()
                                                    : t::ct_ascii.size();
}

// The steps of the module's runs of `text`, in units of `input`; `ct` is the
// module's Compound Text of it, cut at each escape byte (one per designation).
std::vector<FloorStep> floor_steps(const Conv& c, const Text& text, const std::vector<CharsetRun>& runs,
                                   const std::string& ct) {
    std::vector<FloorStep> steps;
    long total = 0, expected = 0;
    if (c.input == Unit::compound_text) {
        for (std::size_t i = 0; i < ct.size();) {
            std::size_t j = ct.find('\x1b', i + 1);
            if (j == std::string::npos) j = ct.size();
            steps.push_back({static_cast<int>(j - i), static_cast<int>(j - i)});
            i = j;
        }
        expected = static_cast<long>(ct.size());
    } else {
        for (const CharsetRun& run : runs) {
            const int bytes = static_cast<int>(run.bytes.size());
            const int wide = static_cast<int>(t::to_wide(run.bytes).size());
            const int in = c.input == Unit::wide ? wide : bytes;
            const int out = c.wide_output ? wide
                          : std::strcmp(c.to, XlcNCompoundText) == 0
                              ? bytes + static_cast<int>(designation_length(run.charset))
                              : bytes;
            steps.push_back({in, out});
        }
        expected = static_cast<long>(c.input == Unit::wide ? text.wide.size() : text.mb.size());
    }
    for (const FloorStep& s : steps) total += s.in;
    if (!steps.empty()) steps.back().in += static_cast<int>(expected - total);  // what the runs leave out
    return steps;
}

// One implementation's input for one text, and an output buffer that holds
// the whole result.
struct Prepared {
    std::unique_ptr<t::Converter> owner;
    std::unique_ptr<FloorConv> floor;
    XlcConv conv = nullptr;
    const Conv* c = nullptr;
    const Text* text = nullptr;
    std::vector<CharsetRun> runs;
    std::string ct;
    std::unique_ptr<char[]> out;
    int room = 0;  // output units
};

// One pass over the whole input; false when some input was left over.
bool run_once(Prepared& p) {
    const Conv& c = *p.c;
    void* out = c.count_only ? nullptr : p.out.get();
    int left_over = 0;
    switch (c.input) {
    case Unit::multibyte:
        if (std::strcmp(c.to, XlcNChar) == 0) {
            // One character per call: the output starts over each time.
            XPointer from = const_cast<char*>(p.text->mb.data());
            int from_left = static_cast<int>(p.text->mb.size());
            XlcCharSet charset;
            XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
            while (from_left > 0) {
                XPointer to = p.out.get();
                int to_left = p.room;
                const int before = from_left;
                if (_XlcConvert(p.conv, &from, &from_left, &to, &to_left, args, 1) < 0 ||
                    from_left == before)
                    break;
            }
            left_over = from_left;
        } else {
            convert_all(p.conv, p.text->mb.data(), static_cast<int>(p.text->mb.size()), out, p.room,
                        &left_over);
        }
        break;
    case Unit::wide:
        convert_all(p.conv, p.text->wide.data(), static_cast<int>(p.text->wide.size()), out, p.room,
                    &left_over);
        break;
    case Unit::compound_text:
        convert_all(p.conv, p.ct.data(), static_cast<int>(p.ct.size()), out, p.room, &left_over);
        break;
    case Unit::utf8:
        convert_all(p.conv, p.text->utf8.data(), static_cast<int>(p.text->utf8.size()), out, p.room,
                    &left_over);
        break;
    case Unit::charset_runs: {
        // Each run goes in with its charset; the output runs on.
        XPointer to = static_cast<XPointer>(out);
        int to_left = p.room;
        for (const CharsetRun& run : p.runs) {
            XPointer from = const_cast<char*>(run.bytes.data());
            int from_left = static_cast<int>(run.bytes.size());
            XPointer args[1] = {reinterpret_cast<XPointer>(run.charset)};
            drain(p.conv, &from, &from_left, &to, &to_left, args);
            left_over += from_left;
        }
        break;
    }
    }
    return left_over == 0;
}

// Output units that hold the whole result of converting mb_bytes of
// multibyte text: Compound Text grows by the designations, "char" takes one
// character per call.
std::size_t output_units(const Conv& c, std::size_t mb_bytes) {
    return std::strcmp(c.to, XlcNCompoundText) == 0 ? mb_bytes * 20 + 64
         : std::strcmp(c.to, XlcNChar) == 0         ? 16
         : std::strcmp(c.to, XlcNUtf8String) == 0   ? mb_bytes * 2 + 64
         : std::strcmp(c.from, XlcNString) == 0     ? mb_bytes * 2 + 64
                                                    : mb_bytes + 64;
}

std::size_t output_bytes(const Conv& c, std::size_t units) { return units * (c.wide_output ? sizeof(wchar_t) : 1); }

// The input of lcd's conversion c of `text`; the floor's (floor true) steps
// the module's runs of it.
std::unique_ptr<Prepared> prepare(XLCd lcd, const Conv& c, const Text& text, bool floor = false) {
    auto p = std::make_unique<Prepared>();
    p->c = &c;
    p->text = &text;
    p->owner = std::make_unique<t::Converter>(lcd, c.from, c.to);
    if (!*p->owner) return nullptr;
    p->conv = p->owner->get();
    if (c.input == Unit::charset_runs) p->runs = charset_runs(lcd, text.mb);
    if (c.input == Unit::compound_text) p->ct = compound_text(lcd, text.mb);
    if (floor) {
        auto f = std::make_unique<FloorConv>();
        f->rec.methods = &floor_methods;
        f->rec.state = nullptr;
        const std::vector<CharsetRun> runs = c.input == Unit::charset_runs ? p->runs : charset_runs(lcd, text.mb);
        f->steps = floor_steps(c, text, runs, p->ct);
        f->run_per_call = std::strcmp(c.to, XlcNCharSet) == 0 || c.input == Unit::charset_runs;
        f->names_charset = std::strcmp(c.to, XlcNCharSet) == 0;
        f->charset = runs.empty() ? nullptr : runs[0].charset;
        f->in_unit = c.input == Unit::wide ? sizeof(wchar_t) : 1;
        f->out_unit = c.wide_output ? sizeof(wchar_t) : 1;
        p->conv = &f->rec;
        p->floor = std::move(f);
    }
    const std::size_t units = output_units(c, text.mb.size());
    p->out.reset(new char[output_bytes(c, units)]);
    p->room = static_cast<int>(std::min<std::size_t>(units, INT32_MAX));
    return p;
}

// ---------------------------------------------------------------------------
// Benchmarks.

// The module's converters opened in this scope keep their plain loops
// (LCBIG5HK_FASTPATH=0, read at open) when `plain` is true: the "/plain"
// rows measure them in the same run as the fast paths.
class PlainLoops {
public:
    explicit PlainLoops(bool plain) : plain_(plain) {
        if (!plain_) return;
        if (const char* v = std::getenv("LCBIG5HK_FASTPATH")) before_ = v;
        setenv("LCBIG5HK_FASTPATH", "0", 1);
    }
    ~PlainLoops() {
        if (!plain_) return;
        if (before_) setenv("LCBIG5HK_FASTPATH", before_->c_str(), 1);
        else unsetenv("LCBIG5HK_FASTPATH");
    }

private:
    bool plain_;
    std::optional<std::string> before_;
};

// The conversions that have fast paths, and so "/plain" rows.
bool has_fast_path(const Conv& c) {
    for (const char* name : {"mbstocs", "cstombs", "mbstocts", "ctstombs"})
        if (std::strcmp(c.name, name) == 0) return true;
    return false;
}

void finish(benchmark::State& state, std::size_t bytes, long allocs) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void bench_converter(benchmark::State& state, XLCd lcd, const Conv* c, const Text* text, bool floor, bool plain) {
    auto p = [&] {
        PlainLoops scope(plain);
        return prepare(lcd, *c, *text, floor);
    }();
    if (!p) {
        state.SkipWithError("no such converter");
        return;
    }
    if (!run_once(*p)) {
        state.SkipWithError("input not used up");
        return;
    }
    const long before = allocations.load();
    for (auto _ : state) {
        run_once(*p);
        benchmark::ClobberMemory();
    }
    finish(state, text->mb.size(), allocations.load() - before);
}

// Short strings: one whole title per iteration, titles in turn.
void bench_titles(benchmark::State& state, XLCd lcd, const Conv* c, const std::vector<Text>* titles, bool plain) {
    std::vector<std::unique_ptr<Prepared>> ps;
    std::size_t bytes = 0;
    PlainLoops scope(plain);
    for (const Text& title : *titles) {
        ps.push_back(prepare(lcd, *c, title));
        if (!ps.back() || !run_once(*ps.back())) {
            state.SkipWithError("cannot convert the titles");
            return;
        }
        bytes += title.mb.size();
    }
    std::size_t i = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        run_once(*ps[i]);
        benchmark::ClobberMemory();
        if (++i == ps.size()) i = 0;
    }
    finish(state, bytes / ps.size(), allocations.load() - before);
}

// The size sweep: every piece converted to the end, each as a string of its
// own (the converter reset before it) into the same output buffer, as a
// caller converting one string after another does.
void bench_sweep(benchmark::State& state, XLCd lcd, const Conv* c, const Pieces* mb, bool plain) {
    std::optional<PlainLoops> scope(std::in_place, plain);
    t::Converter conv(lcd, c->from, c->to);
    scope.reset();
    if (!conv) {
        state.SkipWithError("no such converter");
        return;
    }
    // Compound text input: each piece as this side's own encoder writes it.
    Pieces ct;
    const Pieces* in = mb;
    if (c->input == Unit::compound_text) {
        for (std::size_t k = 0; k < mb->count(); ++k) ct.add(compound_text(lcd, std::string(mb->data(k), mb->size(k))));
        in = &ct;
    }
    const std::size_t units = output_units(*c, mb->largest());
    std::unique_ptr<char[]> out(new char[output_bytes(*c, units)]);
    const int room = static_cast<int>(std::min<std::size_t>(units, INT32_MAX));
    auto pass = [&] {
        int left = 0;
        for (std::size_t k = 0; k < in->count(); ++k) {
            _XlcResetConverter(conv.get());
            int left_over = 0;
            convert_all(conv.get(), in->data(k), static_cast<int>(in->size(k)), out.get(), room, &left_over);
            left += left_over;
        }
        return left == 0;
    };
    if (!pass()) {
        state.SkipWithError("input not used up");
        return;
    }
    const long before = allocations.load();
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    finish(state, mb->bytes.size(), allocations.load() - before);
}

// memcpy of the sweep's pieces, one after another into the same buffer.  A
// first pass outside the timing, as for the converters, so that the faults on
// fresh output pages are not counted.
void bench_sweep_memcpy(benchmark::State& state, const Pieces* mb) {
    std::unique_ptr<char[]> out(new char[mb->largest() + 1]);
    auto pass = [&] {
        for (std::size_t k = 0; k < mb->count(); ++k) {
            std::memcpy(out.get(), mb->data(k), mb->size(k));
            benchmark::DoNotOptimize(out.get());
            benchmark::ClobberMemory();
        }
    };
    pass();
    for (auto _ : state) pass();
    finish(state, mb->bytes.size(), 0);
}

void bench_memcpy(benchmark::State& state, const Text* text) {
    std::unique_ptr<char[]> out(new char[text->mb.size() + 1]);
    for (auto _ : state) {
        std::memcpy(out.get(), text->mb.data(), text->mb.size());
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    finish(state, text->mb.size(), 0);
}

// The C library calls a wide conversion has to make, with nothing around them:
// wcrtomb per wide character (wide input), one mbstowcs per call (wide
// output: per charset run from "charSet", once for the whole compound text).
void bench_bare(benchmark::State& state, const Conv* c, const Text* text) {
    std::unique_ptr<char[]> bytes(new char[text->wide.size() * MB_LEN_MAX + 1]);
    std::unique_ptr<wchar_t[]> wide(new wchar_t[text->mb.size() + 1]);
    std::unique_ptr<std::vector<std::string>> runs;
    if (c->input == Unit::charset_runs) {
        runs = std::make_unique<std::vector<std::string>>();
        for (const CharsetRun& run : charset_runs(module_lcd(), text->mb)) runs->push_back(run.bytes);
    }
    for (auto _ : state) {
        if (c->input == Unit::wide) {
            std::mbstate_t st{};
            char* o = bytes.get();
            for (wchar_t wc : text->wide) {
                const std::size_t n = std::wcrtomb(o, wc, &st);
                if (n != static_cast<std::size_t>(-1)) o += n;
            }
            benchmark::DoNotOptimize(o);
        } else if (runs) {
            // From "charSet" the text comes one run per call.
            wchar_t* o = wide.get();
            for (const std::string& run : *runs) o += std::mbstowcs(o, run.c_str(), run.size() + 1);
            benchmark::DoNotOptimize(o);
        } else {
            benchmark::DoNotOptimize(std::mbstowcs(wide.get(), text->mb.c_str(), text->mb.size() + 1));
        }
        benchmark::ClobberMemory();
    }
    finish(state, text->mb.size(), 0);
}

// A floor for "compoundText" to "wideChar" against its bare row: the bare
// mbstowcs over the text, and the least walk of the module's Compound Text
// of it that any decoder makes, finding every escape byte and matching its
// designation.  Where the text changes charset every few characters (a
// designation of up to 17 bytes per run), the walk outweighs the decoding.
void bench_bare_walk(benchmark::State& state, const Text* text) {
    const std::string ct = compound_text(module_lcd(), text->mb);
    const std::string* const designations[] = {&t::ct_ascii, &t::ct_big5, &t::ct_hkscs};
    std::unique_ptr<wchar_t[]> wide(new wchar_t[text->mb.size() + 1]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::mbstowcs(wide.get(), text->mb.c_str(), text->mb.size() + 1));
        long matched = 0;
        const char* const end = ct.data() + ct.size();
        for (const char* p = ct.data(); (p = static_cast<const char*>(std::memchr(p, 0x1B, end - p))) != nullptr; ++p)
            for (const std::string* d : designations)
                if (static_cast<std::size_t>(end - p) >= d->size() && std::memcmp(p, d->data(), d->size()) == 0) {
                    ++matched;
                    break;
                }
        benchmark::DoNotOptimize(matched);
        benchmark::ClobberMemory();
    }
    finish(state, text->mb.size(), 0);
}

// One iconv call over the whole text: what the C library does for the
// conversions between UTF-8 and the locale's text; for wide text with one
// mbsnrtowcs after it or one wcsnrtombs before it.
void bench_iconv(benchmark::State& state, const IconvPeer* peer, const Text* text) {
    const bool from_utf8 = std::strcmp(peer->from, "UTF-8") == 0;
    const std::string& in = from_utf8 ? text->utf8 : text->mb;
    const std::size_t out_size = 4 * in.size() + 64;
    std::unique_ptr<char[]> out(new char[out_size]);
    std::unique_ptr<char[]> bytes(new char[text->wide.size() * MB_LEN_MAX + 1]);
    std::unique_ptr<wchar_t[]> wide(new wchar_t[out_size]);
    const iconv_t cd = iconv_open(peer->to, peer->from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("no such iconv conversion");
        return;
    }
    for (auto _ : state) {
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        if (peer->wide == Wide::before) {
            std::mbstate_t st{};
            const wchar_t* w = text->wide.data();
            src = bytes.get();
            src_left = wcsnrtombs(src, &w, text->wide.size(), text->wide.size() * MB_LEN_MAX, &st);
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::size_t out_left = out_size;
        char* o = out.get();
        // From Latin-1, characters Big5-HKSCS lacks are skipped, as
        // `iconv -c` does: a call after each (glibc's //IGNORE stops at the
        // end of its first chunk).
        while (iconv(cd, &src, &src_left, &o, &out_left) == static_cast<std::size_t>(-1) && errno == EILSEQ) {
            ++src;
            --src_left;
        }
        if (peer->wide == Wide::after) {
            std::mbstate_t st{};
            const char* b = out.get();
            const std::size_t n = o - out.get();
            benchmark::DoNotOptimize(mbsnrtowcs(wide.get(), &b, n, n + 1, &st));
        }
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    finish(state, text->mb.size(), 0);
}

// The least the C library can do for the same text: one call for all of it,
// wcsnrtombs over the wide text (wide input) or mbsnrtowcs over the multibyte
// text (wide output).  The row is only worth having if that one call gets
// through the whole text.
void bench_bulk(benchmark::State& state, const Conv* c, const Text* text) {
    const std::size_t nwc = text->wide.size(), nbytes = text->mb.size();
    std::unique_ptr<char[]> bytes(new char[nwc * MB_LEN_MAX + 1]);
    std::unique_ptr<wchar_t[]> wide(new wchar_t[nbytes + 1]);
    auto pass = [&] {
        std::mbstate_t st{};
        if (c->input == Unit::wide) {
            const wchar_t* src = text->wide.data();
            const std::size_t n = wcsnrtombs(bytes.get(), &src, nwc, nwc * MB_LEN_MAX, &st);
            return n != static_cast<std::size_t>(-1) && src == text->wide.data() + nwc;
        }
        const char* src = text->mb.data();
        const std::size_t n = mbsnrtowcs(wide.get(), &src, nbytes, nbytes + 1, &st);
        return n != static_cast<std::size_t>(-1) && src == text->mb.data() + nbytes;
    };
    if (!pass()) {
        state.SkipWithError("the C library stops short of the end");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pass());
        benchmark::ClobberMemory();
    }
    finish(state, nbytes, 0);
}

// ---------------------------------------------------------------------------
// Compound Text of other producers: libX11 in other locales, and its Xutf8
// calls, write standard Compound Text of the real text.  The module reads
// it against libX11's own decoders of the producing locale, on the same
// bytes; those figures are MB/s of Compound Text input.

struct Producer {
    const char* name;
    const char* x_locale;     // the producing database (_XOpenLC); null: the module's
    const char* from_type;    // what the producer converts: multiByte, or utf8String (Xutf8 calls)
    const char* charset;      // the charset of that text, for iconv
    const char* libc_locale;  // the C library locale of a client of that producer
    const char* peer_locale;  // the database whose decoders are the peer
};

const Producer producers[] = {
    {"ja_JP.EUC-JP", "ja_JP.EUC-JP", XlcNMultiByte, "EUC-JP", "ja_JP.EUC-JP", "ja_JP.EUC-JP"},
    {"zh_TW.BIG5", "zh_TW.BIG5", XlcNMultiByte, "BIG5", "zh_TW.BIG5", "zh_TW.BIG5"},
    {"zh_CN.GBK", "zh_CN.GBK", XlcNMultiByte, "GBK", "zh_CN.GBK", "zh_CN.GBK"},
    {"zh_CN.GB2312", "zh_CN.GB2312", XlcNMultiByte, "GB2312", "zh_CN.GB2312", "zh_CN.GB2312"},
    {"C.UTF-8-utf8", "C.UTF-8", XlcNUtf8String, "UTF-8", "C.UTF-8", "C.UTF-8"},
    // This locale's own Xutf8 calls (big5-0 and big5hkscs-0 segments).  Of
    // libX11's decoders only those of a UTF-8 locale read that text whole
    // (the stock zh_HK.big5hkscs has no big5-0), so they are the peer.
    {"zh_HK.BIG5HK-utf8", nullptr, XlcNUtf8String, "UTF-8", "zh_HK.BIG5-HKSCS", "C.UTF-8"},
};

// The decoders measured on each producer's text, the module's and the peer's.
const char* const foreign_targets[] = {XlcNMultiByte, XlcNWideChar, XlcNUtf8String};
const char* target_label(const char* to_type) {
    return std::strcmp(to_type, XlcNMultiByte) == 0 ? "ctstombs"
         : std::strcmp(to_type, XlcNWideChar) == 0  ? "ctstowcs"
                                                    : "ctstoutf8";
}

XLCd open_lcd(const char* name) {
    if (name == nullptr) return module_lcd();
    static std::map<std::string, XLCd> opened;
    auto it = opened.find(name);
    if (it == opened.end()) {
        std::string n = name;
        it = opened.emplace(name, _XOpenLC(n.data())).first;
    }
    return it->second;
}

// The text a client of the producer hands to libX11: the UTF-8 text in its
// charset, without what that charset lacks (and, in EUC-JP, without the
// JIS X 0212 characters libX11's ja_JP.eucJP cannot write).
std::string text_for(const Producer& p, const std::string& utf8) {
    if (std::strcmp(p.charset, "UTF-8") == 0) return utf8;
    return t::text_for_locale_charset(utf8, p.charset);
}

// The Compound Text that the producer writes in a process of its own C
// library locale, as a client of it does: nothing when that process could
// not set the locale.  The start-up check compares it with what the same
// converter wrote in this process's locale.
std::optional<std::string> produced_in_own_locale(const Producer& p, XLCd lcd, const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (std::setlocale(LC_ALL, p.libc_locale) == nullptr) _exit(3);
        const std::string ct = compound_text(lcd, text, p.from_type);
        for (std::size_t done = 0; done < ct.size();) {
            const ssize_t n = write(fds[1], ct.data() + done, ct.size() - done);
            if (n <= 0) _exit(4);
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[1 << 16];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// One producer's Compound Text: of the whole real text, and of each title.
struct ForeignText {
    const Producer* producer = nullptr;
    XLCd peer = nullptr;
    locale_t libc = nullptr;  // the peer's C library locale (its wide characters)
    std::vector<std::string> whole;  // one string
    std::vector<std::string> titles;
    long module_chars = 0, peer_chars = 0;  // wide characters each side decodes of the whole text
};

// Runs `body` with the calling thread in the C library locale `libc`
// (none: the process locale).  libX11's generic decoders make wide
// characters with mbtowc, which follows the thread's locale, so the peer
// of each producer makes them as in its own locale.
template <typename Body>
auto in_locale(locale_t libc, Body body) {
    const locale_t before = libc ? uselocale(libc) : nullptr;
    struct Restore {
        locale_t before;
        ~Restore() {
            if (before) uselocale(before);
        }
    } restore{before};
    return body();
}

std::size_t foreign_room(const char* to_type, std::size_t ct_bytes) {
    // A byte of Compound Text makes at most one wide character; a character
    // of one or two bytes at most three bytes of UTF-8 or of the locale's.
    return (std::strcmp(to_type, XlcNWideChar) == 0 ? ct_bytes : ct_bytes * 3) + 64;
}

// The wide characters that lcd's decoder makes of ct.
long wide_chars(XLCd lcd, locale_t libc, const std::string& ct) {
    t::Converter conv(lcd, XlcNCompoundText, XlcNWideChar);
    if (!conv) return -1;
    const std::size_t room = foreign_room(XlcNWideChar, ct.size());
    std::unique_ptr<wchar_t[]> out(new wchar_t[room]);
    int left_over = 0;
    return in_locale(libc, [&] {
        return convert_all(conv.get(), ct.data(), static_cast<int>(ct.size()), out.get(), static_cast<int>(room),
                           &left_over);
    });
}

ForeignText make_foreign(const Producer& p, const std::string& utf8, const std::vector<std::string>& utf8_titles) {
    ForeignText f;
    f.producer = &p;
    XLCd lcd = open_lcd(p.x_locale);
    f.peer = open_lcd(p.peer_locale);
    if (lcd == nullptr || f.peer == nullptr) {
        std::printf("lcbig5hk-bench: %s: libX11 has no database for it\n", p.name);
        return f;
    }
    f.libc = newlocale(LC_ALL_MASK, p.libc_locale, nullptr);
    if (f.libc == nullptr) {
        std::printf("lcbig5hk-bench: %s: no C library locale %s (LOCPATH)\n", p.name, p.libc_locale);
        return f;
    }
    const std::string text = text_for(p, utf8);
    std::string ct = compound_text(lcd, text, p.from_type);
    const std::optional<std::string> own = produced_in_own_locale(p, lcd, text);
    const char* check = !own ? "could not be written in its own locale" : *own == ct ? "the same" : "DIFFERENT";
    if (own && *own != ct) ct = *own;  // a client of that locale writes this
    f.whole.push_back(ct);
    for (const std::string& title : utf8_titles) f.titles.push_back(compound_text(lcd, text_for(p, title), p.from_type));
    f.module_chars = wide_chars(module_lcd(), nullptr, ct);
    f.peer_chars = wide_chars(f.peer, f.libc, ct);
    std::printf("lcbig5hk-bench: %s: %zu bytes of text, %zu of Compound Text; written in its own C library locale: "
                "%s; wide characters decoded: module %ld, peer %ld\n",
                p.name, text.size(), ct.size(), check, f.module_chars, f.peer_chars);
    return f;
}

// Each iteration decodes the next of `texts` (in turn), the converter reset
// before it as for a new string; figures are per byte of Compound Text.
void bench_foreign(benchmark::State& state, XLCd lcd, const char* to_type, const std::vector<std::string>* texts,
                   locale_t libc) {
    t::Converter conv(lcd, XlcNCompoundText, to_type);
    if (!conv || texts->empty()) {
        state.SkipWithError("no such converter");
        return;
    }
    std::size_t largest = 0;
    for (const std::string& ct : *texts) largest = std::max(largest, ct.size());
    const std::size_t room = foreign_room(to_type, largest);
    const bool wide = std::strcmp(to_type, XlcNWideChar) == 0;
    std::unique_ptr<char[]> out(new char[room * (wide ? sizeof(wchar_t) : 1)]);
    auto decode = [&](const std::string& ct) {
        _XlcResetConverter(conv.get());
        int left_over = 0;
        convert_all(conv.get(), ct.data(), static_cast<int>(ct.size()), out.get(), static_cast<int>(room), &left_over);
        return left_over == 0;
    };
    in_locale(libc, [&] {
        for (const std::string& ct : *texts)
            if (!decode(ct)) {
                state.SkipWithError("input not used up");
                return;
            }
        std::size_t i = 0, bytes = 0;
        const long before = allocations.load();
        for (auto _ : state) {
            decode((*texts)[i]);
            benchmark::ClobberMemory();
            bytes += (*texts)[i].size();
            if (++i == texts->size()) i = 0;
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
        state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                      benchmark::Counter::kAvgIterations);
    });
}

// ---------------------------------------------------------------------------
// The table: ratios of rows measured in this run.

struct Row {
    double bytes_per_second = 0;
    double ns_per_iteration = 0;
    double allocs = 0;
};

// With repetitions (scripts/bench.sh asks for three, interleaved), a row is
// the median of its repetitions: one slow burst of this shared machine then
// moves no ratio.  Google Benchmark reports a benchmark's aggregates after
// all its repetitions, so the median is the last word on its row.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Row> rows;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.str();
            Row r;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) r.bytes_per_second = it->second.value;
            auto a = run.counters.find("allocs");
            if (a != run.counters.end()) r.allocs = a->second.value;
            r.ns_per_iteration = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            rows[name] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const Row* find(const std::string& name) const {
        auto it = rows.find(name);
        return it == rows.end() ? nullptr : &it->second;
    }
};

std::string fmt(double v, const char* f = "%.0f") {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

const char* corpus_names[] = {"real", "hkscs", "ascii", "cjk"};
// Each corpus's bytes of multibyte text, and charset runs the module makes of it.
std::map<std::string, double> texts_bytes;
std::map<std::string, long> runs_of;
const std::size_t sweep_sizes[] = {64, 256, 1024, 4096, 16384, 65536, 262144, 1 << 20, 4 << 20, 16 << 20, 64 << 20};
const char* sweep_conversions[] = {"mbstocs", "mbstocts", "ctstombs"};

// The foreign rows of one producer and decoder: module and peer MB/s, and
// the speed ratio, as strings ("" where a row is missing).
struct ForeignCells {
    std::string module, peer, ratio, module_ns, peer_ns;
};
ForeignCells foreign_cells(const TableReporter& rep, const std::string& key) {
    const Row* m = rep.find(key + "/module");
    const Row* p = rep.find(key + "/peer");
    ForeignCells c;
    if (m) c.module = fmt(m->bytes_per_second / 1e6), c.module_ns = fmt(m->ns_per_iteration);
    if (p) c.peer = fmt(p->bytes_per_second / 1e6), c.peer_ns = fmt(p->ns_per_iteration);
    if (m && p) c.ratio = fmt(m->bytes_per_second / p->bytes_per_second, "%.1f");
    return c;
}

void write_foreign_table(const TableReporter& rep, const std::vector<ForeignText>& foreign, std::ofstream& md,
                         std::ofstream& csv) {
    md << "\nCompound Text written by libX11 in other locales and by Xutf8 calls, decoded by the module and by "
          "libX11's own decoders of the producing locale (peer), on the same bytes; **MB/s of Compound Text "
          "input**:\n\n| producer | Compound Text bytes | wide characters decoded, module / peer |";
    for (const char* to : foreign_targets)
        md << " " << target_label(to) << " module | peer | module / peer |";
    md << "\n|---|---:|---:|";
    for (std::size_t i = 0; i < std::size(foreign_targets); ++i) md << "---:|---:|---:|";
    md << "\n";
    for (const ForeignText& f : foreign) {
        if (f.whole.empty()) continue;
        md << "| " << f.producer->name << " | " << f.whole[0].size() << " | " << f.module_chars << " / "
           << f.peer_chars << " |";
        for (const char* to : foreign_targets) {
            const ForeignCells c = foreign_cells(rep, std::string("foreign/") + f.producer->name + "/" + target_label(to));
            md << " " << c.module << " | " << c.peer << " | " << c.ratio << " |";
            csv << target_label(to) << ",foreign:" << f.producer->name << "," << c.module << "," << c.peer << ","
                << c.ratio << ",,,,,,\n";
        }
        md << "\n";
    }
    md << "\nThe same for window titles of about 30 bytes of the real text, cost per title:\n\n"
          "| producer | Compound Text bytes per title |";
    for (const char* to : foreign_targets) md << " " << target_label(to) << " module ns | peer ns | peer / module |";
    md << "\n|---|---:|";
    for (std::size_t i = 0; i < std::size(foreign_targets); ++i) md << "---:|---:|---:|";
    md << "\n";
    for (const ForeignText& f : foreign) {
        if (f.titles.empty()) continue;
        std::size_t bytes = 0;
        for (const std::string& ct : f.titles) bytes += ct.size();
        md << "| " << f.producer->name << " | " << fmt(static_cast<double>(bytes) / f.titles.size()) << " |";
        for (const char* to : foreign_targets) {
            const ForeignCells c =
                foreign_cells(rep, std::string("foreign-titles/") + f.producer->name + "/" + target_label(to));
            md << " " << c.module_ns << " | " << c.peer_ns << " | " << c.ratio << " |";
            csv << target_label(to) << ",foreign-titles:" << f.producer->name << "," << c.module << "," << c.peer
                << "," << c.ratio << ",,,,,,\n";
        }
        md << "\n";
    }
}

void write_table(const TableReporter& rep, const std::string& dir, const std::vector<ForeignText>& foreign) {
    std::ofstream md(dir + "/table.md"), csv(dir + "/table.csv");
    csv << "conversion,corpus,module_MBps,peer_MBps,module_over_peer,memcpy_MBps,bare_MBps,bare_over_module_time,"
           "bulk_MBps,bulk_over_module_time,module_allocs_per_pass,floor_MBps,module_over_floor_time,"
           "module_ns_per_run,floor_ns_per_run,plain_MBps,plain_over_module_time,bare_walk_MBps,"
           "bare_walk_over_module_time\n";
    md << "| conversion | corpus | module MB/s | peer MB/s | module / peer | memcpy MB/s | bare C library MB/s "
          "| module time / bare time | bulk C library MB/s | module time / bulk time | allocations per pass "
          "| floor MB/s | module time / floor time | module ns per run | floor ns per run "
          "| plain loops MB/s | plain time / module time | bare + walk MB/s | module time / (bare + walk) time |\n"
          "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Conv& c : conversions)
        for (const char* corpus : corpus_names) {
            const std::string key = std::string(c.name) + "/" + corpus;
            const Row* m = rep.find(key + "/module");
            if (!m) continue;
            const Row* p = rep.find(key + "/peer");
            const Row* cp = rep.find(std::string("memcpy/") + corpus);
            const Row* b = rep.find(key + "/bare");
            const double mb = m->bytes_per_second / 1e6;
            const std::string peer = p ? fmt(p->bytes_per_second / 1e6) : "";
            const std::string ratio = p ? fmt(m->bytes_per_second / p->bytes_per_second, "%.1f") : "";
            const std::string copy = cp ? fmt(cp->bytes_per_second / 1e6) : "";
            const std::string bare = b ? fmt(b->bytes_per_second / 1e6) : "";
            const std::string vs_bare = b ? fmt(b->bytes_per_second / m->bytes_per_second, "%.2f") : "";
            const Row* u = rep.find(key + "/bulk");
            const std::string bulk = u ? fmt(u->bytes_per_second / 1e6) : "";
            const std::string vs_bulk = u ? fmt(u->bytes_per_second / m->bytes_per_second, "%.2f") : "";
            // Nanoseconds per charset run of the module's: time per pass over the runs of the text.
            const Row* f = rep.find(key + "/floor");
            const double runs = static_cast<double>(runs_of.at(corpus));
            auto ns_per_run = [&](const Row* r) { return fmt(texts_bytes.at(corpus) / r->bytes_per_second * 1e9 / runs, "%.1f"); };
            const std::string floor = f ? fmt(f->bytes_per_second / 1e6) : "";
            const std::string vs_floor = f ? fmt(f->bytes_per_second / m->bytes_per_second, "%.2f") : "";
            const std::string m_ns = ns_per_run(m), f_ns = f ? ns_per_run(f) : "";
            const Row* pl = rep.find(key + "/plain");
            const std::string plain = pl ? fmt(pl->bytes_per_second / 1e6) : "";
            const std::string vs_plain = pl ? fmt(m->bytes_per_second / pl->bytes_per_second, "%.2f") : "";
            const Row* bw = rep.find(key + "/bare-walk");
            const std::string bare_walk = bw ? fmt(bw->bytes_per_second / 1e6) : "";
            const std::string vs_bare_walk = bw ? fmt(bw->bytes_per_second / m->bytes_per_second, "%.2f") : "";
            md << "| " << c.name << " | " << corpus << " | " << fmt(mb) << " | " << peer << " | " << ratio << " | "
               << copy << " | " << bare << " | " << vs_bare << " | " << bulk << " | " << vs_bulk << " | "
               << fmt(m->allocs, "%.1f") << " | " << floor << " | " << vs_floor << " | " << m_ns << " | " << f_ns
               << " | " << plain << " | " << vs_plain << " | " << bare_walk << " | " << vs_bare_walk << " |\n";
            csv << c.name << "," << corpus << "," << fmt(mb) << "," << peer << "," << ratio << "," << copy << ","
                << bare << "," << vs_bare << "," << bulk << "," << vs_bulk << "," << fmt(m->allocs, "%.1f") << ","
                << floor << "," << vs_floor << "," << m_ns << "," << f_ns << "," << plain << "," << vs_plain << ","
                << bare_walk << "," << vs_bare_walk << "\n";
        }
    md << "\nShort strings (window titles of about 30 bytes), cost per string:\n\n"
          "| conversion | module ns | peer ns | peer / module | plain loops ns |\n|---|---:|---:|---:|---:|\n";
    for (const Conv& c : conversions) {
        const std::string key = std::string(c.name) + "/titles";
        const Row* m = rep.find(key + "/module");
        const Row* p = rep.find(key + "/peer");
        const Row* pl = rep.find(key + "/plain");
        if (!m) continue;
        md << "| " << c.name << " | " << fmt(m->ns_per_iteration) << " | "
           << (p ? fmt(p->ns_per_iteration) : "") << " | "
           << (p ? fmt(p->ns_per_iteration / m->ns_per_iteration, "%.1f") : "") << " | "
           << (pl ? fmt(pl->ns_per_iteration) : "") << " |\n";
    }
    write_foreign_table(rep, foreign, md, csv);
    // Throughput against size, one block per conversion (gnuplot index).
    std::ofstream dat(dir + "/sweep.dat");
    for (const char* c : sweep_conversions) {
        dat << "# " << c << ": bytes module_MBps peer_MBps memcpy_MBps\n";
        for (std::size_t size : sweep_sizes) {
            const std::string s = std::to_string(size);
            const Row* m = rep.find(std::string("sweep/") + c + "/module/" + s);
            const Row* p = rep.find(std::string("sweep/") + c + "/peer/" + s);
            const Row* cp = rep.find("sweep/memcpy/" + s);
            dat << size << " " << (m ? m->bytes_per_second / 1e6 : 0) << " " << (p ? p->bytes_per_second / 1e6 : 0)
                << " " << (cp ? cp->bytes_per_second / 1e6 : 0) << "\n";
        }
        dat << "\n\n";
    }
}

std::string flag(int& argc, char** argv, const char* name, const char* fallback) {
    const std::size_t n = std::strlen(name);
    std::string value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') value = argv[i] + n + 1;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string corpus_path = flag(argc, argv, "--corpus", "");
    const std::string out_dir = flag(argc, argv, "--out", ".");
    const bool with_sweep = flag(argc, argv, "--sweep", "1") != "0";
    // --foreign=0: no other producers; --foreign=NAME: those whose name holds NAME.
    const std::string foreign_choice = flag(argc, argv, "--foreign", "1");
    // --corpora=real,cjk: only those corpora are made and measured (making
    // them all takes minutes under valgrind).
    const std::string corpora_choice = "," + flag(argc, argv, "--corpora", "real,hkscs,ascii,cjk") + ",";
    auto wanted = [&](const char* corpus) { return corpora_choice.find("," + std::string(corpus) + ",") != std::string::npos; };
    if (corpus_path.empty()) {
        std::fprintf(stderr, "usage: lcbig5hk-bench [benchmark flags] --corpus=REAL.big5hk --out=DIR [--sweep=0] "
                             "[--foreign=0|NAME] [--corpora=real,hkscs,ascii,cjk]\n");
        return 2;
    }
    t::setup_host_environment();
    // The producers' C library locales, built into the benchmark's build
    // tree, behind the module's; before any locale database is opened.
    setenv("LOCPATH", (std::string(std::getenv("LOCPATH")) + ":" + LCBIG5HK_BENCH_LOCPATH).c_str(), 1);
    if (const char* dir = std::getenv("LCBIG5HK_BENCH_XLOCALEDIR")) {
        const std::string path = std::string(dir) + ":" + std::getenv("XLOCALEDIR");
        setenv("XLOCALEDIR", path.c_str(), 1);
    }
    if (module_lcd() == nullptr || peer_lcd() == nullptr) {
        std::fprintf(stderr, "lcbig5hk-bench: cannot open the module's or the stock locale database\n");
        return 2;
    }
    std::printf("lcbig5hk-bench: module %s\n", loaded_module().c_str());

    const std::string real = read_file(corpus_path);
    static std::map<std::string, Text> texts;
    if (wanted("real")) texts["real"] = make_text(real);
    if (wanted("hkscs")) texts["hkscs"] = make_text(generated(4 << 20, 5, 0.9, 0.7, 4, 40));   // HKSCS-heavy
    if (wanted("ascii")) texts["ascii"] = make_text(generated(4 << 20, 6, 0.03, 0.1, 1, 3));   // ASCII-heavy
    if (wanted("cjk")) texts["cjk"] = make_text(generated(4 << 20, 7, 0.97, 0.0, 500, 2000));  // long Big5 runs, no HKSCS in them
    static std::vector<Text> titles;
    for (const std::string& s : titles_from(real)) titles.push_back(make_text(s));
    // Compound Text of the other producers, written once, here.
    const std::string real_utf8 = t::iconv_dropping(real, "BIG5-HKSCS", "UTF-8");
    std::vector<std::string> utf8_titles;
    for (const Text& title : titles) utf8_titles.push_back(t::iconv_dropping(title.mb, "BIG5-HKSCS", "UTF-8"));
    static std::vector<ForeignText> foreign;
    for (const Producer& p : producers)
        if (foreign_choice == "1" || (foreign_choice != "0" && std::strstr(p.name, foreign_choice.c_str())))
            foreign.push_back(make_foreign(p, real_utf8, utf8_titles));

    for (const char* corpus : corpus_names) {
        if (!wanted(corpus)) continue;
        const Text* text = &texts[corpus];
        texts_bytes[corpus] = static_cast<double>(text->mb.size());
        runs_of[corpus] = static_cast<long>(charset_runs(module_lcd(), text->mb).size());
        benchmark::RegisterBenchmark((std::string("memcpy/") + corpus).c_str(), bench_memcpy, text);
        for (const Conv& c : conversions) {
            const std::string key = std::string(c.name) + "/" + corpus;
            benchmark::RegisterBenchmark((key + "/module").c_str(), bench_converter, module_lcd(), &c, text, false,
                                         false);
            benchmark::RegisterBenchmark((key + "/peer").c_str(), bench_converter, peer_lcd(), &c, text, false, false);
            if (has_floor(c))
                benchmark::RegisterBenchmark((key + "/floor").c_str(), bench_converter, module_lcd(), &c, text, true,
                                             false);
            if (has_fast_path(c))
                benchmark::RegisterBenchmark((key + "/plain").c_str(), bench_converter, module_lcd(), &c, text, false,
                                             true);
            const IconvPeer* iconv_peer = nullptr;
            for (const IconvPeer& ip : iconv_peers)
                if (std::strcmp(ip.conversion, c.name) == 0) iconv_peer = &ip;
            if (iconv_peer) {
                benchmark::RegisterBenchmark((key + "/bare").c_str(), bench_iconv, iconv_peer, text);
            } else if ((is_wide(c) && std::strcmp(c.to, XlcNString) != 0) || std::strcmp(c.name, "mbstostr") == 0) {
                // Multibyte text to Latin-1: the C library's work is the
                // decoding, one mbstowcs.  Wide and UTF-8 text to Latin-1
                // need none.
                benchmark::RegisterBenchmark((key + "/bare").c_str(), bench_bare, &c, text);
                benchmark::RegisterBenchmark((key + "/bulk").c_str(), bench_bulk, &c, text);
                if (c.input == Unit::compound_text)
                    benchmark::RegisterBenchmark((key + "/bare-walk").c_str(), bench_bare_walk, text);
            }
        }
    }
    for (const Conv& c : conversions) {
        const std::string key = std::string(c.name) + "/titles";
        benchmark::RegisterBenchmark((key + "/module").c_str(), bench_titles, module_lcd(), &c, &titles, false);
        benchmark::RegisterBenchmark((key + "/peer").c_str(), bench_titles, peer_lcd(), &c, &titles, false);
        if (has_fast_path(c))
            benchmark::RegisterBenchmark((key + "/plain").c_str(), bench_titles, module_lcd(), &c, &titles, true);
    }
    for (const ForeignText& f : foreign) {
        const std::pair<const char*, const std::vector<std::string>*> sets[] = {{"foreign/", &f.whole},
                                                                                {"foreign-titles/", &f.titles}};
        for (const auto& [prefix, texts] : sets)
            for (const char* to : foreign_targets) {
                if (texts->empty()) continue;
                const std::string key = prefix + std::string(f.producer->name) + "/" + target_label(to);
                benchmark::RegisterBenchmark((key + "/module").c_str(), bench_foreign, module_lcd(), to, texts,
                                             nullptr);
                benchmark::RegisterBenchmark((key + "/peer").c_str(), bench_foreign, f.peer, to, texts, f.libc);
            }
    }
    static std::map<std::size_t, Pieces> sweep_texts;
    if (with_sweep) {
        for (std::size_t size : sweep_sizes) {
            const Pieces* pieces = &(sweep_texts[size] = sweep_pieces(real, size));
            const std::string s = std::to_string(size);
            benchmark::RegisterBenchmark(("sweep/memcpy/" + s).c_str(), bench_sweep_memcpy, pieces);
            for (const char* name : sweep_conversions) {
                const Conv* c = nullptr;
                for (const Conv& x : conversions)
                    if (std::strcmp(x.name, name) == 0) c = &x;
                benchmark::RegisterBenchmark((std::string("sweep/") + name + "/module/" + s).c_str(), bench_sweep,
                                             module_lcd(), c, pieces, false);
                benchmark::RegisterBenchmark((std::string("sweep/") + name + "/plain/" + s).c_str(), bench_sweep,
                                             module_lcd(), c, pieces, true);
                benchmark::RegisterBenchmark((std::string("sweep/") + name + "/peer/" + s).c_str(), bench_sweep,
                                             peer_lcd(), c, pieces, false);
            }
        }
    }

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    write_table(reporter, out_dir, foreign);
    std::printf("\n");
    std::ifstream table(out_dir + "/table.md");
    std::printf("%s\n", std::string(std::istreambuf_iterator<char>(table), {}).c_str());
    benchmark::Shutdown();
    return 0;
}
