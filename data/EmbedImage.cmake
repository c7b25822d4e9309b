# Writes the bytes of the song image IMAGE as a C++ source OUTPUT defining the functions of
# data/EmbeddedSong.h. Run as: cmake -DIMAGE=... -DOUTPUT=... -P EmbedImage.cmake
file(READ "${IMAGE}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "the song image ${IMAGE} is empty")
endif()
math(EXPR size "${digits} / 2")
# Sixteen bytes to a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${IMAGE}" NAME)
file(WRITE "${OUTPUT}.part"
"// Generated from ${name} by data/EmbedImage.cmake; do not edit.
#include \"data/EmbeddedSong.h\"

namespace {

alignas(16) const uint8_t IMAGE[${size}] = {
    ${bytes}
};

} // namespace

namespace tallisk {

const uint8_t* embeddedSongImage() { return IMAGE; }
size_t embeddedSongSize() { return sizeof IMAGE; }

}  // namespace tallisk
")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
