#pragma once

namespace tessary::examples {

// tessary-media-example compose <project folder> <seconds> <out.png> [--library <libtessary_ffi.so>]: the render
// plan of the folder's project.json from the edit core, prepared as the editor prepares it, and the composed frame
// at that time written as PNG; prints the frame's JSON (or the error's) and returns the exit status.
int run_compose(int argc, char** argv);

}  // namespace tessary::examples
