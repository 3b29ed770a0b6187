# Shared compile settings and helpers for every library, test and benchmark.

set(QUOR_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(QUOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# quor_library(NAME <target> DIR <dir> [DEPS ...]): one static library of every
# .cpp in <dir> (not recursive). Include paths start at the repository root.
function(quor_library)
  cmake_parse_arguments(Q "" "NAME;DIR" "DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp ${Q_DIR}/*.c)
  list(APPEND _srcs ${Q_SOURCES})
  add_library(${Q_NAME} STATIC ${_srcs})
  target_include_directories(${Q_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${Q_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUOR_WARNINGS}>)
  target_link_libraries(${Q_NAME} PUBLIC ${Q_DEPS})
endfunction()

# quor_test(NAME <exe> DIR <dir> DEPS ... [LABELS ...]): one GoogleTest program
# of every *_test.cpp in <dir>, its cases registered with CTest one by one.
function(quor_test)
  cmake_parse_arguments(Q "" "NAME;DIR;TIMEOUT" "DEPS;LABELS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${Q_DIR}/*_test.cpp)
  list(APPEND _srcs ${Q_SOURCES})
  if(NOT _srcs)
    return()
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 120)
  endif()
  add_executable(${Q_NAME} ${_srcs})
  target_compile_options(${Q_NAME} PRIVATE ${QUOR_WARNINGS})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${Q_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT}
               ENVIRONMENT "QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Adds every immediate subdirectory of the current source directory that has
# a CMakeLists.txt, in name order, so areas can be added without touching
# their parent.
function(quor_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
