// The loading layer's EWMH titles (net_wm_name.cpp): what the XI18N_OBJS
// reader tells them.
#pragma once

struct _XLCd;

// DATABASE was made by a module that the layer loaded: titles are followed
// while it is the process's current X locale.
void note_module_database(_XLCd* database);
