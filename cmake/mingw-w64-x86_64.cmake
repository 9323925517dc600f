# Cross-compiling for Windows x64 with Debian's mingw-w64 compilers (the posix
# thread model: std::thread and std::mutex need it). Programs built here run on
# this machine through Wine, which ctest uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KORVEL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVEL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix of dependencies built for Windows (scripts/windows-deps.sh). It must
# be a find root, not a prefix path: a prefix path is re-rooted under the sysroot
# and then not found.
set(KORVEL_WINDOWS_DEPS "" CACHE PATH "prefix of the dependencies built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEL_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_TRIPLET})
if(KORVEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KORVEL_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the Windows prefix, never at this machine's own packages.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

find_program(KORVEL_WINE NAMES wine wine64)
if(KORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEL_WINE})
endif()
