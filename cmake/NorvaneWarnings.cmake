# SPDX-License-Identifier: LGPL-2.1-or-later
# One warning level for every target of the project.
set(NORVANE_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-qual -Wnull-dereference
  -Wimplicit-fallthrough -Wundef -Wmissing-declarations)
set(NORVANE_CXX_WARNINGS -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
if(NORVANE_WERROR)
  list(APPEND NORVANE_WARNINGS -Werror)
endif()

# Applies the project's warning level to a target.
function(norvane_warnings target)
  target_compile_options(${target} PRIVATE ${NORVANE_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:${NORVANE_CXX_WARNINGS}>)
endfunction()
