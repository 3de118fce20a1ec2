# Cross toolchain: 64-bit Windows with mingw-w64 (posix threads model, so
# std::thread, std::mutex and the rest of <thread> work), tests run under wine.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# scripts/build-windows.sh does this and runs the tests.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QVL_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${QVL_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QVL_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QVL_MINGW_TRIPLE}-windres)

# Look for libraries and packages in the mingw sysroot only, never among the
# host's Linux ones; host programs (code generators, npm) stay reachable.
set(CMAKE_FIND_ROOT_PATH /usr/${QVL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config likewise: only the .pc files of mingw packages, never the
# host's (they would hand out Linux libraries and no usable include path).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${QVL_MINGW_TRIPLE}/lib/pkgconfig:/usr/${QVL_MINGW_TRIPLE}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Unoptimised Asio and coroutine code comes out three times larger than at
# -Og, and static links of such objects take ten times longer; -Og also
# compiles faster. (-O1 and -O2 draw g++ 12's false mismatched-new-delete
# warning on Asio's coroutine frames in this toolchain.)
set(CMAKE_C_FLAGS_INIT "-Og")
set(CMAKE_CXX_FLAGS_INIT "-Og")

# Link libgcc, libstdc++ and winpthread statically so an .exe runs on its
# own, under wine or on a bare Windows machine, without hunting for DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests (and gtest's test discovery) run through wine with a prefix of the
# build tree's own: quietly, without the Mono and Gecko installers, and with
# no display, since nothing here opens a window.
find_program(QVL_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
set(QVL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix that runs the cross-built tests")
if(QVL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env
      --unset=DISPLAY --unset=WAYLAND_DISPLAY
      WINEPREFIX=${QVL_WINEPREFIX}
      WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=
      ${QVL_WINE})
endif()
