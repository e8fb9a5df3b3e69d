// Compound Text that libX11 writes in other locales, read in zh_HK.BIG5HK
// with the module: every text of a table, written by libX11 in each of the
// producers' locales with XmbTextListToTextProperty and
// Xutf8TextListToTextProperty (tests/foreign/ct_produce, a child process
// without the module), is read back here with XmbTextPropertyToTextList,
// XwcTextPropertyToTextList and Xutf8TextPropertyToTextList.  What each
// read must give comes from glibc's iconv alone: the Big5-HKSCS bytes of
// the text (what Big5-HKSCS lacks dropped and counted), their wide
// characters, and the text itself in UTF-8.  Also libX11's own standard
// Compound Text written in this locale, and xprop, a client the project did
// not write, printing titles set in other locales.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "other_locales.h"
#include "host.h"  // gtest before the X headers
#include "xsuite.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace t = lcbig5hk_test;

namespace {

struct Text {
    const char* name;
    const char* utf8;
};

// Each script through charsets of its own in the producers' Compound Text
// (JIS X 0208 and 0201, KS C 5601, GB 2312, Big5, Big5-HKSCS, GBK, KOI8-R,
// ISO 8859-1/5/7, UTF-8 segments), and what Big5-HKSCS lacks (hangul,
// accented Greek, most of Latin-1, half-width kana) to be dropped.
const Text texts[] = {
    {"traditional", "香港人講嘢，佢哋喺度食緊飯。"},  // 嘢 哋 喺: HKSCS
    {"japanese", "日本語のテキスト、カタカナとひらがな ｶﾀｶﾅ"},
    {"korean", "한국어 텍스트"},
    {"simplified", "简体中文：我们学习汉语"},
    {"greek", "Ελληνικά κείμενα"},
    {"russian", "Русский текст"},
    {"latin1", "Café déjà vu, naïve façade, Ñandú, Größe"},
    {"ascii", "Hello, World! 0123 ~\\{|}"},
    {"tab_newline", "第一行\t香港\n第二行"},
    {"mixed", "HK$100 香港 café Ελλάδα 東京 한국"},
};

struct Producer {
    const char* locale;   // LC_ALL of the producer
    const char* codeset;  // its nl_langinfo(CODESET), an iconv name
};

// zh_HK.BIG5-HKSCS, without the module, is libX11's own zh_HK.big5hkscs.
const Producer producers[] = {
    {"C.UTF-8", "UTF-8"},           {"zh_TW.BIG5", "BIG5"},
    {"zh_CN.GB2312", "GB2312"},     {"zh_CN.GBK", "GBK"},
    {"ja_JP.EUC-JP", "EUC-JP"},     {"ko_KR.EUC-KR", "EUC-KR"},
    {"el_GR.ISO-8859-7", "ISO-8859-7"}, {"ru_RU.KOI8-R", "KOI8-R"},
    {"en_US.ISO-8859-1", "ISO-8859-1"}, {"zh_HK.UTF-8", "UTF-8"},
    {"zh_HK.BIG5-HKSCS", "BIG5-HKSCS"},
};

// For gtest's names of the test cases.
void PrintTo(const Producer& p, std::ostream* os) { *os << p.locale; }

enum class Api { mb, utf8 };
const char* api_name(Api api) { return api == Api::mb ? "Xmb" : "Xutf8"; }

std::vector<char32_t> code_points(const std::string& utf8) {
    const std::string utf32 = t::iconv_dropping(utf8, "UTF-8", "UTF-32LE");
    std::vector<char32_t> out(utf32.size() / 4);
    std::memcpy(out.data(), utf32.data(), out.size() * 4);
    return out;
}

// What libX11 put into a producer's Compound Text, in UTF-8, and how many
// characters it reported as not converted.  `unreadable` says why nobody
// can read the text back from what libX11 wrote, where that is so.
struct Written {
    std::string utf8;
    int libx11_dropped = 0;
    const char* unreadable = nullptr;
};

Written written_text(const Producer& p, Api api, const std::string& text) {
    if (api == Api::mb)
        return {t::iconv_dropping(t::text_for_locale_charset(text, p.codeset), p.codeset, "UTF-8")};
    const std::string locale = p.locale;
    if (locale == "zh_TW.BIG5") {
        for (char32_t c : code_points(text)) {
            if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x0400 && c <= 0x04FF))
                return {text, 0,
                        "libX11's Big5 table puts kana and Cyrillic at other places of the rows C6 to C8 than "
                        "glibc's BIG5 (の: libX11 C6 D2, glibc C7 55; glibc reads C6 D2 as U+F6E2)"};
        }
    }
    if (locale == "el_GR.ISO-8859-7" || locale == "ru_RU.KOI8-R") {
        // The GL half of these locales is ISO8859-7:GL or KOI8-R:GL, for
        // which libX11's UTF-8 path finds no charset to write: it leaves
        // every ASCII character out (TAB and space too) and counts it as
        // not converted.
        Written w;
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) w.utf8.push_back(c);
            else ++w.libx11_dropped;
        }
        return w;
    }
    return {text};
}

std::string points_text(const std::wstring& wide) {
    std::string out;
    char buf[16];
    for (wchar_t c : wide) {
        std::snprintf(buf, sizeof buf, out.empty() ? "U+%04X" : " U+%04X", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// The result of one of libX11's text property readers, its strings joined.
struct Read {
    int ret;
    int count;
    std::string bytes;  // multibyte or UTF-8
    std::wstring wide;
};

class ForeignCt : public t::XServerSuite {
protected:

    static XTextProperty ct_property(const std::string& ct) {
        XTextProperty p{};
        p.value = reinterpret_cast<unsigned char*>(const_cast<char*>(ct.data()));
        p.encoding = XInternAtom(dpy_, "COMPOUND_TEXT", False);
        p.format = 8;
        p.nitems = ct.size();
        return p;
    }
    static Read read_mb(const std::string& ct) { return read_bytes(ct, XmbTextPropertyToTextList); }
    static Read read_utf8(const std::string& ct) { return read_bytes(ct, Xutf8TextPropertyToTextList); }
    static Read read_wide(const std::string& ct) {
        XTextProperty p = ct_property(ct);
        wchar_t** list = nullptr;
        Read r{};
        r.ret = XwcTextPropertyToTextList(dpy_, &p, &list, &r.count);
        for (int i = 0; list && i < r.count; ++i) r.wide += list[i];
        if (list) XwcFreeStringList(list);
        return r;
    }

    // The environment of a producer: libX11's own locales, the producers'
    // glibc locales, no loading layer.
    static std::vector<std::string> producer_environment(const char* locale) {
        std::vector<std::string> env = {std::string("LC_ALL=") + locale, "LOCPATH=" LCBIG5HK_FOREIGN_LOCPATH,
                                        "XLOCALEDIR=/usr/share/X11/locale", "DISPLAY=" + server_->display(),
                                        "PATH=/usr/bin:/bin"};
        // In the sanitizer build the producer, a libX11 client of other
        // locales and no part of the module, keeps the test's settings but
        // is not checked for libX11's leaks there.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        return env;
    }


private:
    using BytesReader = int (*)(Display*, const XTextProperty*, char***, int*);
    static Read read_bytes(const std::string& ct, BytesReader reader) {
        XTextProperty p = ct_property(ct);
        char** list = nullptr;
        Read r{};
        r.ret = reader(dpy_, &p, &list, &r.count);
        for (int i = 0; list && i < r.count; ++i) r.bytes += list[i];
        if (list) XFreeStringList(list);
        return r;
    }
};


// Checks the three readers on Compound Text that holds `text_utf8`:
// Big5-HKSCS bytes with what Big5-HKSCS lacks dropped and counted, one for
// each character (as libX11's text-list calls report them), their wide
// characters, and every character in UTF-8.
void expect_reads(const Read& mb, const Read& wide, const Read& utf8, const std::string& text_utf8,
                  const std::string& where) {
    long dropped = 0;
    const std::string want_mb = t::iconv_dropping(text_utf8, "UTF-8", "BIG5-HKSCS", &dropped);
    EXPECT_EQ(t::to_hex(mb.bytes), t::to_hex(want_mb)) << "XmbTextPropertyToTextList, " << where;
    EXPECT_EQ(mb.ret, dropped) << "XmbTextPropertyToTextList: characters dropped, " << where;
    EXPECT_EQ(points_text(wide.wide), points_text(t::to_wide(want_mb))) << "XwcTextPropertyToTextList, " << where;
    EXPECT_EQ(wide.ret, dropped) << "XwcTextPropertyToTextList: characters dropped, " << where;
    EXPECT_EQ(t::to_hex(utf8.bytes), t::to_hex(text_utf8)) << "Xutf8TextPropertyToTextList, " << where;
    EXPECT_EQ(utf8.ret, 0) << "Xutf8TextPropertyToTextList: characters dropped, " << where;
}

// One producer's Compound Text of one text through one API.
struct Produced {
    int ret = 0;
    std::string ct;
};

class ProducerCt : public ForeignCt, public ::testing::WithParamInterface<Producer> {
protected:
    // Runs the producer once for every text and both APIs: [text][api].
    static std::vector<std::vector<Produced>> produce(const Producer& p) {
        t::ChildProcess child(t::exec_program({LCBIG5HK_CT_PRODUCE}, producer_environment(p.locale)));
        std::string input;
        for (const Text& text : texts) input += t::hex_pairs(text.utf8) + "\n";
        EXPECT_TRUE(child.write_input(input)) << "the producer did not take its input";
        child.close_input();
        const auto output = child.read_all(30000);
        const auto status = child.wait(5000);
        EXPECT_TRUE(output && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "the producer in " << p.locale << " failed (status " << (status ? *status : -1) << ")";
        std::istringstream lines(output.value_or(""));
        std::string word, codeset;
        lines >> word >> codeset;
        EXPECT_EQ(word + " " + codeset, std::string("ready ") + p.codeset) << "the producer's locale";
        std::vector<std::vector<Produced>> all;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string api, hex;
            Produced one;
            if (!(fields >> api >> one.ret)) continue;
            fields >> hex;
            one.ct = t::from_hex_pairs(hex);
            if (api == "mb") all.emplace_back();
            if (!all.empty()) all.back().push_back(one);
        }
        return all;
    }
};

TEST_P(ProducerCt, EveryTextReadsAsWritten) {
    const Producer& p = GetParam();
    const auto produced = produce(p);
    ASSERT_EQ(produced.size(), std::size(texts)) << "the producer's output";
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        ASSERT_EQ(produced[i].size(), 2u) << "the producer's output for " << texts[i].name;
        for (Api api : {Api::mb, Api::utf8}) {
            const Produced& made = produced[i][api == Api::mb ? 0 : 1];
            const Written w = written_text(p, api, texts[i].utf8);
            const std::string where = std::string("written in ") + p.locale + " by " + api_name(api) +
                                      "TextListToTextProperty, text " + texts[i].name + " \"" + texts[i].utf8 +
                                      "\", Compound Text [" + t::to_hex(made.ct) + "]";
            if (w.unreadable) {
                std::cout << "[ not read ] " << where << ": " << w.unreadable << "\n";
                continue;
            }
            if (made.ret != w.libx11_dropped) {
                ADD_FAILURE() << "libX11 did not write what this test expects of it (" << made.ret
                              << " characters not converted, expected " << w.libx11_dropped << "), " << where;
                continue;
            }
            expect_reads(read_mb(made.ct), read_wide(made.ct), read_utf8(made.ct), w.utf8, where);
        }
    }
}

std::string producer_test_name(const ::testing::TestParamInfo<Producer>& info) {
    std::string name = info.param.locale;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Locales, ProducerCt, ::testing::ValuesIn(producers), producer_test_name);

// In this locale itself, Xutf8TextListToTextProperty writes the module's
// form, as the Xmb and Xwc calls do, and it reads back.
TEST_F(ForeignCt, Utf8CtWrittenInThisLocaleIsTheModulesForm) {
    const std::string text = "香港人講嘢，佢哋喺度 Hong Kong";
    char* list[] = {const_cast<char*>(text.c_str())};
    XTextProperty p{};
    ASSERT_EQ(Xutf8TextListToTextProperty(dpy_, list, 1, XCompoundTextStyle, &p), 0);
    const std::string ct(reinterpret_cast<const char*>(p.value), p.nitems);
    XFree(p.value);
    const std::string where = "Compound Text [" + t::to_hex(ct) + "]";
    ASSERT_NE(ct.find(t::ct_big5), std::string::npos) << "not the module's form: " << where;
    expect_reads(read_mb(ct), read_wide(ct), read_utf8(ct), text, where);
}

// The module's own form, read as UTF-8: the characters, never the text of
// its designations.
TEST_F(ForeignCt, ModuleFormReadsAsUtf8) {
    const std::string text = "香港人講嘢，佢哋喺度 Hong Kong";
    std::string mb = t::iconv_dropping(text, "UTF-8", "BIG5-HKSCS");
    char* list[] = {mb.data()};
    XTextProperty p{};
    ASSERT_EQ(XmbTextListToTextProperty(dpy_, list, 1, XCompoundTextStyle, &p), 0);
    const std::string ct(reinterpret_cast<const char*>(p.value), p.nitems);
    XFree(p.value);
    const std::string where = "Compound Text [" + t::to_hex(ct) + "]";
    ASSERT_NE(ct.find(t::ct_hkscs), std::string::npos) << "not the module's form: " << where;
    const Read utf8 = read_utf8(ct);
    EXPECT_EQ(t::to_hex(utf8.bytes), t::to_hex(text)) << where;
    EXPECT_EQ(utf8.bytes.find("KAV-"), std::string::npos) << "designation as text: " << utf8.bytes;
    EXPECT_EQ(utf8.bytes.find('\x1b'), std::string::npos) << "escape byte in the text: " << utf8.bytes;
    EXPECT_EQ(utf8.ret, 0);
}

bool program_in_path(const std::string& name) {
    std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// xprop in the locale (through lcbig5hk-run) prints window titles that
// clients in other locales set, in Big5-HKSCS: one from a UTF-8 client
// (JIS X 0208 and a UTF-8 segment for 嘢) and one from libX11's own
// zh_HK.big5hkscs (an extended segment big5hkscs-0).
TEST_F(ForeignCt, XpropPrintsTitlesOfOtherLocalesInBig5Hkscs) {
    if (!program_in_path("xprop")) GTEST_SKIP() << "xprop is not installed (package x11-utils)";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "xprop cannot preload a loading layer built with the sanitizers; the plain build runs this";
#endif
    const std::string title = "香港人講嘢 Hong Kong";
    const std::string want = "WM_NAME(COMPOUND_TEXT) = \"" + t::iconv_dropping(title, "UTF-8", "BIG5-HKSCS") + "\"\n";
    for (const char* locale : {"C.UTF-8", "zh_HK.BIG5-HKSCS"}) {
        SCOPED_TRACE(std::string("title set in ") + locale);
        t::ChildProcess client(
            t::exec_program({LCBIG5HK_CT_PRODUCE, "--title", "mb", t::hex_pairs(title)}, producer_environment(locale)));
        const auto line = client.read_line(20000);
        ASSERT_TRUE(line && line->rfind("window ", 0) == 0) << "the client did not show its window";
        t::ChildProcess xprop(t::exec_program({LCBIG5HK_BINARY_DIR "/bin/lcbig5hk-run", "xprop", "-id", line->substr(7), "WM_NAME"},
                                              {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                               "DISPLAY=" + server_->display()}));
        xprop.close_input();
        const auto printed = xprop.read_all(20000);
        const auto status = xprop.wait(5000);
        ASSERT_TRUE(printed && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "xprop failed";
        EXPECT_EQ(t::to_hex(*printed), t::to_hex(want)) << "xprop printed: " << *printed;
    }
}

}  // namespace
