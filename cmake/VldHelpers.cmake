# Helpers shared by the folders' CMakeLists.
#
# vld_library(NAME DEPS...): one static library per source folder, made of
# every .cpp in the folder; the folder is its public include directory.
function(vld_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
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

# vld_test_folder(DIR LABEL LIBS...): every test_*.cpp under DIR becomes one
# GoogleTest executable. The files named *_support.cpp in DIR are compiled
# once, as the folder's object library, and linked into each of its tests.
# Every test case is registered with CTest on its own, as
# <label>_<file>.<Suite>.<Case> under LABEL, and runs in a process of its
# own, so CTest spreads the cases of one program over the cores.
function(vld_test_folder dir label)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  set(_libs ${ARGN} vldtestsupport GTest::gtest)
  if(_support)
    get_filename_component(_folder ${dir} NAME)
    set(_supportlib vldtest_${_folder}_support)
    # An object library keeps the link as it was with the sources listed in
    # each program: every support object is linked, whatever a test uses.
    add_library(${_supportlib} OBJECT ${_support})
    target_link_libraries(${_supportlib} PUBLIC ${_libs})
    target_include_directories(${_supportlib} PUBLIC ${dir})
    list(PREPEND _libs ${_supportlib})
  endif()
  foreach(_t IN LISTS _tests)
    get_filename_component(_name ${_t} NAME_WE)
    set(_target ${label}_${_name})
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${_libs} GTest::gtest_main)
    target_include_directories(${_target} PRIVATE ${dir})
    gtest_discover_tests(${_target}
      TEST_PREFIX ${_target}.
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      # The properties reach the discovered tests as a flat list, so each
      # list-valued property carries one entry.
      PROPERTIES LABELS ${label} TIMEOUT 600
        ENVIRONMENT "VLD_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
        ENVIRONMENT_MODIFICATION "VLD_TEST_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
