# Writes a C++ file that holds each JSON Schema of docs/schema/ as a string
# constant, so that the MCP server describes its tools with the same schemas
# that are installed for callers. Run at configure time; the schemas are
# configure dependencies, so editing one regenerates the file.
function(jot_embed_schemas output)
  file(GLOB _schemas ${PROJECT_SOURCE_DIR}/docs/schema/*.schema.json)
  list(SORT _schemas)
  set(_text "// Generated from docs/schema/ by cmake/EmbedSchemas.cmake; do not edit.\n")
  string(APPEND _text "#include \"mcp/schemas.h\"\n\nnamespace jot::mcp {\n\n")
  string(APPEND _text "const std::vector<EmbeddedSchema>& EmbeddedSchemas() {\n")
  string(APPEND _text "  static const std::vector<EmbeddedSchema>* schemas = new std::vector<EmbeddedSchema>{\n")
  foreach(_schema IN LISTS _schemas)
    get_filename_component(_name ${_schema} NAME)
    string(REPLACE ".schema.json" "" _name "${_name}")
    file(READ ${_schema} _json)
    string(APPEND _text "      {\"${_name}\", R\"jotline_schema(${_json})jotline_schema\"},\n")
  endforeach()
  string(APPEND _text "  };\n  return *schemas;\n}\n\n}  // namespace jot::mcp\n")
  file(CONFIGURE OUTPUT ${output} CONTENT "${_text}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_schemas})
endfunction()
