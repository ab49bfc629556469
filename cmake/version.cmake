# The program's version is written once, in update/version.h, where the code
# reads it; the project, and with it the Debian package, takes it from there.
set(TIRVEN_VERSION_HEADER ${CMAKE_CURRENT_LIST_DIR}/../update/version.h)
file(STRINGS ${TIRVEN_VERSION_HEADER} TIRVEN_VERSION_LINE
     REGEX "kProgramVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" TIRVEN_VERSION "${TIRVEN_VERSION_LINE}")
if(NOT TIRVEN_VERSION)
  message(FATAL_ERROR "no kProgramVersion = \"X.Y.Z\" in ${TIRVEN_VERSION_HEADER}")
endif()
# A new version in the header configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TIRVEN_VERSION_HEADER})
