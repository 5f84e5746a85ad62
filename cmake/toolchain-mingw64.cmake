# SPDX-License-Identifier: LGPL-2.1-or-later
# 64-bit Windows (x64), cross-built with mingw-w64 and run under 64-bit Wine.
set(NORVANE_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
