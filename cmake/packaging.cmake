# Installs like a Linux tool, and packs the same files into a Debian package:
#   bin/tirven-update
#   share/man/man1/tirven-update.1
#   share/doc/tirven-update/README.md
# make install (cmake --install) puts them under CMAKE_INSTALL_PREFIX, and
# under DESTDIR when it is set; make deb (cpack) packs them under /usr.
include(GNUInstallDirs)
# make install and make deb build only the program, never the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(TIRVEN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tirven-update)
install(TARGETS tirven-update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tirven-update.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TIRVEN_DOC_DIR})
# The schema of --json's objects, for the programs that read them.
install(FILES ${PROJECT_SOURCE_DIR}/doc/tirven-update.schema.json DESTINATION ${TIRVEN_DOC_DIR})

if(WIN32)
  return()
endif()

set(TIRVEN_PACKAGE_MAINTAINER "tirven-update developers <tirven-update@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tirven-update)
set(CPACK_PACKAGE_VENDOR "tirven-update developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TIRVEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts TIRVEN configuration files to the 6.01 layout")
set(CPACK_PACKAGE_DESCRIPTION
    "tirven-update converts five TIRVEN configuration record files (hatch entries,
magic filenames, file areas, groups and nodes) from the 4.33/5.x/6.x layout to
the 6.01 layout, keeping each old file under a backup name. It runs in a text
console, or unattended from scripts and cron with --yes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TIRVEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ run-time the program links, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What cmake/deb_staging.cmake adds for the package.
set(CPACK_TIRVEN_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_TIRVEN_DOC_DIR ${TIRVEN_DOC_DIR})
set(CPACK_TIRVEN_COPYRIGHT ${PROJECT_SOURCE_DIR}/doc/copyright)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_staging.cmake)
include(CPack)
