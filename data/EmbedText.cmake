# Writes the bytes of the text file INPUT as a C++ source OUTPUT defining
# `std::string_view FUNCTION()`, declared in HEADER. Run as:
# cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -DHEADER=... -P EmbedText.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.part"
"// Generated from ${name} by data/EmbedText.cmake; do not edit.
#include \"${HEADER}\"

namespace {

const char TEXT[${size}] = {
    ${bytes}
};

} // namespace

namespace tallisk {

std::string_view ${FUNCTION}() { return std::string_view(TEXT, sizeof TEXT); }

}  // namespace tallisk
")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
