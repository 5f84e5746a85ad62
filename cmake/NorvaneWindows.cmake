# SPDX-License-Identifier: LGPL-2.1-or-later
# Wine finds a program's DLLs beside it: keep every module in one folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# FFmpeg, x264 and lame as static libraries for Windows, from
# scripts/build-win-deps.sh. Without them only Norvane.dll and its tests are
# built, against a stand-in Vantor.dll.
set(NORVANE_WIN32_DEPS "" CACHE PATH "Prefix of the static FFmpeg, x264 and lame for Windows")
if(NORVANE_WIN32_DEPS)
  if(NOT EXISTS ${NORVANE_WIN32_DEPS}/lib/pkgconfig/libavcodec.pc)
    message(FATAL_ERROR "NORVANE_WIN32_DEPS=${NORVANE_WIN32_DEPS} holds no libavcodec.pc")
  endif()
  # Only the Windows libraries' pkg-config files, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${NORVANE_WIN32_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  list(APPEND CMAKE_FIND_ROOT_PATH ${NORVANE_WIN32_DEPS})
endif()

# What the Windows build takes from the system instead of our stand-ins:
# msvfw32 for Video for Windows, and the import library of Vantor.dll.
norvane_export_files(Vantor ${PROJECT_SOURCE_DIR}/engines/vantor.exports)
set(_vantor_implib ${CMAKE_BINARY_DIR}/libvantor.dll.a)
add_custom_command(OUTPUT ${_vantor_implib}
  COMMAND ${CMAKE_DLLTOOL} -d ${Vantor_EXPORTS_DEF} -l ${_vantor_implib} -D Vantor.dll
  DEPENDS ${Vantor_EXPORTS_DEF})
add_custom_target(vantor_implib DEPENDS ${_vantor_implib})
add_library(vantor SHARED IMPORTED GLOBAL)
set_target_properties(vantor PROPERTIES IMPORTED_IMPLIB ${_vantor_implib} IMPORTED_LOCATION Vantor.dll)
add_dependencies(vantor vantor_implib)

if(NORVANE_TESTS)
  # Debian ships GoogleTest as source; build it for the target.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# `vfw` names the Video for Windows library everywhere: here the system's.
add_library(vfw INTERFACE)
target_link_libraries(vfw INTERFACE msvfw32 norvane_engines)

# The version resource of a shipped module: file and product version from the
# project's, what it is (and for which width), and the licence it is under
# as built. TYPE DRIVER marks an installable driver (the VP6 codec).
#   norvane_version_resource(TARGET DESCRIPTION text LICENCE text [TYPE DRIVER])
function(norvane_version_resource target)
  cmake_parse_arguments(arg "" "DESCRIPTION;LICENCE;TYPE" "" ${ARGN})
  get_target_property(_kind ${target} TYPE)
  if(_kind STREQUAL "EXECUTABLE")
    set(NV_FILETYPE VFT_APP)
    set(_suffix .exe)
  else()
    set(NV_FILETYPE VFT_DLL)
    set(_suffix .dll)
  endif()
  set(NV_FILESUBTYPE VFT2_UNKNOWN)
  if(arg_TYPE STREQUAL "DRIVER")
    set(NV_FILETYPE VFT_DRV)
    set(NV_FILESUBTYPE VFT2_DRV_INSTALLABLE)
  endif()
  get_target_property(NV_NAME ${target} OUTPUT_NAME)
  if(NOT NV_NAME)
    set(NV_NAME ${target})
  endif()
  set(NV_FILENAME ${NV_NAME}${_suffix})
  math(EXPR _bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(NV_DESCRIPTION "${arg_DESCRIPTION} (${_bits}-bit)")
  set(NV_LICENCE "${arg_LICENCE}")
  set(NV_COMMENTS "Norvane ${PROJECT_VERSION} for ${_bits}-bit Windows. ${arg_LICENCE}")
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
