# The Debian package: cpack -G DEB in the build tree.
#
# It holds what `cmake --install` puts under the prefix, less the prebuilt
# glibc locale: a locale is tied to the C library that built it, so the
# package builds it in postinst with the machine's own localedef (and removes
# it in prerm).  All of it lies in the package's own directories; nothing of
# the system's X or glibc locale data is touched.
set(CPACK_PACKAGE_NAME lcbig5hk)
set(CPACK_PACKAGE_VENDOR "lcbig5hk")
set(CPACK_PACKAGE_CONTACT "lcbig5hk maintainers <lcbig5hk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "X locale module for zh_HK.BIG5HK (Big5 with HKSCS)")
set(CPACK_PACKAGE_DESCRIPTION "lcbig5hk gives X clients the text conversions of the Hong Kong locale \
zh_HK.BIG5HK: Big5-HKSCS text split into charset runs and back, and Compound Text out and in. \
lcbig5hk-run starts unmodified programs in the locale; lcbig5hk-conv shows what the locale makes of text.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Dependencies by hand: dpkg-shlibdeps would make the package depend on
# "libx11-private", which no package provides (Debian's marker for users of
# libX11's private symbols, as the module and the loading layer are), and so
# make it uninstallable.  Each library is wanted at least in the version the
# package was built against; libX11 above all, whose internal records the
# module reads as that version lays them out.
function(lcbig5hk_upstream_version out package)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE v ERROR_QUIET)
  string(REGEX REPLACE "-[^-]*$" "" v "${v}")
  if(v)
    set(${out} "${package} (>= ${v})" PARENT_SCOPE)
  else()
    set(${out} "${package}" PARENT_SCOPE)
  endif()
endfunction()
lcbig5hk_upstream_version(_x11 libx11-6)
# ... and no later upstream version, whose records may be laid out otherwise
# (Debian revisions of the same upstream version keep the layout).
string(REGEX REPLACE "^libx11-6 \\(>= (.*)\\)$" "\\1" _x11_version "${_x11}")
if(NOT _x11_version STREQUAL _x11)
  set(_x11 "${_x11}, libx11-6 (<< ${_x11_version}.0~)")
endif()
lcbig5hk_upstream_version(_libc libc6)
lcbig5hk_upstream_version(_libstdcxx libstdc++6)
# localedef (libc-bin) with the zh_HK source and the BIG5-HKSCS charmap
# (locales) build the glibc locale in postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_x11}, ${_libc}, ${_libstdcxx}, libgcc-s1, libc-bin, locales")
set(CPACK_STRIP_FILES ON)

set(LCBIG5HK_PACKAGE_PRIVATE ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/lcbig5hk)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Installing and packaging take the build as it is and never start a build
# of their own (cpack runs inside the test suite, beside other builds):
# build first, then cmake --install or cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# One package of every install rule but the prebuilt glibc locale.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
