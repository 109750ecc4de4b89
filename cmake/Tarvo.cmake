# Helpers shared by every module's CMakeLists.

# tarvo_add_tests(NAME <target> SOURCES ... LIBRARIES ... [LABELS ...])
# One GoogleTest executable per module; every test carries the module's labels
# ("threads" marks tests that cross threads and so also run under ThreadSanitizer).
function(tarvo_add_tests)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  # A hung test fails after five minutes instead of holding a CI run to its limit.
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

# tarvo_add_thread_tests(NAME <target> SOURCES ... LIBRARIES ...)
# Tests that cross threads: labelled "threads" so the tsan preset can select them.
function(tarvo_add_thread_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  tarvo_add_tests(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES} LABELS threads)
  if(TARVO_BUILD_TESTS)
    set_property(GLOBAL APPEND PROPERTY TARVO_THREAD_TEST_TARGETS ${ARG_NAME})
  endif()
endfunction()

# The target "thread-tests" builds just the test executables that cross threads (for the
# tsan preset, which runs nothing else). Call once, after every module is added.
function(tarvo_add_thread_tests_target)
  get_property(targets GLOBAL PROPERTY TARVO_THREAD_TEST_TARGETS)
  add_custom_target(thread-tests)
  if(targets)
    add_dependencies(thread-tests ${targets})
  endif()
endfunction()
