# Shared compile options and the two helpers every module and test folder uses.

add_library(tarnix_options INTERFACE)
target_include_directories(tarnix_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# base/program_version.h, from the project's version and identifier.
set(TARNIX_IDENTIFIER com.tarnix.app)
configure_file(${PROJECT_SOURCE_DIR}/src/base/program_version.h.in
  ${PROJECT_BINARY_DIR}/generated/base/program_version.h @ONLY)
target_include_directories(tarnix_options INTERFACE ${PROJECT_BINARY_DIR}/generated)
target_compile_options(tarnix_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
target_compile_definitions(tarnix_options INTERFACE ASIO_NO_DEPRECATED)
# Our copies of libstdc++'s inline templates stay ours: exported, they would stand in for the
# copies inside WebKit's libraries, which the sanitizers' type checks then misjudge.
target_compile_options(tarnix_options INTERFACE -fvisibility-inlines-hidden)
# The presets build each target as a few batches of its files (CMAKE_UNITY_BUILD), which
# parses the shared headers once a batch. gcc 12 then takes an anonymous type in a coroutine
# frame of an included file for one a header exposes, and, inlining more across the batch,
# pairs the delete of asio's coroutine frames with an allocation that is not its own.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tarnix_options INTERFACE -Wno-subobject-linkage -Wno-mismatched-new-delete)
endif()
if(TARNIX_WERROR)
  target_compile_options(tarnix_options INTERFACE -Werror)
endif()
if(TARNIX_SANITIZE)
  target_compile_options(tarnix_options INTERFACE -fsanitize=${TARNIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tarnix_options INTERFACE -fsanitize=${TARNIX_SANITIZE})
  if(TARNIX_SANITIZE MATCHES "thread")
    # asio's fenced blocks call atomic_thread_fence, which gcc's thread sanitizer does not
    # model and warns about; asio hands its handlers over through its scheduler's mutex,
    # which the sanitizer does see.
    target_compile_options(tarnix_options INTERFACE -Wno-tsan)
  endif()
endif()
option(TARNIX_FUZZ "Instrument everything for libFuzzer (clang only)" OFF)
if(TARNIX_FUZZ)
  # clang 14 cannot assemble coroutine frames that carry both the coverage counters and the
  # function-type check's prologue data ("Cannot represent a difference across sections").
  target_compile_options(tarnix_options INTERFACE -fsanitize=fuzzer-no-link -fno-sanitize=function)
  # asio does not detect clang 14's coroutines over libstdc++.
  target_compile_definitions(tarnix_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tarnix_options INTERFACE Threads::Threads)

# tarnix_module(<name> [SOURCES extra...] [DEPS libs...])
# A static library tarnix_<name> of every .cpp in the calling folder plus SOURCES.
function(tarnix_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tarnix_${name} STATIC ${sources} ${ARG_SOURCES})
  target_link_libraries(tarnix_${name} PUBLIC tarnix_options ${ARG_DEPS})
endfunction()

# tarnix_tests(<name> [SOURCES extra...] [DEPS libs...] [LABELS labels...] [SERIAL])
# One test binary <name>_tests of every *_test.cpp in the calling folder, on the shared main
# (tests/testing) that clears the key and proxy variables and gives the tests a fresh HOME.
function(tarnix_tests name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name}_tests ${sources} ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE tarnix_options tarnix_test_main ${ARG_DEPS})
  # Test discovery flattens list-valued properties, so the labels travel as one label joined
  # by commas; ctest -L takes a regular expression, so -L x11 still selects it.
  string(REPLACE ";" "," labels "${name};${ARG_LABELS}")
  set(props LABELS "${labels}")
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tarnix_pkg_modules(<prefix> modules...)
# pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET ...) without the --export-dynamic that
# gmodule asks for on behalf of GtkBuilder's signal lookup, which Tarnix does not use: an
# executable that exports every symbol costs start-up time.
macro(tarnix_pkg_modules prefix)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  get_target_property(_tarnix_pkg_options PkgConfig::${prefix} INTERFACE_LINK_OPTIONS)
  if(_tarnix_pkg_options)
    list(REMOVE_ITEM _tarnix_pkg_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_OPTIONS "${_tarnix_pkg_options}")
  endif()
endmacro()

# tarnix_lazy_library(<target> <prefix> <define>)
# For a library that <target> opens at run time (src/lazy_lib) in place of linking it: the
# compile flags of the pkg-config module found as <prefix>, and <define> set to the soname
# of the library it names, read from the file itself.
function(tarnix_lazy_library target prefix define)
  target_include_directories(${target} PRIVATE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${${prefix}_CFLAGS_OTHER})
  list(GET ${prefix}_LINK_LIBRARIES 0 file)
  execute_process(COMMAND ${CMAKE_READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "No soname in ${file}")
  endif()
  target_compile_definitions(${target} PRIVATE ${define}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} PUBLIC tarnix_lazy_lib)
endfunction()

# tarnix_program_version(<target> <version>)
# Compiles <target> as another version of the program (a test's older or newer release): its
# base/program_version.h says <version>.
function(tarnix_program_version target version)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" matched "${version}")
  if(NOT matched)
    message(FATAL_ERROR "tarnix_program_version: ${version} is not major.minor.patch")
  endif()
  set(PROJECT_VERSION ${version})
  set(PROJECT_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(PROJECT_VERSION_MINOR ${CMAKE_MATCH_2})
  set(PROJECT_VERSION_PATCH ${CMAKE_MATCH_3})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-version)
  configure_file(${PROJECT_SOURCE_DIR}/src/base/program_version.h.in ${dir}/base/program_version.h
                 @ONLY)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
endfunction()
