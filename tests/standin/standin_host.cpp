/*
 * Takes the place of libX11 for the module under test, recording what the module asks for and
 * failing on request. A load runs from _XlcGenericLoader through _XlcCreateLC to make_lcd, and
 * _XlcSetConverter then stores each open function in registrations, from where the tests call it.
 * The switches and records are plain globals without locks, so a test sets or clears them before
 * the call they are meant for.
 */
#include "standin_host.h"

#include <cstdlib>

namespace standin {

std::vector<registration> registrations;
std::vector<std::string> created_names;
XLCdMethods created_methods = nullptr;
bool fail_create = false;
bool generic_registrations_made = false;
long mallocs_before_failure = -1;

// Each size becomes one code set with a single charset: {1, 2, 2} gives three. The records are
// value-initialised, so fields not set here are null or zero.
XLCd make_lcd(const std::vector<int>& char_sizes) {
    auto* core = new XLCdGenericRec{};
    auto* lcd = new XLCdRec{};
    lcd->core = reinterpret_cast<XLCdCore>(core);
    core->gen.codeset_num = static_cast<int>(char_sizes.size());
    core->gen.codeset_list = new CodeSet[char_sizes.size()];
    for (std::size_t i = 0; i < char_sizes.size(); ++i) {
        auto* cs = new CodeSetRec{};
        auto* charset = new XlcCharSetRec{};
        charset->name = "standin";
        charset->char_size = char_sizes[i];
        cs->charset_list = new XlcCharSet[1]{charset};
        cs->num_charsets = 1;
        core->gen.codeset_list[i] = cs;
    }
    return lcd;
}

}  // namespace standin

static XLCdMethodsRec standin_methods;

extern "C" {

XLCdMethods _XlcGenericMethods = &standin_methods;

XLCd _XlcCreateLC(const char* name, XLCdMethods methods) {
    // Recorded before the failure switch is looked at, so a refused attempt shows up too.
    standin::created_names.push_back(name);
    standin::created_methods = methods;
    if (standin::fail_create) return nullptr;
    return standin::make_lcd({1, 2, 2});
}

// libX11's generic loader: creates the database, then registers libX11's
// own conversions (which the stand-in records under the name "generic").
XLCd _XlcGenericLoader(const char* name) {
    XLCd lcd = _XlcCreateLC(name, _XlcGenericMethods);
    if (lcd != nullptr) standin::generic_registrations_made = true;
    return lcd;
}

Bool _XlcSetConverter(XLCd from_lcd, const char* from_type, XLCd to_lcd, const char* to_type,
                      XlcOpenConverterProc open) {
    // The type names are copied into strings. A pair registered twice gives two entries, as
    // nothing is replaced.
    standin::registrations.push_back({from_lcd, from_type, to_lcd, to_type, open});
    return True;
}

void* __real_malloc(std::size_t size);
// Reached through the linker's wrap option for malloc. With the counter at 2, two calls succeed (2
// to 1 to 0) and the third returns null. Going back to -1 limits the failure to one call and tells
// the tests that it happened.
void* __wrap_malloc(std::size_t size) {
    if (standin::mallocs_before_failure == 0) {
        standin::mallocs_before_failure = -1;
        return nullptr;
    }
    if (standin::mallocs_before_failure > 0) --standin::mallocs_before_failure;
    return __real_malloc(size);
}

}  // extern "C"
