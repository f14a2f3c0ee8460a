#pragma once

namespace tessary::examples {

// tessary-media-example import [--library <libtessary_ffi.so>] <project folder> <file>…: imports the files
// through the editor's session of the project (as the window imports them), appended to the main sequence, waits for
// the commit and prints the new revision, the imported asset ids and their first statuses (or the error's JSON);
// returns the exit status. No speech service is built into this program, so recordings stay queued for transcription.
int run_import(int argc, char** argv);

}  // namespace tessary::examples
