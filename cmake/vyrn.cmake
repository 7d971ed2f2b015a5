# Helpers shared by every folder's CMakeLists.txt.
find_package(PkgConfig REQUIRED)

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
  else()
    add_library(${V_NAME} INTERFACE)
    target_include_directories(${V_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${V_NAME} INTERFACE ${V_DEPS})
  endif()
endfunction()

# vyrn_tests(NAME <test exe> DEPS ...)
# Builds tests/*.cpp of the current folder into one GoogleTest program registered with CTest.
function(vyrn_tests)
  cmake_parse_arguments(V "" "NAME" "DEPS" ${ARGN})
  if(NOT VYRN_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${V_NAME} ${_srcs})
  # A failure names its file and line without debug information, and tests need not the last
  # bit of speed: this compiles them in about half the time.
  target_compile_options(${V_NAME} PRIVATE -O1 -g0)
  target_include_directories(${V_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${V_NAME} PRIVATE ${V_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${V_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VYRN_UI_HEADLESS=1;VYRN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
