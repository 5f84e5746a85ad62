# SPDX-License-Identifier: LGPL-2.1-or-later
# What `cmake --install` puts under the prefix: the header, the library and its
# engines with versioned sonames, norvane-flv, norvane.pc and a CMake package.
# Every installed binary finds its libraries relative to its own folder, so a
# tree that is moved as a whole keeps working.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_norvane_libs norvane vantor vfw vp6)
foreach(_lib IN LISTS _norvane_libs)
  if(TARGET ${_lib})
    set_target_properties(${_lib} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
    list(APPEND _norvane_installed ${_lib})
  endif()
endforeach()
file(RELATIVE_PATH _bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(norvane-flv PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")

# A host links the library alone; it finds its engines through its RUNPATH.
install(TARGETS norvane LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
list(REMOVE_ITEM _norvane_installed norvane)
install(TARGETS ${_norvane_installed} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS norvane-flv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/norvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Norvane)
# The package describes the one library a host links, so the engines stay out of it.
set(_norvane_file ${CMAKE_SHARED_LIBRARY_PREFIX}norvane${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
set(_norvane_soname ${CMAKE_SHARED_LIBRARY_PREFIX}norvane${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/NorvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfig.cmake INSTALL_DESTINATION ${_cmake_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfigVersion.cmake
  DESTINATION ${_cmake_dir})

# pkg-config finds the prefix from where the file lies.
file(RELATIVE_PATH _pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/norvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/norvane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/norvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
