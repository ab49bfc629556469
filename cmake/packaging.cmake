# Installs like a Linux tool, and packs the same files into a Debian package
# and an rpm (the default build) or a tar.gz of the static build:
#   bin/tirven-update
#   bin/tirven-update-sample
#   share/man/man1/tirven-update.1
#   share/man/man1/tirven-update-sample.1
#   share/doc/tirven-update/README.md
#   share/doc/tirven-update/LICENSE
#   share/bash-completion/completions/tirven-update (not on Windows)
# make install (cmake --install --strip) puts them under
# CMAKE_INSTALL_PREFIX, and under DESTDIR when it is set; make deb and make
# rpm (cpack) pack them under /usr, make static-tarball under a directory of
# its own that is laid out like a prefix.
include(GNUInstallDirs)
# make install and the packages build only the programs, never the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(TIRVEN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tirven-update)
# What make install puts in place, below the prefix, kept in step with the
# install rules below: the install and package tests expect exactly these.
set(TIRVEN_INSTALLED_FILES
    ${CMAKE_INSTALL_BINDIR}/tirven-update
    ${CMAKE_INSTALL_BINDIR}/tirven-update-sample
    ${CMAKE_INSTALL_MANDIR}/man1/tirven-update.1
    ${CMAKE_INSTALL_MANDIR}/man1/tirven-update-sample.1
    ${TIRVEN_DOC_DIR}/README.md
    ${TIRVEN_DOC_DIR}/LICENSE
    ${TIRVEN_DOC_DIR}/tirven-update.schema.json)
install(TARGETS tirven-update tirven-update-sample RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tirven-update.1 ${PROJECT_SOURCE_DIR}/doc/tirven-update-sample.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${TIRVEN_DOC_DIR})
# The schema of --json's objects, for the programs that read them.
install(FILES ${PROJECT_SOURCE_DIR}/doc/tirven-update.schema.json DESTINATION ${TIRVEN_DOC_DIR})

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
  return()
endif()

# The bash completion, where bash-completion looks for a command's
# completion when it is first completed.
set(completions ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tirven-update.bash DESTINATION ${completions}
        RENAME tirven-update)
list(APPEND TIRVEN_INSTALLED_FILES ${completions}/tirven-update)

set(TIRVEN_PACKAGE_MAINTAINER "tirven-update developers <tirven-update@example.org>"
    CACHE STRING "The Maintainer field of the Debian package and the rpm's Packager: Name <address>")

set(CPACK_PACKAGE_NAME tirven-update)
set(CPACK_PACKAGE_VENDOR "tirven-update developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TIRVEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts TIRVEN configuration files to the 6.01 layout")
set(CPACK_PACKAGE_DESCRIPTION
    "tirven-update converts five TIRVEN configuration record files (hatch entries,
magic filenames, file areas, groups and nodes) from the 4.33/5.x/6.x layout to
the 6.01 layout, keeping each old file under a backup name. It runs in a text
console, or unattended from scripts and cron with --yes. tirven-update-sample
writes a sample configuration to try it on.")
set(CPACK_STRIP_FILES ON)

if(TIRVEN_STATIC)
  # The static build's tar.gz: one directory laid out like a prefix (bin/,
  # share/), with the README and LICENSE as make install puts them.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME tirven-update-${PROJECT_VERSION}-linux-x86_64-static)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TIRVEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ run-time the programs link, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The rpm: the same files and description; rpmbuild finds the same run-time
# libraries as dependencies, by their sonames and symbol versions.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_NO_INSTALL_PREFIX_RELOCATION ON)
# The Packager field is the Debian package's Maintainer; the rpm holds no
# /usr/lib/.build-id links, which the Debian package has no counterpart of.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define packager ${TIRVEN_PACKAGE_MAINTAINER}\n%define _build_id_links none")
# Directories the system's own packages own; the rpm owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
    /usr/share/bash-completion/completions)

# What cmake/deb_staging.cmake adds to both packages.
set(CPACK_TIRVEN_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_TIRVEN_DOC_DIR ${TIRVEN_DOC_DIR})
set(CPACK_TIRVEN_COPYRIGHT ${PROJECT_SOURCE_DIR}/doc/copyright)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_staging.cmake)
include(CPack)
