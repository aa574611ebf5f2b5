# Writes OUTPUT, a C++ unit that holds the files of the monitor's page as
# byte arrays: run at build time, so that the binary serves them alone.
#   cmake -DPAGE_DIR=... -DOUTPUT=... -P embedPage.cmake
set(text "// Made by tools/monitor/embedPage.cmake from tools/monitor/page: do not edit.\n")
string(APPEND text "#include \"monitorPage.hpp\"\n\nnamespace {\n\n")
set(definitions "")
foreach(entry index.html:monitorIndexHtml:text/html app.js:monitorAppJs:text/javascript style.css:monitorStyleCss:text/css)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 name)
  list(GET parts 2 type)
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "const unsigned char ${name}Bytes[] = {${bytes}};\n\n")
  string(APPEND definitions
         "const MonitorAsset ${name} = {reinterpret_cast<const char*>(${name}Bytes), ${size}, \"${type}; charset=utf-8\"};\n")
endforeach()
string(APPEND text "}  // namespace\n\n${definitions}")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
