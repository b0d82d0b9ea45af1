# Warnings, sanitizers and the conventions that keep module CMakeLists files small:
#   vantrel_library(NAME DIR ...)  compiles DIR/src/**/*.cpp into a static library; folders
#                                  named windows/ or winhttp/ only on Windows, posix/, curl/ or
#                                  fixture/ only elsewhere.
#   vantrel_tests(LIB DIR ...)     one test program per DIR/test/**/*_test.cpp, linked to LIB and
#                                  to every other .cpp under DIR/test (shared fakes and helpers).

set(VANTREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror)

# GCC 12 reports false -Wrestrict warnings inside std::char_traits at -O2 and above (GCC bug
# 105329); they would fail the optimised Windows build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VANTREL_WARNINGS -Wno-restrict)
endif()

if(VANTREL_SANITIZE)
  add_compile_options(-fsanitize=${VANTREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VANTREL_SANITIZE})
endif()

# The fuzz build (clang only): everything gets libFuzzer's coverage instrumentation, and the
# targets in fuzz/ link libFuzzer's main. Its own build type: optimised enough to run many inputs
# a second, with assertions on and line tables for the stack traces.
if(VANTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTREL_FUZZ needs clang (the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_FUZZ "-O1 -gline-tables-only")
  endforeach()
endif()

function(_vantrel_platform_filter out)
  set(result)
  foreach(f ${ARGN})
    if(WIN32 AND f MATCHES "/(posix|curl|fixture)/")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "/(windows|winhttp)/")
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE ${VANTREL_WARNINGS})
endfunction()

function(vantrel_library name dir)
  cmake_parse_arguments(ARG "PUBLIC_SRC" "" "EXCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  _vantrel_platform_filter(sources ${sources})
  if(NOT sources)
    # A module whose code has not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir}/include ${dir}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  if(ARG_PUBLIC_SRC)
    target_include_directories(${name} PUBLIC ${dir}/src)
  else()
    target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  vantrel_warnings(${name})
endfunction()

# Much of a test program's compile time on a cold build goes to parsing GoogleTest and the
# standard library: every test program reuses one precompiled header of them. (ccache keeps such
# compilations only with CCACHE_SLOPPINESS=pch_defines,time_macros, which scripts/test sets.)
# Only in the builds that do not optimise: GCC 12 forgets that the standard library's headers are
# system headers once they come from a precompiled header, and its optimiser then reports false
# array-bounds and stringop-overflow warnings from inside std::string wherever a test inlines it.
function(_vantrel_test_pch target)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  if(NOT TARGET vantrel_test_pch)
    # A program like the tests, so that its header is built with the same code model (-fPIE).
    add_executable(vantrel_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(vantrel_test_pch PRIVATE GTest::gmock)
    target_precompile_headers(vantrel_test_pch PRIVATE
      <gmock/gmock.h> <gtest/gtest.h>
      <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <fstream> <functional>
      <map> <memory> <mutex> <optional> <sstream> <string> <thread> <vector>)
    vantrel_warnings(vantrel_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM vantrel_test_pch)
endfunction()

function(vantrel_tests lib dir)
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/test/*.cpp)
  _vantrel_platform_filter(all ${all})
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(support ${all})
  list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
  if(support)
    add_library(${lib}_testsupport STATIC ${support})
    target_include_directories(${lib}_testsupport PUBLIC ${dir}/test ${dir}/src)
    target_link_libraries(${lib}_testsupport PUBLIC ${lib} ${ARG_LIBS} GTest::gmock)
    vantrel_warnings(${lib}_testsupport)
    set(support_lib ${lib}_testsupport)
  endif()
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${lib}_${stem})
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE ${dir}/src ${dir}/test)
    target_link_libraries(${exe} PRIVATE ${lib} ${support_lib} ${ARG_LIBS} GTest::gmock_main)
    vantrel_warnings(${exe})
    _vantrel_test_pch(${exe})
    if(WIN32)
      add_test(NAME ${exe} COMMAND ${exe})
      set_tests_properties(${exe} PROPERTIES LABELS "unit;windows;${ARG_LABELS}")
    else()
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS "unit;${ARG_LABELS}")
    endif()
  endforeach()
endfunction()
