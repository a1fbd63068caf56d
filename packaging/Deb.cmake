# The Debian package: `cpack -G DEB` (script/package) turns the install rules
# into meterlark_<version>_<arch>.deb. Shared libraries the program links are
# found by dpkg-shlibdeps; what Qt loads at run time (the QML modules, the
# platform and image plugins) and the sqlite3 tool it runs are named here, so
# that `apt install ./meterlark_*.deb` on a plain Debian 12 brings them in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meterlark)
set(CPACK_PACKAGE_VENDOR "Meterlark")
set(CPACK_PACKAGE_CONTACT "Meterlark developers <meterlark@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One string: CMake would join several with ';', which dpkg then shows at the
# start of the description's lines.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A ring in the system tray shows what the Vantrel AI coding agent has cost today\n"
    "against a daily budget; a popover, notifications near and over the limit, and\n"
    "a one-shot command line for status bars. Reads only local files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
list(JOIN METERLARK_DEB_RUNTIME_DEPENDS ", " _meterlark_depends)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_meterlark_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
