# SPDX-License-Identifier: LGPL-2.1-or-later
# Windows, cross-built with mingw-w64 for NORVANE_MINGW_HOST (set by the
# toolchain file of each width) and run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${NORVANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVANE_MINGW_HOST}-windres)
set(CMAKE_DLLTOOL ${NORVANE_MINGW_HOST}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${NORVANE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Debian's wine starts the 64-bit loader for 64-bit programs itself.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# No runtime DLLs to ship: the C++ runtime and winpthreads go inside each module.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
