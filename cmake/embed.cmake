# meterly_embed(<target> <namespace> <files...>)
# Compiles files into the program as byte arrays and adds a lookup table of (name, bytes) to <target>:
#   namespace <namespace> { extern const EmbeddedFile kFiles[]; extern const std::size_t kFileCount; }
# The name of each entry is the file name without folders.
#
# meterly_embed_built(<target> <namespace> <files...>) does the same for files another build step makes
# (their rule must be in the same folder): the table is written when they change, at build time.
#
# In script mode (cmake -DEMBED_OUT=... -DEMBED_NS=... -DEMBED_FILES=a;b -P embed.cmake) it writes the table.

function(meterly_embed_write out ns)
  set(body "// Generated from the files listed in CMake. Do not edit.\n")
  string(APPEND body "#include \"util/embedded.hpp\"\n\nnamespace ${ns} {\nnamespace {\n")
  set(table "")
  set(i 0)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs "${f}" ABSOLUTE)
    get_filename_component(name "${f}" NAME)
    file(READ "${abs}" hex HEX)
    file(SIZE "${abs}" size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    # An empty file still needs one element; its size in the table stays 0.
    if(size EQUAL 0)
      set(bytes "0x00,")
    endif()
    string(APPEND body "const unsigned char d${i}[] = {\n${bytes}};\n")
    string(APPEND table "    {\"${name}\", {d${i}, ${size}}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND body "}  // namespace\n\nextern const meterly::EmbeddedFile kFiles[];\nextern const std::size_t kFileCount;\nconst meterly::EmbeddedFile kFiles[] = {\n${table}};\n")
  string(APPEND body "const std::size_t kFileCount = ${i};\n}  // namespace ${ns}\n")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL body)
    file(WRITE "${out}" "${body}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_OUT)
  meterly_embed_write("${EMBED_OUT}" "${EMBED_NS}" ${EMBED_FILES})
  return()
endif()

set(METERLY_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(meterly_embed target ns)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${ns}_embedded.cpp")
  foreach(f IN LISTS ARGN)
    get_filename_component(abs "${f}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${abs}")
  endforeach()
  meterly_embed_write("${out}" "${ns}" ${ARGN})
  target_sources(${target} PRIVATE "${out}")
endfunction()

function(meterly_embed_built target ns)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${ns}_embedded.cpp")
  string(REPLACE ";" "\\;" files "${ARGN}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DEMBED_OUT=${out}" "-DEMBED_NS=${ns}" "-DEMBED_FILES=${files}"
            -P "${METERLY_EMBED_SCRIPT}"
    DEPENDS ${ARGN} "${METERLY_EMBED_SCRIPT}"
    COMMENT "Compiling in ${ns}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
