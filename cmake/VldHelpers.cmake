# Helpers shared by the folders' CMakeLists.
#
# vld_library(NAME DEPS...): one static library per source folder, made of
# every .cpp in the folder; the folder is its public include directory. Its
# modules share the precompiled standard headers of vld_pch when the build
# has one, unless VLD_OWN_PCH names it (see the top-level CMakeLists.txt).
function(vld_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    if(TARGET vld_pch AND NOT name IN_LIST VLD_OWN_PCH)
      target_precompile_headers(${name} REUSE_FROM vld_pch)
    endif()
    if(ARGN)
      target_link_libraries(${name} PUBLIC ${ARGN})
    endif()
  else()
    # A folder whose modules are still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  endif()
endfunction()

# With VLD_TEST_SYNTAX_ONLY, a test target's sources are compiled for their
# warnings alone: the compiler writes no object, and the launcher leaves an
# empty one where the build expects it.
function(_vld_syntax_only target)
  if(VLD_TEST_SYNTAX_ONLY)
    target_compile_options(${target} PRIVATE -fsyntax-only)
    set_target_properties(${target} PROPERTIES
      CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/VldSyntaxOnly.sh)
  endif()
endfunction()

# vld_test_folder(DIR LABEL LIBS...): every test_*.cpp under DIR becomes one
# GoogleTest executable. The files named *_support.cpp in DIR are compiled
# once, as the folder's object library, and linked into each of its tests.
# Every test case is registered with CTest on its own (the program lists
# its cases as soon as it is linked, so the listing runs in the parallel
# build rather than one program after another when ctest starts), as
# <label>_<file>.<Suite>.<Case> under LABEL, and runs in a process of its
# own, so CTest spreads the cases of one program over the cores. With
# ONE_PROCESS before the libraries, each program is one CTest test instead,
# its cases run one after the other in one process (for programs whose
# cases share a costly start, such as the window toolkit's).
function(vld_test_folder dir label)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  set(_one_process FALSE)
  set(_args ${ARGN})
  if(_args)
    list(GET _args 0 _first)
    if(_first STREQUAL "ONE_PROCESS")
      set(_one_process TRUE)
      list(REMOVE_AT _args 0)
    endif()
  endif()
  set(_libs ${_args} vldtestsupport GTest::gtest)
  if(_support)
    get_filename_component(_folder ${dir} NAME)
    set(_supportlib vldtest_${_folder}_support)
    # An object library keeps the link as it was with the sources listed in
    # each program: every support object is linked, whatever a test uses.
    add_library(${_supportlib} OBJECT ${_support})
    target_link_libraries(${_supportlib} PUBLIC ${_libs})
    target_include_directories(${_supportlib} PUBLIC ${dir})
    _vld_syntax_only(${_supportlib})
    list(PREPEND _libs ${_supportlib})
  endif()
  foreach(_t IN LISTS _tests)
    get_filename_component(_name ${_t} NAME_WE)
    set(_target ${label}_${_name})
    if(VLD_TEST_SYNTAX_ONLY)
      # Checked for warnings only: a target of the same name (so that the
      # folders' settings still apply), no program and no test.
      add_library(${_target} OBJECT ${_t})
      target_link_libraries(${_target} PRIVATE ${_libs})
      target_include_directories(${_target} PRIVATE ${dir})
      _vld_syntax_only(${_target})
      if(TARGET vldtest_pch)
        target_precompile_headers(${_target} REUSE_FROM vldtest_pch)
      endif()
      continue()
    endif()
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${_libs} GTest::gtest_main)
    target_include_directories(${_target} PRIVATE ${dir})
    if(TARGET vldtest_pch)
      target_precompile_headers(${_target} REUSE_FROM vldtest_pch)
    endif()
    # The properties reach discovered tests as a flat list, so each
    # list-valued property carries one entry. VLD_TEST_FIXTURE, when the
    # caller sets it, names the CTest fixture every test of the folder needs.
    set(_props LABELS ${label} TIMEOUT 600
      ENVIRONMENT "VLD_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
      ENVIRONMENT_MODIFICATION "VLD_TEST_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
    if(VLD_TEST_FIXTURE)
      list(APPEND _props FIXTURES_REQUIRED ${VLD_TEST_FIXTURE})
    endif()
    if(_one_process)
      add_test(NAME ${_target} COMMAND ${_target})
      set_tests_properties(${_target} PROPERTIES ${_props})
      continue()
    endif()
    gtest_discover_tests(${_target}
      TEST_PREFIX ${_target}.
      DISCOVERY_MODE POST_BUILD
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${_props})
  endforeach()
endfunction()

# Front ends. The client core calls psYield and psUiCallback by name and
# leaves their bodies to the front end a program links (the console client's
# in client/cli, the graphical client's). vld_front_end(LIB) marks a library
# as one. Every executable that links the core (vldfoundation, and so
# vldsession) must link a front end; vld_check_front_ends() checks that for
# every executable once the whole tree is configured, so a program without
# one fails at configure time instead of at link time.
function(vld_front_end lib)
  set_property(TARGET ${lib} PROPERTY VLD_FRONT_END TRUE)
  # The core's references to psYield follow the front end on the link line;
  # asking for the symbol from the start pulls the body out of the archive.
  target_link_options(${lib} INTERFACE "LINKER:--undefined=psYield")
endfunction()

# The targets a target links, directly and through the libraries it links.
function(_vld_linked_targets target out)
  set(_seen "")
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _t)
    foreach(_prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_libs ${_t} ${_prop})
      if(NOT _libs)
        continue()
      endif()
      foreach(_l IN LISTS _libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _l "${_l}")
        if(TARGET "${_l}" AND NOT _l IN_LIST _seen)
          list(APPEND _seen ${_l})
          list(APPEND _todo ${_l})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

function(_vld_directory_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    _vld_directory_targets(${_d} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(vld_check_front_ends)
  _vld_directory_targets(${CMAKE_SOURCE_DIR} _targets)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type STREQUAL "EXECUTABLE")
      continue()
    endif()
    _vld_linked_targets(${_t} _linked)
    if(NOT vldfoundation IN_LIST _linked)
      continue()
    endif()
    set(_front_end "")
    foreach(_l IN LISTS _linked)
      get_target_property(_is ${_l} VLD_FRONT_END)
      if(_is)
        set(_front_end ${_l})
      endif()
    endforeach()
    if(NOT _front_end)
      message(FATAL_ERROR "${_t} links the client core but no front end: link one (vldcli, or another "
                          "library marked with vld_front_end) for psYield and psUiCallback")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vld_check_front_ends)

# vld_export_names(TABLE OUTVAR): the names of an export table (one a line,
# '#' starts a comment line); the build is configured again when it changes.
function(vld_export_names table outvar)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} _names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  set(${outvar} ${_names} PARENT_SCOPE)
endfunction()

# vld_version_script(TABLE MAP): writes MAP, a linker version script under
# which a shared library exports exactly the names of the export table.
function(vld_version_script table map)
  vld_export_names(${table} _names)
  list(JOIN _names ";\n    " _global)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${_global};\n  local: *;\n};\n")
endfunction()
