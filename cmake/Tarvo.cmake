# Helpers shared by every module's CMakeLists.

# What every target of ours compiles and links with. Each target links it PRIVATE, so nothing
# here reaches code that is not ours, nor a consumer of a library.
add_library(TarvoOptions INTERFACE)
target_compile_options(TarvoOptions INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # One section per function and object, so that a link with --gc-sections (the launcher's)
  # keeps only what a program can reach, and the launcher's startup order can lay out single
  # functions.
  -ffunction-sections -fdata-sections)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(TarvoOptions INTERFACE -Wthread-safety)  # checks the locks annotated with Locks/ThreadSafety.hpp
endif()
# In a unity build each source is included into a batch file, so GCC takes an anonymous
# namespace type used by a class of the same source for one leaking out of a header.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(TarvoOptions INTERFACE -Wno-subobject-linkage)
endif()
# Link only the shared libraries a binary really uses: the launcher must start fast.
target_link_options(TarvoOptions INTERFACE LINKER:--as-needed)
if(TARVO_SANITIZERS)
  target_compile_options(TarvoOptions INTERFACE -fsanitize=${TARVO_SANITIZERS} -fno-omit-frame-pointer)
  target_link_options(TarvoOptions INTERFACE -fsanitize=${TARVO_SANITIZERS})
  if(TARVO_SANITIZERS MATCHES "undefined")
    target_compile_options(TarvoOptions INTERFACE -fno-sanitize-recover=all)
  endif()
endif()

# lld links in a third of the time of the default linker (test executables, the launcher).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TARVO_LINKER_LLD)

# tarvo_layer(<Layer> [INTERFACE] [SOURCES ...])
# The platform layer Platform/<Layer> as target Platform<Layer>. Its include root is a folder of
# the build tree holding one link, <Layer> -> Platform/<Layer>, so "<Layer>/X.hpp" resolves for
# the layer and for whoever links it, and an include of a layer that is not linked fails.
function(tarvo_layer layer)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${layer} SYMBOLIC)
  if(ARG_INTERFACE)
    add_library(Platform${layer} INTERFACE)
    target_include_directories(Platform${layer} INTERFACE ${root})
  else()
    add_library(Platform${layer} ${ARG_SOURCES})
    target_include_directories(Platform${layer} PUBLIC ${root})
    target_link_libraries(Platform${layer} PRIVATE TarvoOptions)
  endif()
endfunction()

# tarvo_suppress_false_positives(<warning>... FILES <file>...)
# GCC 12 warns of things inside the standard library that cannot happen once it has inlined
# them (std::string concatenation as an overlapping copy, GCC bug 105329; std::variant
# construction as an overflow, bug 106199; uninitialised reads inside std::optional); later
# releases do not. Switched off with GCC 12 for the files they appear in, each one read.
function(tarvo_suppress_false_positives)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(TRANSFORM ARG_UNPARSED_ARGUMENTS PREPEND -Wno-)
    set_property(SOURCE ${ARG_FILES} APPEND PROPERTY COMPILE_OPTIONS ${ARG_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# The test framework's headers, compiled once for every test executable. With clang only: its
# precompiled header is read lazily and takes a test file's compile time down by a few seconds,
# where GCC's (over a hundred megabytes with debug information) costs as much to load as the
# headers do to parse.
set(TARVO_TEST_PCH OFF)
if(TARVO_BUILD_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TARVO_TEST_PCH ON)
  add_library(TarvoTestHeaders OBJECT ${CMAKE_CURRENT_LIST_DIR}/TestHeaders.cpp)
  target_link_libraries(TarvoTestHeaders PRIVATE TarvoOptions GTest::gtest GTest::gmock)
  target_precompile_headers(TarvoTestHeaders PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # No build time inside the header, so that ccache can tell two builds of it apart by content.
  target_compile_options(TarvoTestHeaders PRIVATE -Xclang -fno-pch-timestamp)
endif()

# Test code compiles at -Og (GCC's optimising level for code that is debugged) where the build
# optimises further. A test file instantiates the stream and feedback templates for dozens of its
# own types: compiling tests at -O2 takes a quarter longer than at -O1, and at -O1 an eighth
# longer than at -Og, for tests that run no faster. -O0 takes longer still (everything is
# emitted, nothing inlined). The libraries and programs keep the build's level; the sanitizer
# builds keep theirs. -DTARVO_TEST_OPTIONS= compiles tests like everything else.
if(NOT DEFINED TARVO_TEST_OPTIONS AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(TARVO_TEST_OPTIONS -Og)
endif()

# tarvo_add_tests(NAME <target> SOURCES ... LIBRARIES ... [LABELS ...])
# One GoogleTest executable per module; every test carries the module's labels
# ("threads" marks tests that cross threads and so also run under ThreadSanitizer).
function(tarvo_add_tests)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE TarvoOptions ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${ARG_NAME} PRIVATE ${TARVO_TEST_OPTIONS})
  if(TARVO_LINKER_LLD)
    target_link_options(${ARG_NAME} PRIVATE -fuse-ld=lld)
  endif()
  if(TARVO_TEST_PCH)
    target_precompile_headers(${ARG_NAME} REUSE_FROM TarvoTestHeaders)
  endif()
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
