# rezaz_embed_files(<target> NAMESPACE <ns> FILES <name>=<path>... [DEPENDS <targets>...])
#
# Compiles files into a static library <target>: a generated C++ source holds their bytes, and the
# generated header "<target>.h" declares `std::span<const framework::EmbeddedFile> <ns>::files()`.
# <name> is the path the file is served under ("index.html"). The source is made again whenever one of
# the files changes.
function(rezaz_embed_files target)
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_files_script.cmake")
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "NAMESPACE" "FILES;DEPENDS")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(source "${out_dir}/${target}.cpp")
  set(header "${out_dir}/${target}.h")
  set(paths)
  foreach(entry IN LISTS EMBED_FILES)
    string(FIND "${entry}" "=" split)
    math(EXPR after "${split} + 1")
    string(SUBSTRING "${entry}" ${after} -1 path)
    list(APPEND paths "${path}")
  endforeach()
  string(REPLACE ";" "|" joined "${EMBED_FILES}")
  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT_SOURCE=${source}" "-DOUT_HEADER=${header}"
            "-DNAMESPACE=${EMBED_NAMESPACE}" "-DHEADER_NAME=${target}.h" "-DFILES=${joined}"
            -P "${script}"
    DEPENDS ${paths} "${script}" ${EMBED_DEPENDS}
    COMMENT "Embedding files into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${source}" "${header}")
  target_include_directories(${target} PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC framework_core)
endfunction()
