# Helpers shared by every folder's CMakeLists.txt.
find_package(PkgConfig REQUIRED)

# Most of a file's build time goes to the headers it shares with every other file of its
# target (the standard library, nlohmann/json, GoogleTest) and to the templates they all
# instantiate again. A large target parses those headers once and compiles its files in
# batches, so each batch parses and instantiates them once for several files.
option(VYRN_PCH "Precompile the headers shared by the files of the large targets" ON)
option(VYRN_UNITY "Compile the files of the large targets in batches" ON)
# Ten files per library batch cost about a sixth less than six, and the heaviest batch still
# compiles in under a minute.
set(VYRN_UNITY_BATCH 10 CACHE STRING "Files per batch of a large library")
# Six test files per batch cost about a tenth less than four (the settings tests: 989 to 874
# processor-seconds at -O1, measured side by side); the heaviest batch, at -O1, took 57 s and
# 1.6 GB, and -Og takes a tenth off that.
set(VYRN_UNITY_TEST_BATCH 6 CACHE STRING "Files per batch of a large test program")
# What a long waiting turn of the window's loop does in the tests: fail stops the test where
# the window froze. A sanitized build turns several times slower, so its run only warns and
# checks the sanitizers' own reports (scripts/test-sanitize sets warn).
set(VYRN_TEST_WATCHDOG fail CACHE STRING "Watchdog mode in the tests: fail or warn")
set_property(CACHE VYRN_TEST_WATCHDOG PROPERTY STRINGS fail warn)
# A warning fails the build: the code is warning-free with g++ 12 and stays so. The sanitized
# build (scripts/test-sanitize) turns it off: instrumented code makes g++ see paths it warns
# about in sound code, and that run checks the sanitizers' reports, not warnings.
option(VYRN_WERROR "Treat compiler warnings as errors" ON)
if(VYRN_WERROR)
  add_compile_options(-Werror)
endif()
# Batching repays itself from three files on: the small libraries and test programs together
# cost a fifth less so.
set(VYRN_LARGE_MIN_SOURCES 3)
set(VYRN_PCH_COMMON
  <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory> <optional>
  <string> <string_view> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)

# vyrn_large_target(<target> [BATCH <files per batch>] [header ...])
# For a C++ target with enough files to repay it: precompiles the common headers and the
# given ones and, with BATCH, compiles the files in batches (a file that must stand alone
# sets SKIP_UNITY_BUILD_INCLUSION). Names local to a file must then differ between the files
# of a target.
function(vyrn_large_target target)
  cmake_parse_arguments(V "" "BATCH" "" ${ARGN})
  get_target_property(_srcs ${target} SOURCES)
  list(LENGTH _srcs _n)
  if(_n LESS VYRN_LARGE_MIN_SOURCES)
    return()
  endif()
  if(VYRN_PCH)
    # The targets given are C++ only, so one header serves every file.
    target_precompile_headers(${target} PRIVATE ${VYRN_PCH_COMMON} ${V_UNPARSED_ARGUMENTS})
  endif()
  if(VYRN_UNITY AND V_BATCH)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${V_BATCH})
    # Batched, a file's classes look to the compiler as if a header defined them, and it warns
    # about every one that uses a type of the file's anonymous namespace.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# vyrn_batch_apart(<target> <files per batch> <source> ...)
# For a batched target: compiles the given sources in batches of their own, apart from the
# target's other files, which keep their batches. For sources that must not share a batch with
# the rest but need no batch to themselves alone.
function(vyrn_batch_apart target batch)
  get_target_property(_unity ${target} UNITY_BUILD)
  if(NOT _unity)
    return()
  endif()
  get_target_property(_size ${target} UNITY_BUILD_BATCH_SIZE)
  get_target_property(_srcs ${target} SOURCES)
  set(_i 0)
  set(_j 0)
  foreach(_src IN LISTS _srcs)
    get_source_file_property(_skip ${_src} SKIP_UNITY_BUILD_INCLUSION)
    if(_skip OR NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    if(_src IN_LIST ARGN)
      math(EXPR _g "${_j} / ${batch}")
      math(EXPR _j "${_j} + 1")
      set_source_files_properties(${_src} PROPERTIES UNITY_GROUP apart_${_g})
    else()
      math(EXPR _g "${_i} / ${_size}")
      math(EXPR _i "${_i} + 1")
      set_source_files_properties(${_src} PROPERTIES UNITY_GROUP ${_g})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# vyrn_library(NAME <target> [DEPS ...] [PKG ...])
# Builds src/*.cpp of the current folder into a static library with include/ public.
function(vyrn_library)
  cmake_parse_arguments(V "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(_srcs)
    add_library(${V_NAME} STATIC ${_srcs})
    target_include_directories(${V_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${V_NAME} PUBLIC ${V_DEPS} PRIVATE ${V_PRIVATE_DEPS})
    vyrn_large_target(${V_NAME} BATCH ${VYRN_UNITY_BATCH})
  else()
    add_library(${V_NAME} INTERFACE)
    target_include_directories(${V_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${V_NAME} INTERFACE ${V_DEPS})
  endif()
endfunction()

# vyrn_tests(NAME <test exe> DEPS ... [PCH header ...])
# Builds tests/*.cpp of the current folder into one GoogleTest program registered with CTest.
function(vyrn_tests)
  cmake_parse_arguments(V "" "NAME" "DEPS;PCH" ${ARGN})
  if(NOT VYRN_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${V_NAME} ${_srcs})
  # A failure names its file and line without debug information, and tests need not the last
  # bit of speed: this compiles them in about half the time of -O2 -g1. -Og drops the -O1
  # passes that only make code faster: a test batch compiles 6-14 % quicker (measured side by
  # side on one processor each), while -O0 made the window tests slow under the watchdog.
  # Cases written with designated initializers leave out the fields they do not need, which
  # g++ 12 reports although the fields have their defaults.
  target_compile_options(${V_NAME} PRIVATE -Og -g0 -Wno-missing-field-initializers)
  target_include_directories(${V_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${V_NAME} PRIVATE ${V_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test files are heavier (window tests build the whole application): smaller batches keep
  # each compile under a minute and 1.7 GB.
  vyrn_large_target(${V_NAME} BATCH ${VYRN_UNITY_TEST_BATCH} <gtest/gtest.h> ${V_PCH})
  # No test reaches the machine's own system bus: a test that wants one starts a private bus
  # and points this variable at it. The environment is set by a file read after the discovered
  # tests: a list handed through gtest_discover_tests reaches the tests as its first entry only.
  gtest_discover_tests(${V_NAME} DISCOVERY_TIMEOUT 60)
  set(_env "VYRN_UI_HEADLESS=1;VYRN_WATCHDOG=${VYRN_TEST_WATCHDOG};VYRN_WATCHDOG_STRICT=1;VYRN_SOURCE_DIR=${CMAKE_SOURCE_DIR};DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vyrn-tests-have-no-system-bus")
  set(_env_file "${CMAKE_CURRENT_BINARY_DIR}/${V_NAME}_environment.cmake")
  file(WRITE "${_env_file}"
    "if(${V_NAME}_TESTS)\n  set_tests_properties(\${${V_NAME}_TESTS} PROPERTIES ENVIRONMENT [==[${_env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_env_file}")
endfunction()
