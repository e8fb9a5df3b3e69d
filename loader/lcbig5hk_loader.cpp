// The loading layer.
//
// libX11 as Debian builds it has no loadable-module support: it never reads
// XI18N_OBJS.  This layer does that part, as libX11's own XlcDL.c would: for
// the locale being opened it reads XI18N_OBJS in the locale's directory,
// dlopens the XLC module named there and calls its entry point, which makes
// the locale database.  Entries that name one of libX11's built-in loaders
// (the stock locales' "common/xlibi18n _XlcGenericLoader" and the like) are
// left to libX11, so other locales behave exactly as without the layer.
#include "lcbig5hk_loader.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <dlfcn.h>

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

// Tries the XLC entries of DIR/XI18N_OBJS; the database of the first module
// that makes one, or null.
XLCd load_from(const std::string& dir, const char* lc_name) {
    const std::string table = dir + "/XI18N_OBJS";
    FILE* f = std::fopen(table.c_str(), "r");
    if (f == nullptr) return nullptr;
    XLCd lcd = nullptr;
    char line[1024];
    while (lcd == nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        char category[64], object[512], entry[256];
        if (line[0] == '#' || std::sscanf(line, "%63s %511s %255s", category, object, entry) != 3) continue;
        if (std::strcmp(category, "XLC") != 0) continue;
        // Built into libX11 already: libX11's own loaders serve this locale.
        if (dlsym(RTLD_DEFAULT, entry) != nullptr) continue;
        if (std::strstr(object, "../") != nullptr) {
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
        auto loader = reinterpret_cast<XLCdLoadProc>(dlsym(module, entry));
        if (loader == nullptr) {
            report(table + ": " + path + " has no entry point " + entry);
            continue;
        }
        lcd = loader(lc_name);
    }
    std::fclose(f);
    return lcd;
}

// libX11 calls its loaders under its own i18n lock.
XLCd module_loader(const char* lc_name) {
    if (lc_name == nullptr) return nullptr;
    char dir[PATH_MAX];
    std::string locale_dir;
    if (_XlcLocaleDirName(dir, sizeof dir, lc_name) != nullptr) {
        locale_dir = dir;
        if (XLCd lcd = load_from(locale_dir, lc_name)) return lcd;
    }
    if (_XlcLocaleLibDirName(dir, sizeof dir, lc_name) != nullptr && locale_dir != dir)
        return load_from(dir, lc_name);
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
