# Helpers that turn files into sources with tarnix_pack_assets (built once for the host).

if(NOT TARGET tarnix_pack_assets)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/pack-assets ${CMAKE_BINARY_DIR}/tools/pack-assets)
endif()

# tarnix_pack_pages(<out var> <dist folder> <ns::function> [BUILT_BY <script>])
# Generates the asset table of a page folder, which must exist. With BUILT_BY the folder is
# the output of a page build: the script (which does nothing when the pages are up to date)
# runs again whenever a file of the page sources beside the folder changed, so that a plain
# build never packs old pages.
function(tarnix_pack_pages out_var dist function)
  cmake_parse_arguments(ARG "" "BUILT_BY" "" ${ARGN})
  if(NOT IS_DIRECTORY ${dist})
    message(FATAL_ERROR "${dist} is missing: build the pages first with tools/build-pages.sh")
  endif()
  string(MAKE_C_IDENTIFIER ${function} stem)
  if(ARG_BUILT_BY)
    get_filename_component(pages ${dist} DIRECTORY)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${pages}/src/*)
    file(GLOB top CONFIGURE_DEPENDS ${pages}/*.html ${pages}/*.json ${pages}/*.js ${pages}/*.ts)
    list(APPEND sources ${top})
    set(built ${CMAKE_CURRENT_BINARY_DIR}/${stem}.pages-built)
    add_custom_command(
      OUTPUT ${built}
      COMMAND ${ARG_BUILT_BY}
      COMMAND ${CMAKE_COMMAND} -E touch ${built}
      DEPENDS ${sources}
      USES_TERMINAL
      COMMENT "Building the pages")
    # The built files' names carry hashes: the folder is read whole once the build is done.
    set(inputs ${built})
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dist}/*)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tarnix_pack_assets pages ${dist} ${out} ${function}
    DEPENDS tarnix_pack_assets ${inputs}
    COMMENT "Packing the pages of ${dist}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# tarnix_embed_files(<out var> <ns::function> <base folder> <file>...)
function(tarnix_embed_files out_var function base)
  string(MAKE_C_IDENTIFIER ${function} stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tarnix_pack_assets embed ${out} ${function} ${base} ${ARGN}
    DEPENDS tarnix_pack_assets ${ARGN}
    COMMENT "Embedding files of ${base}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
