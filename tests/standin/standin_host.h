// A stand-in for the parts of libX11 the module calls, for what the real
// host cannot show: a failing _XlcCreateLC, the registrations themselves,
// failing allocations.
#pragma once

#include <string>
#include <vector>

#include "big5hk.h"

namespace standin {

struct registration {
    XLCd from_lcd;
    std::string from_type;
    XLCd to_lcd;
    std::string to_type;
    XlcOpenConverterProc open;
};

extern std::vector<registration> registrations;
extern std::vector<std::string> created_names;
extern XLCdMethods created_methods;
extern bool fail_create;
// Set when the module asked libX11's generic loader for the database.
extern bool generic_registrations_made;
// The next `n` allocations succeed, then one fails; -1 for none failing.
extern long mallocs_before_failure;

// A database whose generic part has code sets with the given char_sizes.
XLCd make_lcd(const std::vector<int>& char_sizes);

}  // namespace standin
