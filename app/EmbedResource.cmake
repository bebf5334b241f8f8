# Turns a file into a C++ source that registers its bytes as a program
# resource before main() runs (the POSIX build's stand-in for linked
# resources).
#   cmake -DNAME=TFORM1 -DINPUT=Unit1.form -DOUTPUT=out.cpp -P EmbedResource.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
set(table "")
set(offset 0)
while(offset LESS hex_length)
  string(SUBSTRING "${hex}" ${offset} 32 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
  string(APPEND table "    ${line}\n")
  math(EXPR offset "${offset} + 32")
endwhile()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"platform/Resources.h\"

namespace {
const unsigned char kBytes[] = {
${table}    0};
[[maybe_unused]] const bool kRegistered =
    (platform::RegisterEmbeddedResource(\"${NAME}\", reinterpret_cast<const char*>(kBytes), ${size}),
     true);
}  // namespace
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
