#pragma once

namespace tessary::examples {

// tessary-media-example performance <project folder> [--library <lib>]: the playback measurement of the
// project's render plan in the preview's player engine, printed as its report's JSON.
int run_performance(int argc, char** argv);

}  // namespace tessary::examples
