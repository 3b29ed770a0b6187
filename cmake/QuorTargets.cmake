# Shared compile settings and helpers for every library, test and benchmark.

set(QUOR_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # gcc 12 at -O3 reports libstdc++'s own string and vector copies, and the
  # frees of coroutine frames, as out of bounds or overlapping once they are
  # inlined into our code; every report points inside the standard library at
  # a copy whose bounds are right, and later gcc releases no longer make them.
  list(APPEND QUOR_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
       -Wno-free-nonheap-object)
endif()
# Release builds (CI's) keep our own code free of warnings.
list(APPEND QUOR_WARNINGS $<$<CONFIG:Release>:-Werror>)

# Unity builds compile a target's sources in batches of eight: a build from
# nothing (CI's) pays the precompiled headers' load and the shared templates
# once per batch instead of once per file. Day-to-day builds leave it off, so
# a change recompiles one file and every file keeps its own includes honest.
option(QUOR_UNITY "Compile each target's sources in batches" OFF)
if(QUOR_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # gcc 12 reports a coroutine frame that holds a lambda from a file that is
  # not the main one as a type without linkage; a batch includes its files.
  list(APPEND QUOR_WARNINGS -Wno-subobject-linkage)
endif()

# The linker, by its -fuse-ld name (lld, gold); empty keeps the compiler's
# own. scripts/check links its programs with lld; the application's own
# build keeps the default.
set(QUOR_LINKER "" CACHE STRING "Linker to use (-fuse-ld=<name>); empty for the default")
if(QUOR_LINKER)
  add_link_options(-fuse-ld=${QUOR_LINKER})
endif()

# The process is multi-threaded throughout, and one -pthread everywhere keeps
# the precompiled headers below usable by every target (it defines _REENTRANT).
add_compile_options(-pthread)

if(QUOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Precompiled headers: most translation units spend half their compile time
# parsing the same standard library and Boost.Asio headers, and CI builds from
# nothing. Two donors compile them once (one for libraries and programs, one
# for tests, which add GoogleTest); every other target reuses their result.
# gcc takes a precompiled header only when the flags that shape it match, and
# otherwise falls back to parsing the headers as text, so a mismatch costs time
# and never correctness; -Winvalid-pch names such a mismatch.
option(QUOR_PCH "Precompile the widely used system headers" ON)
set(QUOR_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <tuple> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/experimental/concurrent_channel.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>)
# Flags for the test and benchmark programs' own code, added after the build
# type's. scripts/check builds every program from nothing to run the tests
# once and to keep the benchmarks compiling: at -O0 that code compiles in about
# half the time of -O2, while the libraries under test keep the build type's
# optimisation. Benchmark figures need a build without it.
set(QUOR_PROGRAM_FLAGS "" CACHE STRING "Extra compile flags for test and benchmark code (scripts/check: -O0)")
separate_arguments(_quor_program_flags UNIX_COMMAND "${QUOR_PROGRAM_FLAGS}")

if(QUOR_PCH)
  find_package(Boost 1.81 REQUIRED)
  find_package(GTest)
  set(_quor_pch_source ${CMAKE_BINARY_DIR}/quor_pch.cpp)
  file(CONFIGURE OUTPUT ${_quor_pch_source} CONTENT "// Donor of the shared precompiled headers.\n")
  add_library(quor_pch OBJECT ${_quor_pch_source})
  target_compile_options(quor_pch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUOR_WARNINGS}>)
  target_link_libraries(quor_pch PRIVATE Boost::headers)
  target_precompile_headers(quor_pch PRIVATE ${QUOR_PCH_HEADERS})
  # Test and benchmark code is compiled with the programs' flags, so it needs
  # donors of its own: one without GoogleTest (gcc refuses a header a macro
  # the user lacks was defined for), one with it.
  add_library(quor_program_pch OBJECT ${_quor_pch_source})
  target_compile_options(quor_program_pch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUOR_WARNINGS}> ${_quor_program_flags})
  target_link_libraries(quor_program_pch PRIVATE Boost::headers)
  target_precompile_headers(quor_program_pch PRIVATE ${QUOR_PCH_HEADERS})
  if(QUOR_TESTS AND TARGET GTest::gtest)
    add_library(quor_test_pch OBJECT ${_quor_pch_source})
    target_compile_options(quor_test_pch PRIVATE ${QUOR_WARNINGS} ${_quor_program_flags})
    target_link_libraries(quor_test_pch PRIVATE Boost::headers GTest::gtest GTest::gmock)
    target_precompile_headers(quor_test_pch PRIVATE ${QUOR_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

# quor_precompiled(<target> <donor>): <target> reuses <donor>'s precompiled
# headers, when they are built.
function(quor_precompiled target donor)
  if(TARGET ${donor})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# quor_program_code(<target> [<donor>]): <target> is test or benchmark code;
# it takes the programs' flags and a donor compiled with them (gcc refuses a
# precompiled header built at another optimisation level), quor_program_pch
# unless named.
function(quor_program_code target)
  set(_donor quor_program_pch)
  if(ARGC GREATER 1)
    set(_donor ${ARGV1})
  endif()
  target_compile_options(${target} PRIVATE ${_quor_program_flags})
  quor_precompiled(${target} ${_donor})
endfunction()

# quor_library(NAME <target> DIR <dir> [DEPS ...] [NO_PCH]): one static library
# of every .cpp in <dir> (not recursive). Include paths start at the repository
# root. NO_PCH is for the pure libraries (core, formats), which include no
# Boost: loading the shared precompiled headers costs them more than it saves.
function(quor_library)
  cmake_parse_arguments(Q "NO_PCH" "NAME;DIR" "DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp ${Q_DIR}/*.c)
  list(APPEND _srcs ${Q_SOURCES})
  add_library(${Q_NAME} STATIC ${_srcs})
  target_include_directories(${Q_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${Q_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUOR_WARNINGS}>)
  target_link_libraries(${Q_NAME} PUBLIC ${Q_DEPS})
  if(NOT Q_NO_PCH)
    quor_precompiled(${Q_NAME} quor_pch)
  endif()
endfunction()

# quor_test(NAME <exe> DIR <dir> DEPS ... [PARTS <folder>...] [LABELS ...]
# [NO_PCH] [NO_UNITY] [ONE_PROCESS <case>]): one GoogleTest program of every
# *_test.cpp in <dir> and in its PARTS, the folders of <dir> that hold one
# module's tests and make no program of their own, its cases registered with
# CTest one by one. NO_PCH as for quor_library; NO_UNITY keeps a program
# whose files share helper names out of batches.
# ONE_PROCESS registers the whole program as the one CTest case <case>, for
# cases that share costly set-up done once per process.
function(quor_test)
  cmake_parse_arguments(Q "NO_PCH;NO_UNITY" "NAME;DIR;TIMEOUT;ONE_PROCESS" "DEPS;LABELS;SOURCES;PARTS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${Q_DIR}/*_test.cpp)
  foreach(_part ${Q_PARTS})
    file(GLOB _part_srcs CONFIGURE_DEPENDS ${Q_DIR}/${_part}/*_test.cpp)
    list(APPEND _srcs ${_part_srcs})
  endforeach()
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
  if(Q_NO_PCH)
    target_compile_options(${Q_NAME} PRIVATE ${_quor_program_flags})
  else()
    quor_program_code(${Q_NAME} quor_test_pch)
  endif()
  if(Q_NO_UNITY)
    set_target_properties(${Q_NAME} PROPERTIES UNITY_BUILD OFF)
  endif()
  if(Q_ONE_PROCESS)
    add_test(NAME ${Q_ONE_PROCESS} COMMAND ${Q_NAME} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${Q_ONE_PROCESS} PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT}
                         ENVIRONMENT "QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    return()
  endif()
  gtest_discover_tests(${Q_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES TIMEOUT ${Q_TIMEOUT}
               ENVIRONMENT "QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # gtest_discover_tests flattens a list given in PROPERTIES, which kept only
  # the first label; a script CTest reads after the discovery's own sets them
  # all on the cases it lists in <program>_TESTS.
  if(Q_LABELS)
    set(_labels_script ${CMAKE_CURRENT_BINARY_DIR}/${Q_NAME}_labels.cmake)
    file(CONFIGURE OUTPUT ${_labels_script} CONTENT
"if(DEFINED @Q_NAME@_TESTS)
  set_tests_properties(\${@Q_NAME@_TESTS} PROPERTIES LABELS \"@Q_LABELS@\")
endif()
" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_script})
  endif()
endfunction()

# quor_benchmarks(): every benchmark program defined in the immediate
# subdirectories of the current source directory is program code.
function(quor_benchmarks)
  get_property(_dirs DIRECTORY PROPERTY SUBDIRECTORIES)
  foreach(_dir ${_dirs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
      get_target_property(_type ${_target} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        quor_program_code(${_target})
      endif()
    endforeach()
  endforeach()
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
