# tarnix_fuzz(<name> [MAX_LEN bytes] [DICT file] DEPS libs...)
# The libFuzzer target <name>_fuzz of <name>_fuzz.cpp in the calling folder, and its short
# fixed run in the test suite (label fuzz) over the seeds in corpus/<name>/, with the
# dictionary DICT or <name>.dict when there is one. New inputs and crash files go to the build
# folder, never into the seeds.
function(tarnix_fuzz name)
  cmake_parse_arguments(ARG "" "MAX_LEN;DICT" "DEPS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  add_executable(${name}_fuzz ${name}_fuzz.cpp)
  target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_fuzz PRIVATE tarnix_options ${ARG_DEPS})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/found-${name})
  file(MAKE_DIRECTORY ${found})
  if(NOT ARG_DICT)
    set(ARG_DICT ${name}.dict)
  endif()
  set(dict)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
    set(dict -dict=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${name}_fuzz -runs=20000 -seed=1 -max_len=${ARG_MAX_LEN} -detect_leaks=1 ${dict}
      -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${found} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz")
  # The targets that read files do it in a scratch folder: in memory where there is one.
  if(IS_DIRECTORY /dev/shm)
    set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT TMPDIR=/dev/shm)
  endif()
endfunction()
