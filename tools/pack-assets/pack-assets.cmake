# Helpers that turn files into sources with tarnix_pack_assets (built once for the host).

if(NOT TARGET tarnix_pack_assets)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/pack-assets ${CMAKE_BINARY_DIR}/tools/pack-assets)
endif()

# tarnix_pack_pages(<out var> <dist folder> <ns::function>)
# Generates the asset table of a page build; the folder must exist.
function(tarnix_pack_pages out_var dist function)
  if(NOT IS_DIRECTORY ${dist})
    message(FATAL_ERROR "${dist} is missing: build the pages first with tools/build-pages.sh")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dist}/*)
  string(MAKE_C_IDENTIFIER ${function} stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tarnix_pack_assets pages ${dist} ${out} ${function}
    DEPENDS tarnix_pack_assets ${files}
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
