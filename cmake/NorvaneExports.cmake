# SPDX-License-Identifier: LGPL-2.1-or-later
# A shared library's exported names are kept once, in a list file (one name a
# line, '#' starts a comment). From it come the ELF version script, the
# Windows .def file and the test that the built library exports exactly
# those names.

# The names of LIST_FILE, sorted, into OUT_VAR.
function(norvane_read_exports list_file out_var)
  file(STRINGS ${list_file} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND names ${line})
  endforeach()
  list(SORT names)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Writes <build>/exports/MODULE.def and MODULE.map from LIST_FILE and sets
# MODULE_EXPORTS_DEF and MODULE_EXPORTS_MAP in the caller. ORDINALS numbers
# the .def's entries from 1 in sorted order.
function(norvane_export_files module list_file)
  cmake_parse_arguments(arg "ORDINALS" "" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  norvane_read_exports(${list_file} names)
  file(RELATIVE_PATH from ${PROJECT_SOURCE_DIR} ${list_file})
  set(def "; Made from ${from}.\nLIBRARY ${module}\nEXPORTS\n")
  set(map "/* Made from ${from}. */\n{\n  global:\n")
  set(ordinal 1)
  foreach(name IN LISTS names)
    if(arg_ORDINALS)
      string(APPEND def "  ${name} @${ordinal}\n")
    else()
      string(APPEND def "  ${name}\n")
    endif()
    string(APPEND map "    ${name};\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  set(dir ${CMAKE_BINARY_DIR}/exports)
  # Rewritten only when the text changes, so that nothing relinks needlessly.
  file(WRITE ${dir}/${module}.def.new "${def}")
  file(WRITE ${dir}/${module}.map.new "${map}")
  configure_file(${dir}/${module}.def.new ${dir}/${module}.def COPYONLY)
  configure_file(${dir}/${module}.map.new ${dir}/${module}.map COPYONLY)
  set(${module}_EXPORTS_DEF ${dir}/${module}.def PARENT_SCOPE)
  set(${module}_EXPORTS_MAP ${dir}/${module}.map PARENT_SCOPE)
endfunction()

# TARGET, a shared library, exports exactly the names of LIST_FILE under the
# file name MODULE (the .def's LIBRARY line); with NORVANE_TESTS, the test
# TEST checks the built file. ORDINALS as for norvane_export_files.
function(norvane_exported_library target module list_file)
  cmake_parse_arguments(arg "ORDINALS" "TEST" "" ${ARGN})
  set(ordinals "")
  if(arg_ORDINALS)
    set(ordinals ORDINALS)
  endif()
  norvane_export_files(${module} ${list_file} ${ordinals})
  if(WIN32)
    target_sources(${target} PRIVATE ${${module}_EXPORTS_DEF})
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${${module}_EXPORTS_MAP}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${${module}_EXPORTS_MAP})
  endif()
  if(NORVANE_TESTS AND arg_TEST)
    # The same check against a list one name short must find the difference,
    # or a check that passes whatever it reads would go unnoticed.
    norvane_read_exports(${list_file} names)
    list(POP_BACK names)
    string(REPLACE ";" "\n" short "${names}")
    set(short_list ${CMAKE_BINARY_DIR}/exports/${module}.short.exports)
    file(WRITE ${short_list} "${short}\n")
    foreach(pair "${arg_TEST}|${list_file}" "${arg_TEST}_sees_a_missing_name|${short_list}")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 name)
      list(GET pair 1 list)
      add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DLIST_FILE=${list}
                -DFORMAT=$<IF:$<BOOL:${WIN32}>,PE,ELF> -DORDINALS=$<BOOL:${arg_ORDINALS}>
                -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
    endforeach()
    set_tests_properties(${arg_TEST}_sees_a_missing_name PROPERTIES PASS_REGULAR_EXPRESSION "exported symbols differ")
  endif()
endfunction()
