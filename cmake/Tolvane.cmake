# Shared build helpers of the Tolvane tree.

set(TOLVANE_WARNINGS -Wall -Wextra)

# tolvane_flags(target): our warning set on our own code.
function(tolvane_flags target)
  target_compile_options(${target} PRIVATE ${TOLVANE_WARNINGS})
endfunction()

# tolvane_library(name [RECURSE] [DEPS ...]): one static library from every
# .cpp in the calling folder (and its subfolders with RECURSE), named
# tolvane_<name>, with the repository root on the include path so that headers
# are reached as "core/snes/snes.h".
function(tolvane_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(APPEND srcs ${ARG_SOURCES})
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(tolvane_${name} STATIC ${srcs})
  target_include_directories(tolvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tolvane_${name} PUBLIC ${ARG_DEPS})
  tolvane_flags(tolvane_${name})
endfunction()

# SDL 3 and Dear ImGui come from the cache that scripts/deps.sh fills.
macro(tolvane_find_sdl)
  find_package(SDL3 REQUIRED CONFIG)
  find_package(OpenGL REQUIRED)
  if(NOT IMGUI_DIR OR NOT EXISTS "${IMGUI_DIR}/imgui.cpp")
    message(FATAL_ERROR "IMGUI_DIR does not point at Dear ImGui's sources; run scripts/deps.sh and configure with -C /opt/deps/deps.cmake")
  endif()
  if(NOT TARGET tolvane_imgui)
    add_library(tolvane_imgui STATIC
      ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
      ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp
      ${IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp
      ${PROJECT_SOURCE_DIR}/launcher/pages/imgui_hooks/item_hooks.cpp)
    target_include_directories(tolvane_imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
    target_include_directories(tolvane_imgui PRIVATE ${PROJECT_SOURCE_DIR})
    # Item hooks for the launcher page tests; idle until a test driver turns them on.
    target_compile_definitions(tolvane_imgui PUBLIC IMGUI_ENABLE_TEST_ENGINE)
    target_link_libraries(tolvane_imgui PUBLIC SDL3::SDL3 OpenGL::GL)
  endif()
endmacro()

# tolvane_test(name SOURCES... LIBS...): one GoogleTest program.
function(tolvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVANE_SHARED_TESTDATA="${PROJECT_SOURCE_DIR}/../shared/testdata")
  tolvane_flags(${name})
  set(test_env "")
  if(TOLVANE_SANITIZE)
    set(test_env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${test_env})
endfunction()

# The layers, lowest first. A library may link libraries of a lower layer;
# inside a layer, only those ranked before it (an explicit, acyclic order).
#   0 core   1 coproc   2 diag < exec < state, mods < machine; gen, title after exec
#   3 launcher_model < launcher_bindings, launcher_codegen < launcher (its
#     pages) < host (the host's launcher bridge and window use the launcher
#     library; the launcher never calls the host)
set(TOLVANE_LAYERS
  core:0.0
  coproc:1.0
  diag:2.0 exec:2.1 state:2.2 mods:2.2 gen:2.2 title:2.2 machine:2.3
  launcher_model:3.0 launcher_bindings:3.1 launcher_codegen:3.1 launcher:3.2 host:3.3)

# Inside the host, its levels (cmake/TolvaneHostLevels.cmake): checked here at
# configure time and again by the host library's build whenever a host file
# changes.
include(${CMAKE_CURRENT_LIST_DIR}/TolvaneHostLevels.cmake)

function(tolvane_layer_of name out)
  set(${out} "" PARENT_SCOPE)
  foreach(entry IN LISTS TOLVANE_LAYERS)
    string(REPLACE ":" ";" pair ${entry})
    list(GET pair 0 lib)
    list(GET pair 1 rank)
    if(lib STREQUAL name)
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Walks every tolvane_<name> library's links (the INTERFACE group of the
# headless programs excepted) and stops configure on an upward or sideways one.
function(tolvane_check_layers)
  set(errors "")
  foreach(entry IN LISTS TOLVANE_LAYERS)
    string(REPLACE ":" ";" pair ${entry})
    list(GET pair 0 name)
    list(GET pair 1 rank)
    if(NOT TARGET tolvane_${name})
      continue()
    endif()
    get_target_property(links tolvane_${name} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      if(link STREQUAL "tolvane_headless")
        # The host links the whole headless group; nothing below it may.
        if(rank LESS 3)
          list(APPEND errors "tolvane_${name} links tolvane_headless")
        endif()
        continue()
      endif()
      if(NOT link MATCHES "^tolvane_(.+)$")
        continue()
      endif()
      set(dep ${CMAKE_MATCH_1})
      tolvane_layer_of(${dep} dep_rank)
      if(dep_rank STREQUAL "")
        continue()  # not a subsystem (ImGui)
      endif()
      if(NOT dep_rank LESS rank)
        list(APPEND errors "tolvane_${name} (${rank}) links tolvane_${dep} (${dep_rank})")
      endif()
    endforeach()
  endforeach()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Layering: a library links its own layer or a higher one:\n  ${text}")
  endif()
  tolvane_host_level_errors(${PROJECT_SOURCE_DIR}/host host_errors)
  if(host_errors)
    list(JOIN host_errors "\n  " text)
    message(FATAL_ERROR "Host levels: a file reaches past its level:\n  ${text}")
  endif()
endfunction()

# tolvane_ca65_program(<name> <source dir> <image variable> [INCLUDE <dir>]
# [DEPENDS <files>...]): assembles <source dir>/<name>.s with ca65 (the
# shared macros of tests/support/asm on its include path), links it
# with <name>.cfg and gives it its internal checksum, into
# ${CMAKE_CURRENT_BINARY_DIR}/<name>.sfc, whose path goes into the variable.
function(tolvane_ca65_program name src_dir image_var)
  cmake_parse_arguments(ARG "" "INCLUDE" "DEPENDS" ${ARGN})
  find_program(TOLVANE_CA65 ca65 REQUIRED)
  find_program(TOLVANE_LD65 ld65 REQUIRED)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(linked ${CMAKE_CURRENT_BINARY_DIR}/${name}_linked.bin)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${name}.sfc)
  # Every program may take the shared set-up macros of tests/support/asm.
  set(common_dir ${PROJECT_SOURCE_DIR}/tests/support/asm)
  file(GLOB common_includes CONFIGURE_DEPENDS ${common_dir}/*.inc)
  set(include_flags "")
  if(ARG_INCLUDE)
    set(include_flags -I ${ARG_INCLUDE})
  endif()
  list(APPEND include_flags -I ${common_dir})
  add_custom_command(OUTPUT ${obj}
    COMMAND ${TOLVANE_CA65} --cpu 65816 ${include_flags} -o ${obj} -l ${CMAKE_CURRENT_BINARY_DIR}/${name}.lst
            ${src_dir}/${name}.s
    DEPENDS ${src_dir}/${name}.s ${ARG_DEPENDS} ${common_includes}
    COMMENT "Assembling test program ${name}.s"
    VERBATIM)
  add_custom_command(OUTPUT ${image}
    COMMAND ${TOLVANE_LD65} -C ${src_dir}/${name}.cfg -o ${linked} ${obj}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/rom_digest.py checksum ${linked} ${image}
    DEPENDS ${obj} ${src_dir}/${name}.cfg ${PROJECT_SOURCE_DIR}/tools/rom_digest.py
    COMMENT "Linking test program ${name}"
    VERBATIM)
  set(${image_var} ${image} PARENT_SCOPE)
endfunction()
