# The program's code in four layers, lowest first. A layer uses only the
# layers before it in this list:
#   platform  the operating system: console device, file and process services
#   textui    the text-mode screens: console, drawing, dialogs, menu, status line
#   errors    the runtime-error report, written through the text UI's console
#   update    the conversions, the update sequence and the program's entry
# Only platform/ includes the operating system's own headers.
#
# Headers are included from the top of the tree ("textui/draw.h"). Each layer
# is one static library whose PUBLIC include directory,
# <build>/layer-headers/<layer>, holds links to the directories of that layer
# and the layers below it and to nothing else: a layer's sources, and
# whatever links the layer, see those headers alone, so a header included
# the wrong way does not compile. tests/layers/include_direction.sh checks it.
set(TIRVEN_LAYERS platform textui errors update)
get_filename_component(TIRVEN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# tirven_layer_sources(<var> <layer> <os>): the sources of one layer, for
# the operating system `os` (posix or win32).
#
# The POSIX account database is read by one of platform/posix/accounts/:
# libc.cpp through the C library, or files.cpp from /etc/passwd and
# /etc/group, for the fully static build (TIRVEN_STATIC), where the C
# library's lookups would need its shared modules.
function(tirven_layer_sources var layer os)
  if(layer STREQUAL "platform")
    set(globs ${TIRVEN_ROOT}/platform/common/*.cpp ${TIRVEN_ROOT}/platform/${os}/*.cpp)
    if(os STREQUAL "posix")
      if(TIRVEN_STATIC)
        list(APPEND globs ${TIRVEN_ROOT}/platform/posix/accounts/files.cpp)
      else()
        list(APPEND globs ${TIRVEN_ROOT}/platform/posix/accounts/libc.cpp)
      endif()
    endif()
  elseif(layer STREQUAL "update")
    set(globs ${TIRVEN_ROOT}/update/*.cpp ${TIRVEN_ROOT}/update/formats/*.cpp)
  else()
    set(globs ${TIRVEN_ROOT}/${layer}/*.cpp)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  list(REMOVE_ITEM sources ${TIRVEN_ROOT}/update/main.cpp)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# tirven_add_layers(<prefix> <os>): the static library <prefix>_<layer> of
# each layer, linked to the layer below it; <prefix>_update is the whole
# program but its main.
function(tirven_add_layers prefix os)
  set(visible)
  set(below)
  foreach(layer IN LISTS TIRVEN_LAYERS)
    list(APPEND visible ${layer})
    set(headers ${CMAKE_CURRENT_BINARY_DIR}/layer-headers/${layer})
    file(MAKE_DIRECTORY ${headers})
    foreach(dir IN LISTS visible)
      file(CREATE_LINK ${TIRVEN_ROOT}/${dir} ${headers}/${dir} SYMBOLIC)
    endforeach()
    tirven_layer_sources(sources ${layer} ${os})
    add_library(${prefix}_${layer} STATIC ${sources})
    target_include_directories(${prefix}_${layer} PUBLIC ${headers})
    if(below)
      target_link_libraries(${prefix}_${layer} PUBLIC ${prefix}_${below})
    endif()
    set(below ${layer})
  endforeach()
endfunction()
