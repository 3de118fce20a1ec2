# Dependencies of a cross build (see cmake/mingw-w64.cmake).
#
# The host's GoogleTest libraries are Linux objects, so GoogleTest is built
# from Debian's source package for the target, inside the build tree. Asio
# and nlohmann-json are header only: the build sees them through a folder of
# links to exactly those headers, so no other Linux header can shadow the
# mingw ones.

set(QVL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the cross target")
if(NOT EXISTS ${QVL_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QVL_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()

set(QVL_HOST_HEADER_DIR /usr/include CACHE PATH "Where the host's header-only libraries live")
set(_qvl_header_links ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_qvl_header_links})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS ${QVL_HOST_HEADER_DIR}/${entry})
    message(FATAL_ERROR "${QVL_HOST_HEADER_DIR}/${entry} not found (packages libasio-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK ${QVL_HOST_HEADER_DIR}/${entry} ${_qvl_header_links}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${_qvl_header_links})

# nlohmann-json as its package gives it, for folders that find_package it:
# a config of our own, since Debian's one would add all of /usr/include.
set(_qvl_json_config ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json)
file(WRITE ${_qvl_json_config}/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
  "    INTERFACE_INCLUDE_DIRECTORIES \"${_qvl_header_links}\")\n"
  "endif()\n")
# The version macros sit in json.hpp or, since 3.11, in detail/abi_macros.hpp.
file(STRINGS ${QVL_HOST_HEADER_DIR}/nlohmann/json.hpp _qvl_json_version
     REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
if(NOT _qvl_json_version AND EXISTS ${QVL_HOST_HEADER_DIR}/nlohmann/detail/abi_macros.hpp)
  file(STRINGS ${QVL_HOST_HEADER_DIR}/nlohmann/detail/abi_macros.hpp _qvl_json_version
       REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
endif()
string(REGEX REPLACE "[^;]*_MAJOR +([0-9]+)[^;]*;[^;]*_MINOR +([0-9]+)[^;]*;[^;]*_PATCH +([0-9]+).*" "\\1.\\2.\\3"
       _qvl_json_version "${_qvl_json_version}")
if(NOT _qvl_json_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "cannot read the nlohmann-json version from ${QVL_HOST_HEADER_DIR}/nlohmann")
endif()
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${_qvl_json_config}/nlohmann_jsonConfigVersion.cmake
  VERSION ${_qvl_json_version} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
set(nlohmann_json_DIR ${_qvl_json_config} CACHE PATH "nlohmann-json for the cross build" FORCE)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QVL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The Windows C runtime writes "\r\n" to a text-mode pipe, which the test
# discovery would read into the names; every executable that takes
# GoogleTest's main also gets a binary-mode stdout.
target_sources(gtest_main INTERFACE ${CMAKE_CURRENT_LIST_DIR}/cross_binary_stdout.cpp)
target_sources(gmock_main INTERFACE ${CMAKE_CURRENT_LIST_DIR}/cross_binary_stdout.cpp)

foreach(lib gtest gmock gtest_main gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
