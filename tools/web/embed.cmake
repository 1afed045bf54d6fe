# Writes OUT, a C++ file holding FILES (a list, ;-separated) as byte arrays
# and live::WebFile to find one by name: the page is built into the
# program, so `serve --http` needs nothing installed beside it.
#   cmake -DOUT=web_files.cpp -DFILES="a.html;b.js" -P embed.cmake
set(body "// Made by tools/web/embed.cmake from the files under tools/web/.\n#include <cstddef>\n#include <string>\n\nnamespace live {\n\nnamespace {\n\n")
set(table "")
set(n 0)
foreach(file ${FILES})
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file${n}[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", \"${type}\", file${n}, sizeof file${n}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "
struct File {
    const char *name, *type;
    const unsigned char *data;
    std::size_t size;
};

const File FILES[] = {
${table}};

} // namespace

bool WebFile(const std::string &path, std::string &body, std::string &type)
{
    for (const File &f : FILES)
        if (path == f.name) {
            body.assign(reinterpret_cast<const char *>(f.data), f.size);
            type = f.type;
            return true;
        }
    return false;
}

} // namespace live
")
file(WRITE ${OUT}.new "${body}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
