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
      ${IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
    target_include_directories(tolvane_imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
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
