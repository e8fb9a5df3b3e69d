// The loading layer.
//
// libX11 as Debian builds it has no loadable-module support: it never reads
// XI18N_OBJS.  This layer does that part, as libX11's own XlcDL.c would: for
// the locale being opened it reads XI18N_OBJS in the locale's directory,
// dlopens the XLC module named there and calls its entry point, which makes
// the locale database.  An entry that names one of libX11's built-in loaders
// (the stock locales' "common/xlibi18n _XlcGenericLoader" and the like)
// leaves the locale to libX11, so other locales behave exactly as without
// the layer.  The layer also gives windows EWMH titles (net_wm_name.cpp).
#include "lcbig5hk_loader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net_wm_name.h"

extern "C" {
#include <X11/Xlib.h>
// libX11 exports these, but declares them only in its private headers.
typedef struct _XLCd* XLCd;
typedef XLCd (*XLCdLoadProc)(const char*);
Bool _XlcAddLoader(XLCdLoadProc proc, int position);
void _XlcInitLoader(void);
char* _XlcLocaleDirName(char* dir_name, size_t dir_len, const char* lc_name);
char* _XlcLocaleLibDirName(char* dir_name, size_t dir_len, const char* lc_name);
}

namespace {

constexpr int xlc_head = 0;  // XlcHead of libX11's Xlcint.h

std::mutex report_lock;

// One line on stderr per distinct problem, however often libX11 asks again.
void report(const std::string& line) {
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(report_lock);
    if (reported.insert(line).second) std::fprintf(stderr, "lcbig5hk-loader: %s\n", line.c_str());
}

// libX11's rule for a module path: "name" lies in the locale's directory,
// "dir/name" beside it; either way with the suffix .so.2.
std::string module_path(const std::string& locale_dir, const std::string& object) {
    if (object.find('/') == std::string::npos) return locale_dir + "/" + object + ".so.2";
    return locale_dir.substr(0, locale_dir.rfind('/')) + "/" + object + ".so.2";
}

// The text of TABLE, or false.  Only a regular file is read: open would
// wait for a writer on a FIFO, and a device such as /dev/zero never ends.
// O_NONBLOCK keeps the open itself from waiting; it changes nothing for a
// regular file.  A locale's table is a few lines, so more than
// max_table_bytes (read, not as fstat says: the file may grow meanwhile) is
// not one.
constexpr std::size_t max_table_bytes = 64 * 1024;

bool read_table(const std::string& table, std::string& text) {
    const int fd = open(table.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // no table: libX11's own loaders serve the locale
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) report(table + ": not a regular file, ignored");
    char chunk[4096];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > max_table_bytes) {
            report(table + ": larger than " + std::to_string(max_table_bytes) + " bytes, ignored");
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// The blank-separated fields of LINE up to a comment, a field that starts
// with '#' (libX11's rule: "XLC common/x _XlcLoader # XLC_open" has three).
std::vector<std::string> fields(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\v\f";
    std::vector<std::string> out;
    for (std::size_t at = line.find_first_not_of(blanks); at != std::string_view::npos && line[at] != '#';
         at = line.find_first_not_of(blanks, at)) {
        const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
        out.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// Tries the XLC entries of DIR/XI18N_OBJS in order, as libX11 does: the
// database of the first module that makes one, or null (and
// left_to_libx11 set if the search ended at a built-in loader's entry).  The table is read
// whole, so every line is taken whole (a comment stays a comment however
// long it is).  An entry that names one of libX11's built-in loaders ends
// the search: libX11 stops at the first entry that works, and that one
// does, so what follows it is never loaded.
XLCd load_from(const std::string& dir, const char* lc_name, bool& left_to_libx11) {
    const std::string table = dir + "/XI18N_OBJS";
    std::string text;
    if (!read_table(table, text)) return nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t eol = std::min(rest.find('\n'), rest.size());
        const std::vector<std::string> f = fields(rest.substr(0, eol));
        rest.remove_prefix(std::min(eol + 1, rest.size()));
        // libX11's rule: category, object, entry point (and two more for XIM).
        if ((f.size() != 3 && f.size() != 5) || f[0] != "XLC") continue;
        const std::string& object = f[1];
        const std::string& entry = f[2];
        // Built into libX11 already: libX11's own loaders serve this locale.
        if (dlsym(RTLD_DEFAULT, entry.c_str()) != nullptr) {
            left_to_libx11 = true;
            return nullptr;
        }
        if (object.find("../") != std::string::npos) {
            report(table + ": module path '" + object + "' contains ../, refused");
            continue;
        }
        const std::string path = module_path(dir, object);
        // Never closed: libX11 keeps the module's converters in its databases
        // for the life of the process.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            report(table + ": cannot load " + path + ": " + dlerror());
            continue;
        }
        auto loader = reinterpret_cast<XLCdLoadProc>(dlsym(module, entry.c_str()));
        if (loader == nullptr) {
            report(table + ": " + path + " has no entry point " + entry);
            continue;
        }
        if (XLCd lcd = loader(lc_name)) {
            note_module_database(lcd);
            return lcd;
        }
    }
    return nullptr;
}

// libX11 calls its loaders under its own i18n lock.  Its module loader
// takes the entries of the locale directory's table, then those of the
// locale library directory's, as one list.
XLCd module_loader(const char* lc_name) {
    if (lc_name == nullptr) return nullptr;
    char dir[PATH_MAX];
    std::string locale_dir;
    bool left_to_libx11 = false;
    if (_XlcLocaleDirName(dir, sizeof dir, lc_name) != nullptr) {
        locale_dir = dir;
        if (XLCd lcd = load_from(locale_dir, lc_name, left_to_libx11)) return lcd;
    }
    if (!left_to_libx11 && _XlcLocaleLibDirName(dir, sizeof dir, lc_name) != nullptr && locale_dir != dir)
        return load_from(dir, lc_name, left_to_libx11);
    return nullptr;
}

}  // namespace

void lcbig5hk_loader_install(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        // libX11 fills its list of loaders on first use only if the list is
        // empty, so fill it first; ours then goes ahead of them.
        _XlcInitLoader();
        _XlcAddLoader(module_loader, xlc_head);
    });
}

__attribute__((constructor)) static void install_on_load() { lcbig5hk_loader_install(); }
