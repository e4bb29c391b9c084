# Shared build helpers.

option(VANTREL_WERROR "Treat compiler warnings as errors (on in scripts/test)" OFF)
set(VANTREL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Warnings for our own targets; third-party headers come in as SYSTEM.
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(VANTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vantrel_gcc_false_positive(<target> <warning> <file name> ...): GCC's -W<warning> off for the
# named sources of <target> and nothing else. Only for warnings read and found false; the caller
# says why. A name is matched wherever the file lives, and one that matches no source is an error,
# so a stale entry cannot linger.
function(vantrel_gcc_false_positive target warning)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  foreach(name ${ARGN})
    set(found ${srcs})
    list(FILTER found INCLUDE REGEX "(^|/)${name}$")
    if(NOT found)
      message(FATAL_ERROR "-Wno-${warning}: ${target} has no source named ${name}")
    endif()
    set_property(SOURCE ${found} TARGET_DIRECTORY ${target} APPEND PROPERTY
      COMPILE_OPTIONS -Wno-${warning})
  endforeach()
endfunction()

# ---- tests ------------------------------------------------------------------------------------
# Hang guards grow with the machine: scripts/test gives the factor (a whole number, at least 1)
# from the machine's size and the tree's build; every CTest TIMEOUT below is multiplied by it, and
# the tests read the same factor from VANTREL_TEST_WAIT_SCALE (wait_scale.hpp).
set(VANTREL_TEST_WAIT_SCALE 1 CACHE STRING "Factor for the tests' hang guards (whole number >= 1)")
if(NOT VANTREL_TEST_WAIT_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VANTREL_TEST_WAIT_SCALE must be a whole number >= 1")
endif()
# A tests/ folder holds one folder per area, named after the source folder it tests. Called from
# tests/CMakeLists.txt, vantrel_label_tests(<prefix> [LIBS ...] [LABELS <folder>=<label> ...])
# makes each folder one GoogleTest executable <prefix>_<folder>_tests whose cases carry the CTest
# label <folder>, or the one LABELS gives it. LIBS (usually the tree's test-support target) are
# linked into every suite. support/ and data/ hold no suite. A folder with a CMakeLists.txt of its
# own (tests that need a wrapper such as a D-Bus session or Xvfb) is added as is; the functions
# below take its label and LIBS from VANTREL_TEST_LABEL and VANTREL_TEST_LIBS.
function(vantrel_label_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  set(VANTREL_TEST_LIBS ${ARG_LIBS})
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(folder ${dir} NAME)
    if(folder STREQUAL "support" OR folder STREQUAL "data")
      continue()
    endif()
    set(VANTREL_TEST_LABEL ${folder})
    foreach(pair ${ARG_LABELS})
      if(pair MATCHES "^${folder}=(.+)$")
        set(VANTREL_TEST_LABEL ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      continue()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    set(exe ${prefix}_${folder}_tests)
    vantrel_test_executable(${exe} SOURCES ${srcs})
    vantrel_discover_tests(${exe})
  endforeach()
endfunction()

# vantrel_test_executable(<exe> [SOURCES ...] [LIBS ...] [DEFINITIONS ...])
# A GoogleTest program: SOURCES (by default the .cpp files of the current folder), linked with
# the folder's VANTREL_TEST_LIBS, LIBS and GoogleTest; VANTREL_SOURCE_DIR and VANTREL_BINARY_DIR
# name the source and build trees.
function(vantrel_test_executable exe)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  vantrel_warnings(${exe})
  target_link_libraries(${exe} PRIVATE ${VANTREL_TEST_LIBS} ${ARG_LIBS} GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ${ARG_DEFINITIONS})
endfunction()

# vantrel_discover_tests(<exe> [LABEL <label>] [FILTER <gtest filter>] [TIMEOUT <s>])
# Every case of <exe> (or those FILTER selects) becomes a CTest test of its own.
function(vantrel_discover_tests exe)
  cmake_parse_arguments(ARG "" "LABEL;FILTER;TIMEOUT" "" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${VANTREL_TEST_LABEL})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VANTREL_TEST_WAIT_SCALE}")
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER ${ARG_FILTER})
  endif()
  gtest_discover_tests(${exe} ${filter}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# vantrel_filtered_test(<name> <exe> <gtest filter> [LABEL <label>] [TIMEOUT <s>]
#                       [LAUNCHER <command> ...] [PROPERTIES <property> <value> ...])
# One CTest test running the cases of <exe> that the filter selects, through LAUNCHER (a wrapper
# such as isolated.sh, see vantrel_isolated) when given. GoogleTest passes a filter that
# matches nothing, so the test fails when no case passed, as well as when the program fails.
function(vantrel_filtered_test name exe filter)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LAUNCHER;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${VANTREL_TEST_LABEL})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VANTREL_TEST_WAIT_SCALE}")
  add_test(NAME ${name}
    COMMAND sh ${VANTREL_CMAKE_DIR}/gtest_some_passed.sh ${ARG_LAUNCHER} $<TARGET_FILE:${exe}>
      --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    ${ARG_PROPERTIES})
endfunction()

# vantrel_isolated(<var> [XVFB <WxHxD>] [DBUS] [HOME]): sets <var> to the launcher command
# (app/tests/support/isolated.sh, ${VANTREL_ISOLATED}) that runs a test in a network namespace of
# its own, where 127.0.0.1 is the test's alone; with an Xvfb server of that screen size, a private
# D-Bus session and a new empty home and runtime folder when asked. For LAUNCHER below, or in
# front of any test command.
set(VANTREL_ISOLATED ${PROJECT_SOURCE_DIR}/app/tests/support/isolated.sh)
function(vantrel_isolated var)
  cmake_parse_arguments(ARG "DBUS;HOME" "XVFB" "" ${ARGN})
  find_program(VANTREL_UNSHARE unshare REQUIRED)
  find_program(VANTREL_IP ip REQUIRED)
  set(launcher ${VANTREL_ISOLATED})
  if(ARG_XVFB)
    find_program(VANTREL_XVFB Xvfb REQUIRED)
    list(APPEND launcher --xvfb ${ARG_XVFB})
  endif()
  if(ARG_DBUS)
    find_program(VANTREL_DBUS_DAEMON dbus-daemon REQUIRED)
    list(APPEND launcher --dbus)
  endif()
  if(ARG_HOME)
    list(APPEND launcher --home)
  endif()
  set(${var} ${launcher} -- PARENT_SCOPE)
endfunction()

# vantrel_gui_test(<name> <exe> <gtest filter> <label> <timeout> <screen WxHxD> [DBUS]
#                  [PROPERTIES <property> <value> ...]): the cases of the real GTK app that the
# filter selects, in a network namespace, an Xvfb server and a home folder of their own (and a
# private D-Bus session with DBUS), so each may serve its test page on the front-end address
# 127.0.0.1:1421 while the others run, and none sees another's web engine cache or settings.
function(vantrel_gui_test name exe filter label timeout screen)
  cmake_parse_arguments(ARG "DBUS" "" "PROPERTIES" ${ARGN})
  set(dbus)
  if(ARG_DBUS)
    set(dbus DBUS)
  endif()
  vantrel_isolated(launcher XVFB ${screen} ${dbus} HOME)
  vantrel_filtered_test(${name} ${exe} ${filter} LABEL "${label}" TIMEOUT ${timeout}
    LAUNCHER ${launcher} PROPERTIES ${ARG_PROPERTIES})
endfunction()
