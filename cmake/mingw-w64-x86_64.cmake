# Cross toolchain: Debian's MinGW-w64 (x86_64, posix threads model) makes
# static Windows executables, which ctest runs under Debian's wine64.
#
#   cmake -P cmake/mingw-deps.cmake -DPREFIX=/tmp/mingw-deps
#   cmake -G Ninja -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DMINGW_DEPS_PREFIX=/tmp/mingw-deps
#
# Packages: .ci/windows-packages. MINGW_DEPS_PREFIX (a cache or environment
# variable) names the prefixes (';'-separated) of libraries made for this
# toolchain (GoogleTest, nlohmann-json: mingw-deps.cmake); find_package()
# looks there and in the MinGW sysroot, never in the host's /usr.
#
# ctest runs the .exe files through CMAKE_CROSSCOMPILING_EMULATOR: wine64
# with WINEDEBUG=-all. WINEPREFIX comes from the caller's environment (a
# scratch folder; the first run fills it in a few seconds), and LC_ALL must
# name a UTF-8 locale, or Wine finds no file whose name is not ASCII
# (.ci/windows sets both).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(MINGW_SYSROOT /usr/${MINGW_TRIPLET})

set(CMAKE_C_COMPILER   ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLET}-windres)
set(CMAKE_AR           /usr/bin/${MINGW_TRIPLET}-ar     CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP        /usr/bin/${MINGW_TRIPLET}-strip  CACHE FILEPATH "")

# The toolchain file is read again for every try_compile; hand the deps prefix
# through to those inner projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_DEPS_PREFIX)
if(NOT DEFINED MINGW_DEPS_PREFIX AND DEFINED ENV{MINGW_DEPS_PREFIX})
  set(MINGW_DEPS_PREFIX "$ENV{MINGW_DEPS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH ${MINGW_SYSROOT} ${MINGW_DEPS_PREFIX})
if(MINGW_DEPS_PREFIX)
  list(APPEND CMAKE_PREFIX_PATH ${MINGW_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static executables: no libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll beside the .exe. What remains imported is system DLLs
# only (KERNEL32, msvcrt, ...).
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Unicode Win32 API by default (CreateFileW etc. are named explicitly anyway).
set(CMAKE_C_FLAGS_INIT   "-DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE")

find_program(MINGW_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MINGW_WINE64)
  find_program(MINGW_WINE64 NAMES wine64 wine)
endif()
if(MINGW_WINE64)
  # WINEDEBUG=-all keeps Wine's own diagnostics out of the tests' output.
  # winedbg.exe=d: without it an unhandled exception (access violation...)
  # starts winedbg, which dumps registers to stdout and the process then
  # exits with status 0, so a crashing test would pass. With it, the crash
  # exits with the NTSTATUS' low byte (0xC0000005 -> 5).
  # LC_ALL: Wine converts file names with the locale's charset.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d ${MINGW_WINE64})
endif()
