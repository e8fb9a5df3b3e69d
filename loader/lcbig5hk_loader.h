// The loading layer: loadable locale modules for a libX11 built without them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Adds, once per process, a locale loader to libX11 that reads the locale's
// XI18N_OBJS, dlopens the XLC module it names and calls that module's entry
// point.  libX11's own loaders stay in place behind it.  Loading this
// library (linked, or through LD_PRELOAD) calls it already.
__attribute__((visibility("default"))) void lcbig5hk_loader_install(void);

#ifdef __cplusplus
}
#endif
