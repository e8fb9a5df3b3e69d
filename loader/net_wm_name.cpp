// Titles the whole desktop can read: _NET_WM_NAME and _NET_WM_ICON_NAME in
// UTF-8 beside a program's WM_NAME and WM_ICON_NAME.
//
// In this locale a window title is Compound Text in the module's own form,
// which only hosts that run the module read back: window managers, task
// bars and pagers in every other locale show its escape sequences.  They
// read the EWMH titles (UTF8_STRING) first, so the layer follows the
// program's title changes and writes the same text there, converted by the
// locale's own converters (the module's Compound Text decoder, libX11's
// STRING one), and deletes it when the program deletes the title.
//
// How the layer sees the calls.  Every libX11 call that sets a title ends in
// XChangeProperty: XStoreName and XSetIconName call it, XSetWMName and
// XSetWMIconName through XSetTextProperty, XSetWMProperties through those,
// XmbSetWMProperties and Xutf8SetWMProperties through XSetWMProperties
// (libX11 has no wide-character variant), and Xt's shells call
// XSetWMProperties, XSetWMName and XSetWMIconName.  libX11 calls its own
// XChangeProperty through its procedure linkage table, so the first
// definition in the process's global symbol scope gets those calls too.  The
// layer defines XChangeProperty and XDeleteProperty and hands every call on
// to the next definition, libX11's.  That takes the layer ahead of libX11 in
// the global scope: preloaded (LD_PRELOAD, which is how lcbig5hk-run brings
// it to every program) or linked before libX11 (the project's tests).  The
// module could not do it: it is dlopened from XI18N_OBJS with RTLD_LOCAL,
// after libX11, and nothing outside it binds to its symbols.  A layer that
// stands behind libX11 in the scope sees no calls, and titles are then
// simply not followed.
//
// Never in the way:
// - Titles are followed only while the process's X locale (the database
//   that libX11's text calls use) is one the module made.  In a process
//   where it made none the cost is one atomic load a call.
// - Only WM_NAME and WM_ICON_NAME replaced by STRING or COMPOUND_TEXT of
//   format 8 are converted.  Any other change of them (text appended, another
//   type or format, text the converter refuses) deletes the UTF-8 title, so
//   that it never shows an old one; readers then fall back to WM_NAME.
// - A window whose program sets or deletes _NET_WM_NAME or _NET_WM_ICON_NAME
//   itself is left alone from then on.
// - A title change costs one conversion (the converter object, and for a
//   title over 256 bytes its output room) and one request, ChangeProperty or
//   DeleteProperty, with no reply to wait for.  The four atoms are interned
//   once a display, in one round trip, when first needed.
// - LCBIG5HK_NET_WM_NAME=0 turns it all off.
#include "net_wm_name.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <dlfcn.h>

extern "C" {
#include <X11/Xlibint.h>
#include <X11/Xatom.h>
#include "XlcPublic.h"
}
#undef min
#undef max

namespace {

using ChangeProperty = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
using DeleteProperty = int (*)(Display*, Window, Atom);

// libX11's definitions.  The layer's own are reached only when the layer
// stands ahead of libX11, which it links, so RTLD_NEXT finds libX11's.
ChangeProperty libx11_change_property() {
    static const auto f = reinterpret_cast<ChangeProperty>(dlsym(RTLD_NEXT, "XChangeProperty"));
    return f;
}
DeleteProperty libx11_delete_property() {
    static const auto f = reinterpret_cast<DeleteProperty>(dlsym(RTLD_NEXT, "XDeleteProperty"));
    return f;
}

bool enabled() {
    static const bool on = [] {
        const char* v = std::getenv("LCBIG5HK_NET_WM_NAME");
        return v == nullptr || std::strcmp(v, "0") != 0;
    }();
    return on;
}

// What the layer keeps, all under state_lock and all bounded: the databases
// the module made, the atoms of the displays it wrote to (an entry goes
// when its display closes, as a new display may come at the same address),
// and the windows whose programs name themselves (the oldest forgotten
// first).  The lock is taken last and held over no call into libX11.
std::mutex state_lock;
std::atomic<bool> module_made_a_database{false};

// libX11 (1.8) never frees a database, so the address stays the module's.
constexpr int max_module_databases = 8;
XLCd module_databases[max_module_databases];
int module_database_count;

struct DisplayAtoms {
    Display* display;
    Atom compound_text, utf8_string, net_wm_name, net_wm_icon_name;
};
constexpr int max_displays = 8;
DisplayAtoms displays[max_displays];

struct NamedWindow {
    Display* display;
    Window window;
};
constexpr int max_self_named = 256;
NamedWindow self_named[max_self_named];
int self_named_next;

DisplayAtoms* find_display(Display* display) {
    for (DisplayAtoms& d : displays)
        if (d.display == display) return &d;
    return nullptr;
}

// The process's X locale database if the module made it, else null.  Before
// the lock: libX11 may call the loaders, and so note_module_database.
XLCd current_module_database() {
    XLCd lcd = _XlcCurrentLC();
    std::lock_guard<std::mutex> guard(state_lock);
    for (int i = 0; i < module_database_count; ++i)
        if (module_databases[i] == lcd) return lcd;
    return nullptr;
}

bool known_atoms(Display* display, DisplayAtoms& atoms) {
    std::lock_guard<std::mutex> guard(state_lock);
    const DisplayAtoms* d = find_display(display);
    if (d != nullptr) atoms = *d;
    return d != nullptr;
}

// libX11 calls this from XCloseDisplay.
int forget_display(Display* display, XExtCodes*) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (DisplayAtoms* d = find_display(display)) *d = DisplayAtoms{};
    for (NamedWindow& w : self_named)
        if (w.display == display) w = NamedWindow{};
    return 0;
}

// The atoms of DISPLAY, interned in one round trip and kept; false if they
// cannot be had or every entry is taken (titles on further displays are not
// followed).
bool learn_atoms(Display* display, DisplayAtoms& atoms) {
    {
        std::lock_guard<std::mutex> guard(state_lock);
        if (const DisplayAtoms* d = find_display(display)) {
            atoms = *d;
            return true;
        }
        if (find_display(nullptr) == nullptr) return false;
    }
    char compound_text[] = "COMPOUND_TEXT", utf8_string[] = "UTF8_STRING", net_wm_name[] = "_NET_WM_NAME",
         net_wm_icon_name[] = "_NET_WM_ICON_NAME";
    char* names[] = {compound_text, utf8_string, net_wm_name, net_wm_icon_name};
    Atom got[4];
    if (XInternAtoms(display, names, 4, False, got) == 0) return false;
    atoms = DisplayAtoms{display, got[0], got[1], got[2], got[3]};
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(state_lock);
        DisplayAtoms* free_entry = find_display(nullptr);
        if (find_display(display) == nullptr && free_entry != nullptr) {
            *free_entry = atoms;
            kept = true;
        }
    }
    if (kept) {
        XExtCodes* codes = XAddExtension(display);
        if (codes != nullptr)
            XESetCloseDisplay(display, codes->extension, forget_display);
        else
            forget_display(display, nullptr);  // kept only while its closing can be seen
    }
    return true;
}

void note_self_named(Display* display, Window window) {
    std::lock_guard<std::mutex> guard(state_lock);
    for (const NamedWindow& w : self_named)
        if (w.display == display && w.window == window) return;
    self_named[self_named_next] = NamedWindow{display, window};
    self_named_next = (self_named_next + 1) % max_self_named;
}

bool is_self_named(Display* display, Window window) {
    std::lock_guard<std::mutex> guard(state_lock);
    for (const NamedWindow& w : self_named)
        if (w.display == display && w.window == window) return true;
    return false;
}

struct PropertyChange {
    Atom type;
    int format;
    int mode;
    const unsigned char* data;
    int count;
};

// Writes the text of CHANGE, a new WM_NAME or WM_ICON_NAME, to PROPERTY as
// UTF8_STRING; false if it is not text the layer converts or the conversion
// fails.
bool write_utf8_title(XLCd lcd, Display* display, Window window, Atom property, const DisplayAtoms& atoms,
                      const PropertyChange& change) {
    const char* from_type = change.type == XA_STRING ? XlcNString
                            : change.type == atoms.compound_text ? XlcNCompoundText
                                                                 : nullptr;
    if (from_type == nullptr || change.format != 8 || change.mode != PropModeReplace || change.count < 0) return false;
    // The title is the text before a NUL: what follows would be further
    // texts of a list, which XFetchName and its like do not read either.
    const char* text = reinterpret_cast<const char*>(change.data);
    const void* nul = change.count > 0 ? std::memchr(text, 0, change.count) : nullptr;
    const int length = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - text) : change.count;
    const unsigned char none = 0;
    if (length == 0) {  // a converter given nothing to read fails
        libx11_change_property()(display, window, property, atoms.utf8_string, 8, PropModeReplace, &none, 0);
        return true;
    }
    // Room: 6 bytes an input byte, libX11's own for text lists read as UTF-8
    // (lcPrTxt.c).  No byte of any charset the converters read gives more
    // than 3 (a BMP character from one GR byte; a pair gives at most 4); a
    // converter short of room leaves input over, which fails below.
    if (length > INT_MAX / 6) return false;
    const int room = length * 6;
    char stack_room[1536];
    std::unique_ptr<char[]> heap_room;
    char* out = stack_room;
    if (room > static_cast<int>(sizeof stack_room)) {
        heap_room.reset(new (std::nothrow) char[room]);
        if (heap_room == nullptr) return false;
        out = heap_room.get();
    }
    XlcConv conv = _XlcOpenConverter(lcd, from_type, lcd, XlcNUtf8String);
    if (conv == nullptr) return false;
    XPointer from = const_cast<char*>(text), to = out;
    int from_left = length, to_left = room;
    const int dropped = _XlcConvert(conv, &from, &from_left, &to, &to_left, nullptr, 0);
    _XlcCloseConverter(conv);
    // Characters that cannot be read are dropped and counted, as in libX11's
    // text lists; a failed call or text left unread sets nothing.
    if (dropped < 0 || from_left != 0) return false;
    libx11_change_property()(display, window, property, atoms.utf8_string, 8, PropModeReplace,
                             reinterpret_cast<unsigned char*>(out), static_cast<int>(to - out));
    return true;
}

// What the program's change (null: deletion) of PROPERTY on WINDOW means for
// the window's UTF-8 titles.
void follow(Display* display, Window window, Atom property, const PropertyChange* change) {
    const bool title = property == XA_WM_NAME || property == XA_WM_ICON_NAME;
    // No other predefined atom is a title or an EWMH one.
    if (!title && property <= XA_LAST_PREDEFINED) return;
    XLCd lcd = nullptr;
    DisplayAtoms atoms;
    if (!known_atoms(display, atoms)) {
        lcd = current_module_database();
        if (lcd == nullptr || !learn_atoms(display, atoms)) return;
    }
    if (!title) {
        if (property == atoms.net_wm_name || property == atoms.net_wm_icon_name) note_self_named(display, window);
        return;
    }
    if (lcd == nullptr) lcd = current_module_database();
    if (lcd == nullptr || is_self_named(display, window)) return;
    const Atom utf8_title = property == XA_WM_NAME ? atoms.net_wm_name : atoms.net_wm_icon_name;
    if (change == nullptr || !write_utf8_title(lcd, display, window, utf8_title, atoms, *change))
        libx11_delete_property()(display, window, utf8_title);
}

bool following() { return module_made_a_database.load(std::memory_order_acquire) && enabled(); }

}  // namespace

void note_module_database(_XLCd* database) {
    std::lock_guard<std::mutex> guard(state_lock);
    for (int i = 0; i < module_database_count; ++i)
        if (module_databases[i] == database) return;
    if (module_database_count == max_module_databases) return;
    module_databases[module_database_count++] = database;
    module_made_a_database.store(true, std::memory_order_release);
}

extern "C" __attribute__((visibility("default"))) int XChangeProperty(Display* display, Window window, Atom property,
                                                                      Atom type, int format, int mode,
                                                                      const unsigned char* data, int count) {
    const int result = libx11_change_property()(display, window, property, type, format, mode, data, count);
    if (following()) {
        const PropertyChange change{type, format, mode, data, count};
        follow(display, window, property, &change);
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int XDeleteProperty(Display* display, Window window, Atom property) {
    const int result = libx11_delete_property()(display, window, property);
    if (following()) follow(display, window, property, nullptr);
    return result;
}
