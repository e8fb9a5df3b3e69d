// Text of the locale on a real X server: libX11's font sets cut multibyte and
// wide text into the module's charset runs and draw each run with the font of
// its charset.  Each drawing is compared pixel for pixel with the same text
// drawn run by run with XDrawString/XDrawString16, the runs found here from
// the byte ranges of ASCII, Big5 and HKSCS, not by the module.
//
// The fonts come from Debian packages; tests/fonts/setup-fonts.sh puts them
// into a font directory in the build tree (docs/fonts.md says which is which).
#include "host.h"
#include "xvfb.h"

#include <X11/Xutil.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace t = lcbig5hk_test;

namespace {

// ---------------------------------------------------------------------------
// Runs of the text, from the byte ranges alone.

enum class Kind { ascii, big5, hkscs };

struct TextRun {
    Kind kind;
    std::string bytes;
};

bool in(unsigned v, unsigned lo, unsigned hi) { return lo <= v && v <= hi; }

// Big5 proper: leads A1-C5 and C9-F9 with trails 40-7E and A1-FE, except
// F9 D6-FE; lead C6 with trails 40-7E only.
bool big5_pair(unsigned lead, unsigned trail) {
    if (lead == 0xC6) return in(trail, 0x40, 0x7E);
    if (!in(lead, 0xA1, 0xC5) && !in(lead, 0xC9, 0xF9)) return false;
    if (lead == 0xF9 && trail >= 0xD6) return false;
    return in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE);
}

// Any other pair of lead 81-FE and trail 40-7F or A1-FE is HKSCS.
bool hkscs_pair(unsigned lead, unsigned trail) {
    return in(lead, 0x81, 0xFE) && (in(trail, 0x40, 0x7F) || in(trail, 0xA1, 0xFE));
}

// The test texts hold only characters, no stray bytes.
std::vector<TextRun> runs_by_ranges(const std::string& text) {
    std::vector<TextRun> runs;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        const unsigned trail = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        Kind kind;
        std::size_t n = 2;
        if (lead < 0x80) {
            kind = Kind::ascii;
            n = 1;
        } else if (i + 1 < text.size() && big5_pair(lead, trail)) {
            kind = Kind::big5;
        } else if (i + 1 < text.size() && hkscs_pair(lead, trail)) {
            kind = Kind::hkscs;
        } else {
            ADD_FAILURE() << "test text holds a stray byte at " << i;
            return runs;
        }
        if (runs.empty() || runs.back().kind != kind) runs.push_back({kind, ""});
        runs.back().bytes.append(text, i, n);
        i += n;
    }
    return runs;
}

std::vector<XChar2b> pairs_of(const std::string& bytes) {
    std::vector<XChar2b> chars(bytes.size() / 2);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        chars[i].byte1 = static_cast<unsigned char>(bytes[2 * i]);
        chars[i].byte2 = static_cast<unsigned char>(bytes[2 * i + 1]);
    }
    return chars;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// The X server, its fonts, and pictures.

const std::string font_dir = std::string(LCBIG5HK_BINARY_DIR) + "/fonts";
const std::string artifact_dir = std::string(LCBIG5HK_BINARY_DIR) + "/test-artifacts";

// One font per charset of the locale's font set, at a pixel size.
std::string base_font_names(int pixels) {
    const std::string size = "--" + std::to_string(pixels) + "-*-*-*-*-*-";
    const std::string ascii_font = pixels == 16 ? "-sony-fixed-medium-r-normal" : "-misc-fixed-medium-r-normal";
    return ascii_font + size + "iso8859-1," +                           //
           "-arphic-ar pl mingti2l big5-medium-r-normal" + size + "big5-0," +  //
           "-arphic-ar pl uming hk-light-r-normal" + size + "big5hkscs-0";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;  // row by row
};

// A pixmap cleared to white, with a GC drawing black on it.
class Canvas {
public:
    Canvas(Display* dpy, int width, int height) : dpy_(dpy), width_(width), height_(height) {
        const int screen = DefaultScreen(dpy);
        pixmap_ = XCreatePixmap(dpy, RootWindow(dpy, screen), width, height, DefaultDepth(dpy, screen));
        gc_ = XCreateGC(dpy, pixmap_, 0, nullptr);
        XSetForeground(dpy, gc_, WhitePixel(dpy, screen));
        XFillRectangle(dpy, pixmap_, gc_, 0, 0, width, height);
        XSetForeground(dpy, gc_, BlackPixel(dpy, screen));
        XSetBackground(dpy, gc_, WhitePixel(dpy, screen));
    }
    ~Canvas() {
        XFreeGC(dpy_, gc_);
        XFreePixmap(dpy_, pixmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    Pixmap pixmap() const { return pixmap_; }
    GC gc() const { return gc_; }

    Picture capture() const {
        Picture p{width_, height_, {}};
        XImage* image = XGetImage(dpy_, pixmap_, 0, 0, width_, height_, AllPlanes, ZPixmap);
        if (image == nullptr) {
            ADD_FAILURE() << "XGetImage failed";
            return p;
        }
        p.pixels.reserve(static_cast<std::size_t>(width_) * height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) p.pixels.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return p;
    }

private:
    Display* dpy_;
    int width_, height_;
    Pixmap pixmap_;
    GC gc_;
};

// PNG through a PPM and ImageMagick's convert; black and white are all the
// drawings hold, so any pixel that is not white is written black.
bool write_png(const Picture& p, const std::string& path, unsigned long white) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string ppm = path + ".ppm";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << p.width << " " << p.height << "\n255\n";
        for (unsigned long v : p.pixels) {
            const char c = v == white ? '\xff' : '\0';
            f.write(std::string(3, c).data(), 3);
        }
    }
    const std::string command = "/usr/bin/convert '" + ppm + "' '" + path + "'";
    const bool ok = std::system(command.c_str()) == 0;
    std::remove(ppm.c_str());
    return ok;
}

struct Difference {
    std::size_t pixels = 0;  // how many differ
    int first_x = 0, first_y = 0;
    std::string text() const {
        if (pixels == 0) return "";
        return std::to_string(pixels) + " pixels differ, the first at x=" + std::to_string(first_x) +
               " y=" + std::to_string(first_y);
    }
};

Difference difference(const Picture& got, const Picture& want) {
    Difference d;
    if (got.width != want.width || got.height != want.height) {
        d.pixels = std::max(got.pixels.size(), want.pixels.size());
        return d;
    }
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i] && d.pixels++ == 0) {
            d.first_x = static_cast<int>(i % got.width);
            d.first_y = static_cast<int>(i / got.width);
        }
    return d;
}

// The columns from x of at most width, for a picture of a failure that
// ImageMagick takes (it refuses very wide ones).
Picture crop(const Picture& p, int x, int width) {
    x = std::clamp(x, 0, p.width);
    width = std::min(width, p.width - x);
    Picture c{width, p.height, {}};
    for (int y = 0; y < p.height; ++y)
        for (int i = 0; i < width; ++i) c.pixels.push_back(p.pixels[static_cast<std::size_t>(y) * p.width + x + i]);
    return c;
}

// ---------------------------------------------------------------------------

class Drawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string setup = "sh '" LCBIG5HK_SOURCE_DIR "/tests/fonts/setup-fonts.sh' '" + font_dir + "'";
        if (std::system(setup.c_str()) != 0) {
            setup_error_ = "the fonts of the drawing tests are not installed (scripts/install-deps.sh)";
            return;
        }
        server_ = new t::Xvfb("-fp " + font_dir + ",/usr/share/fonts/X11/misc,built-ins");
        if (!server_->running() || (dpy_ = XOpenDisplay(server_->display().c_str())) == nullptr)
            setup_error_ = "no X server";
    }
    static void TearDownTestSuite() {
        if (dpy_) XCloseDisplay(dpy_);
        delete server_;
        dpy_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!setup_error_.empty()) {
            // CI installs the font packages: there a missing font is a failure.
            const char* ci = std::getenv("CI");
            if (ci != nullptr && *ci != '\0') FAIL() << setup_error_;
            GTEST_SKIP() << setup_error_;
        }
    }

    // A font set of the locale; fails the test on any missing charset.
    XFontSet font_set(int pixels) {
        char** missing = nullptr;
        int missing_count = 0;
        char* def_string = nullptr;
        XFontSet fs = XCreateFontSet(dpy_, base_font_names(pixels).c_str(), &missing, &missing_count, &def_string);
        std::string names;
        for (int i = 0; i < missing_count; ++i) names += std::string(" ") + missing[i];
        if (missing) XFreeStringList(missing);
        EXPECT_EQ(missing_count, 0) << "charsets without a font:" << names;
        EXPECT_NE(fs, nullptr);
        return fs;
    }

    // The font of the set that serves a kind of run, known by the charset at
    // the end of its name.
    static XFontStruct* font_for(XFontSet fs, Kind kind) {
        const char* suffix = kind == Kind::ascii ? "-iso8859-1" : kind == Kind::big5 ? "-big5-0" : "-big5hkscs-0";
        XFontStruct** fonts;
        char** names;
        const int n = XFontsOfFontSet(fs, &fonts, &names);
        for (int i = 0; i < n; ++i) {
            const std::string name = names[i];
            const std::string s = suffix;
            if (name.size() > s.size() && strcasecmp(name.c_str() + name.size() - s.size(), suffix) == 0)
                return fonts[i];
        }
        ADD_FAILURE() << "no font for *" << suffix << " in the font set";
        return nullptr;
    }

    // The advance of the runs in the set's fonts; with a canvas, also draws
    // them there one by one, from x on the baseline y.
    static int runs_width(XFontSet fs, const std::vector<TextRun>& runs, const Canvas* canvas = nullptr, int x = 0,
                          int y = 0) {
        int width = 0;
        for (const TextRun& run : runs) {
            XFontStruct* font = font_for(fs, run.kind);
            if (font == nullptr) return 0;
            if (canvas) XSetFont(dpy_, canvas->gc(), font->fid);
            if (run.kind == Kind::ascii) {
                const int n = static_cast<int>(run.bytes.size());
                if (canvas) XDrawString(dpy_, canvas->pixmap(), canvas->gc(), x + width, y, run.bytes.data(), n);
                width += XTextWidth(font, run.bytes.data(), n);
            } else {
                const std::vector<XChar2b> chars = pairs_of(run.bytes);
                const int n = static_cast<int>(chars.size());
                if (canvas) XDrawString16(dpy_, canvas->pixmap(), canvas->gc(), x + width, y, chars.data(), n);
                width += XTextWidth16(font, chars.data(), n);
            }
        }
        return width;
    }

    // Fails for each double-byte character that its font has no glyph for:
    // the comparison would then hold between blanks.
    static void expect_glyphs(XFontSet fs, const std::vector<TextRun>& runs) {
        std::size_t lacking = 0;
        std::string first;
        for (const TextRun& run : runs) {
            if (run.kind == Kind::ascii) continue;
            XFontStruct* font = font_for(fs, run.kind);
            if (font == nullptr) return;
            for (const XChar2b& c : pairs_of(run.bytes)) {
                const bool in_font = c.byte1 >= font->min_byte1 && c.byte1 <= font->max_byte1 &&
                                     c.byte2 >= font->min_char_or_byte2 && c.byte2 <= font->max_char_or_byte2;
                bool exists = in_font;
                if (in_font && font->per_char) {
                    // a glyph the font lacks has all-zero metrics
                    const int cols = static_cast<int>(font->max_char_or_byte2 - font->min_char_or_byte2) + 1;
                    const XCharStruct& cs = font->per_char[(c.byte1 - font->min_byte1) * cols +
                                                           (c.byte2 - font->min_char_or_byte2)];
                    exists = cs.width != 0 || cs.ascent + cs.descent != 0;
                }
                if (!exists && lacking++ < 5) first += " " + t::to_hex(&c, 2) + ";";
            }
        }
        EXPECT_EQ(lacking, 0u) << "characters without a glyph, the first:" << first;
    }

    // Draws the lines one under the other three times: with XmbDrawString,
    // with XwcDrawString, and run by run.  The three pictures must agree
    // pixel for pixel, and each line's escapement must be the advance of its
    // runs.  Returns the picture of XmbDrawString; on a difference the
    // pictures are left in the artifact directory under the given name.
    Picture check_lines(XFontSet fs, const std::vector<std::string>& lines, const std::string& name) {
        const XFontSetExtents* extents = XExtentsOfFontSet(fs);
        const int line_height = extents->max_logical_extent.height;
        const int ascent = -extents->max_logical_extent.y;
        const int margin = 4;

        std::vector<std::vector<TextRun>> runs;
        std::vector<int> widths;
        int width = 0;
        for (const std::string& line : lines) {
            runs.push_back(runs_by_ranges(line));
            expect_glyphs(fs, runs.back());
            widths.push_back(runs_width(fs, runs.back()));
            width = std::max(width, widths.back());
        }
        width += 2 * margin;
        const int height = static_cast<int>(lines.size()) * line_height + 2 * margin;
        // Coordinates of the protocol are 16-bit.
        if (width > 32767) {
            ADD_FAILURE() << "test line too wide to draw: " << width;
            return {};
        }

        Canvas by_mb(dpy_, width, height), by_wc(dpy_, width, height), by_runs(dpy_, width, height);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const std::wstring wide = t::to_wide(line);
            const int y = margin + static_cast<int>(i) * line_height + ascent;
            const int length = static_cast<int>(line.size());
            const int wide_length = static_cast<int>(wide.size());
            XmbDrawString(dpy_, by_mb.pixmap(), fs, by_mb.gc(), margin, y, line.data(), length);
            XwcDrawString(dpy_, by_wc.pixmap(), fs, by_wc.gc(), margin, y, wide.data(), wide_length);
            runs_width(fs, runs[i], &by_runs, margin, y);
            EXPECT_EQ(XmbTextEscapement(fs, line.data(), length), widths[i]) << name << " line " << i;
            EXPECT_EQ(XwcTextEscapement(fs, wide.data(), wide_length), widths[i]) << name << " line " << i;
        }
        const Picture mb = by_mb.capture(), wc = by_wc.capture(), want = by_runs.capture();
        const Difference mb_diff = difference(mb, want), wc_diff = difference(wc, want);
        EXPECT_EQ(mb_diff.text(), "") << name << ": XmbDrawString against the runs";
        EXPECT_EQ(wc_diff.text(), "") << name << ": XwcDrawString against the runs";
        if (mb_diff.pixels != 0 || wc_diff.pixels != 0) {
            // 2000 columns from a little before the first difference
            const int x = std::min(mb_diff.pixels ? mb_diff.first_x : width, wc_diff.pixels ? wc_diff.first_x : width);
            const unsigned long white = WhitePixel(dpy_, DefaultScreen(dpy_));
            write_png(crop(mb, x - 100, 2000), artifact_dir + "/" + name + "-mb.png", white);
            write_png(crop(wc, x - 100, 2000), artifact_dir + "/" + name + "-wc.png", white);
            write_png(crop(want, x - 100, 2000), artifact_dir + "/" + name + "-runs.png", white);
        }
        return mb;
    }

    static std::string setup_error_;
    static t::Xvfb* server_;
    static Display* dpy_;
};

std::string Drawing::setup_error_;
t::Xvfb* Drawing::server_ = nullptr;
Display* Drawing::dpy_ = nullptr;

}  // namespace

// A wide character the locale cannot write (€) is left out of a measure,
// as one without a code set is; the text around it is measured whole.
TEST_F(Drawing, WideTextMeasuresPastCharactersTheLocaleCannotWrite) {
    XFontSet fs = font_set(16);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(XwcTextEscapement(fs, L"A\x20AC" L"B", 3), XwcTextEscapement(fs, L"AB", 2));
    EXPECT_EQ(XwcTextEscapement(fs, L"\x20AC" L"A\x4E00", 3), XwcTextEscapement(fs, L"A\x4E00", 2));
    EXPECT_GT(XwcTextEscapement(fs, L"A\x4E00", 2), XwcTextEscapement(fs, L"A", 1));
    XFreeFontSet(dpy_, fs);
}

TEST_F(Drawing, FontSetHasAFontForEachCharsetOfTheLocale) {
    XFontSet fs = font_set(16);
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(XLocaleOfFontSet(fs), "zh_HK.BIG5-HKSCS");
    XFontStruct** fonts;
    char** names;
    ASSERT_EQ(XFontsOfFontSet(fs, &fonts, &names), 3);
    EXPECT_NE(font_for(fs, Kind::ascii), nullptr);
    EXPECT_NE(font_for(fs, Kind::big5), nullptr);
    EXPECT_NE(font_for(fs, Kind::hkscs), nullptr);
    XFreeFontSet(dpy_, fs);
}

// The sample text, line by line: Big5, HKSCS and ASCII.  Its picture is kept
// as an artifact of the run.
TEST_F(Drawing, SampleTextDrawsAsItsRuns) {
    const std::vector<std::string> lines = lines_of(read_file(LCBIG5HK_SOURCE_DIR "/samples/hongkong.big5hk"));
    ASSERT_GE(lines.size(), 3u);
    XFontSet fs = font_set(16);
    ASSERT_NE(fs, nullptr);
    const Picture picture = check_lines(fs, lines, "sample");
    EXPECT_TRUE(write_png(picture, artifact_dir + "/sample-line.png", WhitePixel(dpy_, DefaultScreen(dpy_))));
    XFreeFontSet(dpy_, fs);
}

// libX11 converts the text of one drawing call in pieces of at most 8192
// bytes of charset text, 4096 double-byte characters.  A longer run must go
// on in the next piece, where a converter that failed for want of room would
// leave the rest of the line undrawn.  The glyphs are small so that the whole
// line fits within the 16-bit coordinates of the protocol.
TEST_F(Drawing, LinesLongerThanOnePieceDrawWhole) {
    // The sample's characters, which the fonts are known to have.
    std::string big5_chars, hkscs_chars;
    for (const TextRun& run : runs_by_ranges(read_file(LCBIG5HK_SOURCE_DIR "/samples/hongkong.big5hk"))) {
        if (run.kind == Kind::big5) big5_chars += run.bytes;
        if (run.kind == Kind::hkscs) hkscs_chars += run.bytes;
    }
    ASSERT_FALSE(big5_chars.empty());
    ASSERT_FALSE(hkscs_chars.empty());
    // count characters taken in turn from the given ones
    auto repeat = [](const std::string& chars, std::size_t count) {
        std::string s;
        for (std::size_t i = 0; s.size() < 2 * count; i = (i + 2) % chars.size()) s.append(chars, i, 2);
        return s;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"long-big5", repeat(big5_chars, 4500)},
        {"long-hkscs", repeat(hkscs_chars, 4500)},
        // the first piece ends exactly where the Big5 run does
        {"long-mixed", "A" + repeat(big5_chars, 4096) + repeat(hkscs_chars, 300) + "end"},
    };
    XFontSet fs = font_set(6);
    ASSERT_NE(fs, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.text.size(), 8192u);
        check_lines(fs, {c.text}, c.name);
    }
    XFreeFontSet(dpy_, fs);
}
