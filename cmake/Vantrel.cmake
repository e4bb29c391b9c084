# Shared build helpers.

# Warnings for our own targets; third-party headers come in as SYSTEM.
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# Every folder tests/<label>/ becomes one GoogleTest executable whose cases carry
# the CTest label <label>. A folder with its own CMakeLists.txt is added as is
# (for tests that need a wrapper such as a D-Bus session or Xvfb).
function(vantrel_label_tests tests_dir prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB label_dirs LIST_DIRECTORIES true ${tests_dir}/*)
  foreach(dir ${label_dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(label ${dir} NAME)
    if(label STREQUAL "support" OR label STREQUAL "data")
      continue()
    endif()
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      continue()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    set(exe ${prefix}_${label}_tests)
    add_executable(${exe} ${srcs})
    vantrel_warnings(${exe})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(EXISTS ${tests_dir}/support)
      target_include_directories(${exe} PRIVATE ${tests_dir}/support)
    endif()
    target_compile_definitions(${exe} PRIVATE
      VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300)
  endforeach()
endfunction()

# vantrel_gui_test(<name> <exe> <gtest filter> <label> <timeout> <screen WxHxD>): one test of
# the real GTK app in its own Xvfb server. Each serves its test page on the front-end address
# 127.0.0.1:1421, so they never run at the same time.
function(vantrel_gui_test name exe filter label timeout screen)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME ${name}
    COMMAND ${XVFB_RUN} -a -s "-screen 0 ${screen}" $<TARGET_FILE:${exe}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${timeout}
    RESOURCE_LOCK vantrel_port_1421)
endfunction()
