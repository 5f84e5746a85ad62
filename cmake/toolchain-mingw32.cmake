# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit Windows, cross-built with mingw-w64 and run under Wine.
set(NORVANE_MINGW_HOST i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
