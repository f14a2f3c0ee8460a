#pragma once

namespace tessary::examples {

// tessary-media-example export <project folder> <out.mp4> [--replace] [--library <libtessary_ffi.so>]: the
// folder's project opened through the editor's session and exported by it as the window exports (levelled to
// the reel target, the project folder and its sources protected); prints the receipt's JSON (or the error's) and
// returns the exit status.
int runExport(int argc, char** argv);

}  // namespace tessary::examples
