# SPDX-License-Identifier: LGPL-2.1-or-later
# The port layer owns what it expects of the GeBE vendor library (printer/prn_aps/vendor):
# no product code under printer/ names a header of our stand-in, nor is compiled with the
# stand-in's folder on its include path, so the maker's library could replace the stand-in
# without a source change.
#   cmake -DSOURCE_DIR=... -DCOMPILE_COMMANDS=.../compile_commands.json -P vendor_interface_owner.cmake
set(standin_dir "${SOURCE_DIR}/gebeusbcontrol")

file(GLOB_RECURSE product_files "${SOURCE_DIR}/printer/*.cpp" "${SOURCE_DIR}/printer/*.h")
foreach(file IN LISTS product_files)
  file(STRINGS "${file}" includes REGEX "^#include[ \t]*[<\"]gebeusbcontrol")
  if(includes)
    message(SEND_ERROR "${file} includes the stand-in's header: ${includes}")
  endif()
endforeach()

file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(compiled 0)
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(FIND "${file}" "${SOURCE_DIR}/printer/" at)
  if(NOT at EQUAL 0)
    continue()
  endif()
  math(EXPR compiled "${compiled} + 1")
  string(JSON command GET "${commands}" ${i} command)
  string(FIND "${command}" "${standin_dir}" found)
  if(NOT found EQUAL -1)
    message(SEND_ERROR "${file} is compiled with the stand-in's folder: ${command}")
  endif()
endforeach()
if(compiled EQUAL 0)
  message(FATAL_ERROR "no file under printer/ in ${COMPILE_COMMANDS}")
endif()
message(STATUS "${compiled} compilations of printer/ checked")
