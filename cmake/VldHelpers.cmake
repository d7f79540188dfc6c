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
# GoogleTest executable, registered with CTest under LABEL. Files named
# *_support.cpp in DIR are linked into each of that folder's tests.
function(vld_test_folder dir label)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  foreach(_t IN LISTS _tests)
    get_filename_component(_name ${_t} NAME_WE)
    set(_target ${label}_${_name})
    add_executable(${_target} ${_t} ${_support})
    target_link_libraries(${_target} PRIVATE ${ARGN} vldtestsupport GTest::gtest GTest::gtest_main)
    target_include_directories(${_target} PRIVATE ${dir})
    add_test(NAME ${_target} COMMAND ${_target})
    set_tests_properties(${_target} PROPERTIES LABELS ${label} TIMEOUT 600
      ENVIRONMENT "VLD_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};VLD_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
