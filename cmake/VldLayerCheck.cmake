# Checks that layered folders point only down: run as
#   cmake -DLAYERS="<level>;<level>;..." -P VldLayerCheck.cmake
# with the levels from the lowest to the highest. A level is one folder, or
# several joined by "|" that stand side by side. A source or header of a
# folder that includes (#include "name") a header found in a higher level,
# or in another folder of its own level, is reported with its file, and the
# check fails. Each folder is read on its own only: its subfolders are not
# part of it.
#
# ALLOWED (optional) lists includes that point up and are known, each as
# "<file name>><header>" (drivetable.cpp>winreg.h): they are not reported,
# and an allowed include that no longer occurs fails the check, so the list
# only ever shrinks.
cmake_minimum_required(VERSION 3.25)
if(NOT LAYERS)
  message(FATAL_ERROR "VldLayerCheck: no LAYERS given")
endif()

# The headers of each folder, by level.
set(_level 0)
foreach(_entry ${LAYERS})
  string(REPLACE "|" ";" _dirs "${_entry}")
  foreach(_dir ${_dirs})
    if(NOT IS_DIRECTORY "${_dir}")
      message(FATAL_ERROR "VldLayerCheck: ${_dir} is not a folder")
    endif()
    file(GLOB _headers RELATIVE "${_dir}" "${_dir}/*.h")
    foreach(_h ${_headers})
      set(_level_of_${_h} ${_level})
      set(_folder_of_${_h} "${_dir}")
    endforeach()
  endforeach()
  math(EXPR _level "${_level} + 1")
endforeach()

set(_faults 0)
set(_allowed_seen "")
set(_level 0)
foreach(_entry ${LAYERS})
  string(REPLACE "|" ";" _dirs "${_entry}")
  foreach(_dir ${_dirs})
    file(GLOB _files "${_dir}/*.h" "${_dir}/*.cpp")
    foreach(_file ${_files})
      file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
      foreach(_line ${_lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" _name "${_line}")
        get_filename_component(_name "${_name}" NAME)
        if(NOT DEFINED _level_of_${_name})
          continue()
        endif()
        get_filename_component(_file_name "${_file}" NAME)
        if(NOT _level_of_${_name} LESS _level AND "${_file_name}>${_name}" IN_LIST ALLOWED)
          list(APPEND _allowed_seen "${_file_name}>${_name}")
          continue()
        endif()
        if(_level_of_${_name} GREATER _level)
          message(NOTICE "${_file} includes \"${_name}\" of the higher folder ${_folder_of_${_name}}")
          math(EXPR _faults "${_faults} + 1")
        elseif(_level_of_${_name} EQUAL _level AND NOT _folder_of_${_name} STREQUAL _dir)
          message(NOTICE "${_file} includes \"${_name}\" of the folder beside it ${_folder_of_${_name}}")
          math(EXPR _faults "${_faults} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
  math(EXPR _level "${_level} + 1")
endforeach()

foreach(_allowed ${ALLOWED})
  if(NOT _allowed IN_LIST _allowed_seen)
    message(NOTICE "the allowed include ${_allowed} no longer points up or sideways: take it off the list")
    math(EXPR _faults "${_faults} + 1")
  endif()
endforeach()

if(_faults GREATER 0)
  message(FATAL_ERROR "VldLayerCheck: ${_faults} include(s) point up or sideways")
endif()
list(LENGTH LAYERS _count)
message(STATUS "VldLayerCheck: ${_count} levels, every include points down or within its folder")
