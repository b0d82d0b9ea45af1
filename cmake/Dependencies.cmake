# Third-party libraries. Header-only ones come from the host's /usr/include, also for the
# Windows cross build, through a staging folder that holds only them (the host's C library
# headers must never reach the mingw-w64 compiler).
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(dir nlohmann fmt)
  if(NOT EXISTS ${_host_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${_host_headers}/httplib.h)
  file(CREATE_LINK /usr/include/httplib.h ${_host_headers}/httplib.h SYMBOLIC)
endif()

add_library(dep_json INTERFACE)
target_include_directories(dep_json SYSTEM INTERFACE ${_host_headers})
add_library(dep::json ALIAS dep_json)

add_library(dep_fmt INTERFACE)
target_include_directories(dep_fmt SYSTEM INTERFACE ${_host_headers})
if(NOT WIN32)
  # Compiled into every file that formats, fmt takes much of a build's time (a few seconds a file
  # under the sanitizers, for half the files); on Linux the build links Debian's compiled fmt of
  # the same headers instead. The Windows build stays header-only: nothing to ship beside it.
  find_package(fmt CONFIG REQUIRED)
  target_link_libraries(dep_fmt INTERFACE fmt::fmt)
else()
  target_compile_definitions(dep_fmt INTERFACE FMT_HEADER_ONLY)
endif()
add_library(dep::fmt ALIAS dep_fmt)

add_library(dep_httplib INTERFACE)
target_include_directories(dep_httplib SYSTEM INTERFACE ${_host_headers})
target_link_libraries(dep_httplib INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(dep_httplib INTERFACE ws2_32)
else()
  # Debian ships cpp-httplib as a declarations-only header plus a shared library built with
  # these options; the header's types change with them, so users must define them too.
  find_library(CPP_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  target_link_libraries(dep_httplib INTERFACE ${CPP_HTTPLIB_LIBRARY})
  target_compile_definitions(dep_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT
                             CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
endif()
add_library(dep::httplib ALIAS dep_httplib)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

# GoogleTest from Debian's sources, built with the same flags (and sanitizers) as the code.
if(VANTREL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()
