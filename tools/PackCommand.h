// songtool pack: a song image made into a program of its own, the window program with the
// image appended as its song.
#pragma once

#include <iosfwd>
#include <string>

namespace tallisk {

struct PackOptions {
    std::string image;
    std::string output;
    std::string title;       // empty: the image's file name
    std::string webAddress;  // empty: the label shows the title
    std::string templatePath;  // empty: the window program installed with songtool
    bool windows = false;      // the Windows window program, tallisk.exe, in its place
    bool webPage = false;      // a web page that plays the song, in place of a program
    std::string webModulePath;  // empty: the module `make web` built or an install put in place
    bool compo = false;        // the small Windows program of the compo build, packed

    // Errors go to `log`, and one summary line. The exit status: 0 on success.
    int run(std::ostream& log) const;
};

// The window program that packing copies: beside the running songtool (an install), in the
// build tree's app folder, or in the install's program folder; empty when there is none.
// `windows`: tallisk.exe, looked for in the same places and in the Windows cross build
// (build-win64/app) beside the build tree.
std::string findPackTemplate(bool windows = false);
// The gzipped WebAssembly module of the web page: in build-web/web beside the build tree of
// the running songtool (where `make web` builds it), or in the install's data folder; empty
// when there is none.
std::string findWebModule();

}  // namespace tallisk
