# Writes OUTPUT, a C++ source that holds every file of FOLDER (the web page) as bytes, with
# its request path and media type; run at build time by src/web/CMakeLists.txt.
file(GLOB names RELATIVE ${FOLDER} ${FOLDER}/*)
list(SORT names)
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${names})
  if(IS_DIRECTORY ${FOLDER}/${name})
    continue()
  endif()
  get_filename_component(extension ${name} LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(extension STREQUAL ".png")
    set(type "image/png")
  else()
    message(FATAL_ERROR "embed_page.cmake: no media type known for ${name}")
  endif()
  file(READ ${FOLDER}/${name} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REPEAT "0x..," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", kFile${index}, sizeof kFile${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Made at build time by src/web/embed_page.cmake from src/web/page/; not to be edited.
#include \"web/page_files.h\"

namespace vemo::web {
namespace {

${arrays}
}  // namespace

const PageFile kPageFiles[] = {
${entries}};
const std::size_t kPageFileCount = ${index};

}  // namespace vemo::web
")
# Rewritten only when it changed, so an unchanged page compiles nothing again.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
