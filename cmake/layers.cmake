# The program's code in four layers, lowest first. A layer uses only the
# layers before it in this list:
#   platform  the operating system: console device, file and process services
#   textui    the text-mode screens: console, drawing, dialogs, menu, status line
#   errors    the runtime-error report, written through the text UI's console
#   update    the conversions, the update sequence and the program's entry
# Each layer's sources see the headers of their own layer and the layers
# below and no others, so a header included the wrong way does not compile.
set(TIRVEN_LAYERS platform textui errors update)
get_filename_component(TIRVEN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# tirven_layer_sources(<var> <layer> <os>): the sources of one layer, for
# the operating system `os` (posix or win32).
function(tirven_layer_sources var layer os)
  if(layer STREQUAL "platform")
    set(globs ${TIRVEN_ROOT}/platform/common/*.cpp ${TIRVEN_ROOT}/platform/${os}/*.cpp)
  elseif(layer STREQUAL "update")
    set(globs ${TIRVEN_ROOT}/update/*.cpp ${TIRVEN_ROOT}/update/formats/*.cpp)
  else()
    set(globs ${TIRVEN_ROOT}/${layer}/*.cpp)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  list(REMOVE_ITEM sources ${TIRVEN_ROOT}/update/main.cpp)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# tirven_add_layers(<prefix> <os>): a static library <prefix>_<layer> for
# each layer, linked to the layer below it, built from the object library
# <prefix>_<layer>_objects. Whoever links one sees every header.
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
    add_library(${prefix}_${layer}_objects OBJECT ${sources})
    target_include_directories(${prefix}_${layer}_objects PRIVATE ${headers})
    set_target_properties(${prefix}_${layer}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(${prefix}_${layer} STATIC $<TARGET_OBJECTS:${prefix}_${layer}_objects>)
    target_include_directories(${prefix}_${layer} INTERFACE ${TIRVEN_ROOT})
    if(below)
      target_link_libraries(${prefix}_${layer} PUBLIC ${prefix}_${below})
    endif()
    set(below ${layer})
  endforeach()
endfunction()

# tirven_check_layer_links(<prefix>): each layer's objects once more as a
# shared library that must link against the layers below it alone, with no
# symbol left undefined, so that a use of a higher layer fails the build.
function(tirven_check_layer_links prefix)
  set(below)
  foreach(layer IN LISTS TIRVEN_LAYERS)
    add_library(${prefix}_${layer}_linkcheck SHARED $<TARGET_OBJECTS:${prefix}_${layer}_objects>)
    target_link_options(${prefix}_${layer}_linkcheck PRIVATE -Wl,--no-undefined)
    target_link_libraries(${prefix}_${layer}_linkcheck PRIVATE ${below})
    list(APPEND below ${prefix}_${layer}_linkcheck)
  endforeach()
endfunction()
