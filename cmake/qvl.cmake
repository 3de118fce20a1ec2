# Shared build helpers: warnings, the Asio set-up, and test registration.

add_library(qvl_warnings INTERFACE)
target_compile_options(qvl_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
# g++ 12 at -O1 and above reports Asio's coroutine frames (allocated through
# asio::aligned_new, freed by the frame's own operator delete) as a mismatched
# new/delete pair; which functions draw it depends on inlining alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qvl_warnings INTERFACE -Wno-mismatched-new-delete)
endif()
if(QVL_WERROR)
  target_compile_options(qvl_warnings INTERFACE -Werror)
endif()

# Standalone Asio (header only). On Windows it needs Winsock.
# Its definitions are the whole tree's: the precompiled headers bring Asio
# into every file, which must see it alike.
add_library(qvl_asio INTERFACE)
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Asio 1.22 looks for clang's old coroutines TS and so misses clang's C++20
# coroutines (the sanitizer and fuzz builds use clang). Set for the whole
# tree: not every target that includes Asio links qvl_asio.
# Asio 1.22 also chooses between aligned_alloc and operator new per
# translation unit, by whether a libstdc++ header came before its own, so
# memory allocated in one file may be freed the other way in another
# (AddressSanitizer reports alloc-dealloc-mismatch). One choice everywhere.
add_compile_definitions(ASIO_DISABLE_STD_ALIGNED_ALLOC=1)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
# The Windows headers' set-up is the whole tree's too (Asio brings windows.h).
# Every object then refers to Winsock's start-up, so every program links
# Winsock, last on its line (after libgpg-error, which needs it too).
if(WIN32)
  add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(qvl_asio INTERFACE ws2_32 mswsock iphlpapi)
  foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_STANDARD_LIBRARIES " -lws2_32 -lmswsock -liphlpapi")
  endforeach()
endif()

# Every tree (native, sanitizers, fuzz, Windows) compiles through ccache when
# it is installed. Paths are rewritten relative to the checkout and the
# working folder is not hashed, so a clone in another folder hits what
# another clone cached; the debug information's paths are mapped the same
# way, so the objects do not differ between clones either.
option(QVL_CCACHE "Compile through ccache when it is installed" ON)
set(QVL_CCACHE_SIZE "8G" CACHE STRING "ccache's size limit (every tree of the test command takes under 1 GiB)")
find_program(QVL_CCACHE_PROGRAM ccache)
if(QVL_CCACHE AND QVL_CCACHE_PROGRAM)
  set(_qvl_ccache ${CMAKE_COMMAND} -E env
    CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${QVL_CCACHE_SIZE}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${QVL_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_qvl_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_qvl_ccache})
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

# Precompiled headers: Asio with coroutines, nlohmann-json and GoogleTest are
# parsed again by almost every file, often for more time than the file's own
# code takes. One header set for the libraries and one (with GoogleTest) for
# the test programs, each compiled once per tree and reused by every target
# made with qvl_add_library / qvl_add_test. A folder whose flags differ from
# the tree's (wxWidgets' definitions) sets QVL_NO_PCH. g++ only: clang's
# precompiled header records the tree's absolute paths, so every clone's
# differs and each file that reuses it misses what another clone cached
# (it saved 18 % of a clean sanitizer build, but a warm clone rebuilt half
# the tree); g++'s is the same bytes in every clone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_qvl_pch_default ON)
else()
  set(_qvl_pch_default OFF)
endif()
option(QVL_PCH "Precompile the heaviest headers" ${_qvl_pch_default})
set(QVL_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <functional> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <variant> <vector>
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/connect.hpp>
  <asio/detached.hpp> <asio/error.hpp> <asio/experimental/as_tuple.hpp> <asio/io_context.hpp>
  <asio/ip/tcp.hpp> <asio/ip/udp.hpp> <asio/post.hpp> <asio/read.hpp> <asio/steady_timer.hpp>
  <asio/strand.hpp> <asio/this_coro.hpp> <asio/thread_pool.hpp> <asio/use_awaitable.hpp>
  <asio/use_future.hpp> <asio/write.hpp>
  <nlohmann/json.hpp>)

# qvl_precompiled_headers(): the two header sets' targets; called once
# GoogleTest has been found.
function(qvl_precompiled_headers)
  if(NOT QVL_PCH)
    return()
  endif()
  add_library(qvl_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(qvl_pch PRIVATE qvl_asio qvl_warnings)
  target_precompile_headers(qvl_pch PRIVATE ${QVL_PCH_HEADERS})
  add_library(qvl_pch_test STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(qvl_pch_test PRIVATE qvl_asio qvl_warnings GTest::gtest Threads::Threads)
  target_precompile_headers(qvl_pch_test PRIVATE ${QVL_PCH_HEADERS} <gtest/gtest.h>)
endfunction()

# qvl_use_pch(target set): `target` reuses the header set `set` (qvl_pch or
# qvl_pch_test), unless the folder or the tree does without.
function(qvl_use_pch target set)
  if(QVL_PCH AND NOT QVL_NO_PCH AND TARGET ${set})
    target_precompile_headers(${target} REUSE_FROM ${set})
  endif()
endfunction()

# qvl_add_library(name SOURCES ... [DEPS ...]): a static library whose public
# headers sit in ./include.
function(qvl_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE qvl_warnings)
  qvl_use_pch(${name} qvl_pch)
endfunction()

# qvl_add_test(name SOURCES ... [DEPS ...] [PREFIX prefix] [LABELS ...]
#              [PROPERTIES prop value ...]): one GoogleTest executable, its
# cases discovered when ctest runs (so a cross build can run them under an
# emulator) and named "<prefix><suite>.<case>"; PROPERTIES go to every case
# (a RESOURCE_LOCK, an ENVIRONMENT). The one way a test executable is
# registered.
function(qvl_add_test name)
  cmake_parse_arguments(A "" "PREFIX" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main qvl_warnings Threads::Threads)
  qvl_use_pch(${name} qvl_pch_test)
  # An empty value would vanish from the list and shift the pairs after it.
  if(A_LABELS)
    list(APPEND A_PROPERTIES LABELS "${A_LABELS}")
  endif()
  set(props "")
  if(A_PROPERTIES)
    set(props PROPERTIES ${A_PROPERTIES})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${A_PREFIX}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
endfunction()

# qvl_add_window_test(name TIMEOUT seconds COMMAND ...): a test of a real
# window under a private X server (label "e2e"; exit 77 means skipped). Such
# a test runs the whole application with its web view; more than two at once
# on an 8-core machine starve each other's page of time and miss their
# waits, so each counts as three of ctest's slots.
function(qvl_add_window_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77 PROCESSORS 3)
endfunction()

# qvl_window_test_tools(found [XDOTOOL] [FFMPEG] [X11]): sets `found` when
# Xvfb, python3 (Python3_EXECUTABLE) and the tools named are here. A macro,
# so that what find_package sets stays with the caller.
macro(qvl_window_test_tools found)
  cmake_parse_arguments(_QVL_WT "XDOTOOL;FFMPEG;X11" "" "" ${ARGN})
  find_program(QVL_XVFB Xvfb)
  find_package(Python3 COMPONENTS Interpreter)
  set(${found} FALSE)
  if(QVL_XVFB AND Python3_FOUND)
    set(${found} TRUE)
  endif()
  foreach(_qvl_wt_tool xdotool ffmpeg)
    string(TOUPPER ${_qvl_wt_tool} _qvl_wt_name)
    if(_QVL_WT_${_qvl_wt_name})
      find_program(QVL_${_qvl_wt_name} ${_qvl_wt_tool})
      if(NOT QVL_${_qvl_wt_name})
        set(${found} FALSE)
      endif()
    endif()
  endforeach()
  if(_QVL_WT_X11)
    find_package(X11)
    if(NOT X11_FOUND)
      set(${found} FALSE)
    endif()
  endif()
endmacro()

# qvl_x11grab(): the window tests' one screenshot helper, built once for all
# of them (needs X11, see qvl_window_test_tools).
function(qvl_x11grab)
  if(NOT TARGET qvl_x11grab)
    add_executable(qvl_x11grab ${PROJECT_SOURCE_DIR}/tests/window-rig/screen_x11grab.cpp)
    target_link_libraries(qvl_x11grab PRIVATE X11::X11 qvl_warnings)
    target_compile_features(qvl_x11grab PRIVATE cxx_std_20)
  endif()
endfunction()

# qvl_x11paints(): the benchmarks' watcher of a window's repaints (X's DAMAGE
# extension), built once when libXdamage is here.
function(qvl_x11paints)
  if(TARGET qvl_x11paints)
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(QVL_XDAMAGE QUIET IMPORTED_TARGET xdamage xfixes)
  endif()
  if(QVL_XDAMAGE_FOUND)
    add_executable(qvl_x11paints ${PROJECT_SOURCE_DIR}/tests/window-rig/x11_paints.cpp)
    target_link_libraries(qvl_x11paints PRIVATE PkgConfig::QVL_XDAMAGE X11::X11 qvl_warnings)
    target_compile_features(qvl_x11paints PRIVATE cxx_std_20)
  endif()
endfunction()
