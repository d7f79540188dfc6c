# Checks that layered folders point only down: run as
#   cmake -DLAYERS="<folder>;<folder>;..." -P VldLayerCheck.cmake
# with the folders from the lowest to the highest. A source or header of a
# folder that includes (#include "name") a header found in a higher folder
# is reported with its file, and the check fails. Each folder is
# read on its own level only: its subfolders are not part of it.
if(NOT LAYERS)
  message(FATAL_ERROR "VldLayerCheck: no LAYERS given")
endif()

# The headers of each folder, by level.
set(_level 0)
foreach(_dir ${LAYERS})
  if(NOT IS_DIRECTORY "${_dir}")
    message(FATAL_ERROR "VldLayerCheck: ${_dir} is not a folder")
  endif()
  file(GLOB _headers RELATIVE "${_dir}" "${_dir}/*.h")
  foreach(_h ${_headers})
    set(_level_of_${_h} ${_level})
    set(_folder_of_${_h} "${_dir}")
  endforeach()
  math(EXPR _level "${_level} + 1")
endforeach()

set(_faults 0)
set(_level 0)
foreach(_dir ${LAYERS})
  file(GLOB _files "${_dir}/*.h" "${_dir}/*.cpp")
  foreach(_file ${_files})
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" _name "${_line}")
      get_filename_component(_name "${_name}" NAME)
      if(DEFINED _level_of_${_name} AND _level_of_${_name} GREATER _level)
        message(NOTICE "${_file} includes \"${_name}\" of the higher folder ${_folder_of_${_name}}")
        math(EXPR _faults "${_faults} + 1")
      endif()
    endforeach()
  endforeach()
  math(EXPR _level "${_level} + 1")
endforeach()

if(_faults GREATER 0)
  message(FATAL_ERROR "VldLayerCheck: ${_faults} include(s) point up")
endif()
list(LENGTH LAYERS _count)
message(STATUS "VldLayerCheck: ${_count} folders, every include points down or sideways")
