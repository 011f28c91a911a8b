# Cross-build for 64-bit Windows 10 with Debian's mingw-w64 (g++ with posix
# threads). scripts/build-windows passes ORVANE_WIN_DEPS, the folder
# scripts/build-windows-deps filled with OpenSSL, libpng and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Read again in every try_compile, which sees only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WIN_DEPS)
if(NOT ORVANE_WIN_DEPS AND DEFINED ENV{ORVANE_WIN_DEPS})
  set(ORVANE_WIN_DEPS $ENV{ORVANE_WIN_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see only the Windows libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WIN_DEPS}/lib/pkgconfig:/usr/${triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 APIs; Asio reads _WIN32_WINNT before anything else. The deps
# folder's include/ holds links to Boost and nlohmann only: the whole of
# /usr/include would bring glibc's headers in.
set(win_flags "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE")
if(ORVANE_WIN_DEPS)
  string(APPEND win_flags " -isystem ${ORVANE_WIN_DEPS}/include")
endif()
set(CMAKE_C_FLAGS_INIT "${win_flags}")
set(CMAKE_CXX_FLAGS_INIT "${win_flags}")
# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(ORVANE_WIN_DEPS)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${ORVANE_WIN_DEPS}/lib")
endif()
# -O0 with -static fails to link (type_info::operator== defined twice), and
# the debug info of this tree makes the objects huge: -Og without it. The
# compiler's defaults append -g to an _INIT value, so the cache entry is set.
set(CMAKE_CXX_FLAGS_DEBUG "-Og -g0" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_DEBUG "-Og -g0" CACHE STRING "" FORCE)
# The program users get: -O2, in about the time -O3 takes to build less.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)

# Tests and smoke runs go through Wine, in a prefix of the build folder's own.
find_program(ORVANE_WINE NAMES wine64 wine)
if(ORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDLLOVERRIDES=mscoree,mshtml= ${ORVANE_WINE})
endif()
