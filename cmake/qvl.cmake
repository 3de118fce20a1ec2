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
add_library(qvl_asio INTERFACE)
target_compile_definitions(qvl_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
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
if(WIN32)
  target_compile_definitions(qvl_asio INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(qvl_asio INTERFACE ws2_32 mswsock iphlpapi)
endif()

# qvl_add_library(name SOURCES ... [DEPS ...]): a static library whose public
# headers sit in ./include.
function(qvl_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE qvl_warnings)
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
