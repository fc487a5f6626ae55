# Writes the C++ source that embeds the page's files: run as
#   cmake -DWEB_DIR=<web/> -DOUTPUT=<file.cc> -P embed_web.cmake
# index.html is served at "/", every other file at "/assets/<name>".
file(GLOB files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  if(IS_DIRECTORY ${WEB_DIR}/${name})
    continue()
  endif()
  file(READ ${WEB_DIR}/${name} hex HEX)
  file(SIZE ${WEB_DIR}/${name} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # One line per 24 bytes keeps the generated file readable by compilers and people alike.
  string(REGEX REPLACE "(('\\\\x..',){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "constexpr char kFile${index}[] = {\n    ${bytes}'\\0'};\n")
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/assets/${name}")
  endif()
  string(APPEND entries
         "    {\"${path}\", PageContentType(\"${name}\"), {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from web/ at build time; edit the files there instead.
#include <array>

#include \"server/web_page.h\"

namespace tavrin::server {
namespace {

${arrays}
constexpr std::array<PageFile, ${index}> kPageFiles = {{
${entries}}};

}  // namespace

std::span<const PageFile> PageFiles() { return kPageFiles; }

}  // namespace tavrin::server
")

file(WRITE ${OUTPUT} "${source}")
