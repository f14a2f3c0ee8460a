#pragma once

namespace tessary::examples {

// tessary-media-example export <project folder> <out.mp4> [--replace] [--library <libtessary_ffi.so>]: the
// folder's project prepared as the editor prepares it and exported through the same exporter (levelled to the
// reel target, the project folder protected); prints the receipt's JSON (or the error's) and returns the exit
// status.
int runExport(int argc, char** argv);

}  // namespace tessary::examples
