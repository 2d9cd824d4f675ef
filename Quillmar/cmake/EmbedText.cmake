# Turns a text resource (a JSON table, say) into a C++ source that returns it as a
# std::string_view, so data that people review as a file is compiled into the binary
# without a resource system or a new dependency.
#
# Configure time:  quillmar_embed_text(<out-var> FILE <path> FUNCTION <name>
#                                      NAMESPACE <ns> HEADER <include>)
#   appends the generated source to <out-var>; the source is regenerated whenever the
#   file changes.
# Build time (internal): cmake -DINPUT=… -DOUTPUT=… -DFUNCTION=… -DNAMESPACE=… -DHEADER=…
#                              -P EmbedText.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" content)
  # The text goes into a raw string literal; a file that happens to contain the closing
  # sequence would end it early, so refuse it instead of generating broken code.
  set(delimiter "quillmar_text")
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter ')${delimiter}\"'")
  endif()
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; edit that file instead.\n"
    "#include \"${HEADER}\"\n\n"
    "namespace ${NAMESPACE} {\n\n"
    "std::string_view ${FUNCTION}() {\n"
    "    static constexpr char kText[] = R\"${delimiter}(${content})${delimiter}\";\n"
    "    return {kText, sizeof(kText) - 1};\n"
    "}\n\n"
    "}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(QUILLMAR_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(quillmar_embed_text out_var)
  cmake_parse_arguments(ARG "" "FILE;FUNCTION;NAMESPACE;HEADER" "" ${ARGN})
  get_filename_component(input "${ARG_FILE}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_FUNCTION}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DFUNCTION=${ARG_FUNCTION}
            -DNAMESPACE=${ARG_NAMESPACE} -DHEADER=${ARG_HEADER} -P ${QUILLMAR_EMBED_TEXT_SCRIPT}
    DEPENDS "${input}" "${QUILLMAR_EMBED_TEXT_SCRIPT}"
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()
