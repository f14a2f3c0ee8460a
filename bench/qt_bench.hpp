#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

// What the benchmarks of the editor window share: the main loop pumped while measuring its longest stall, a
// project folder written for one run, and a main that runs the benchmarks offscreen against the built edit core.
namespace tessary::bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] double milliseconds(Clock::duration duration);

// Runs the main event loop until `done` holds; the longest single turn of the loop, in milliseconds (the main
// thread's longest stall).
double pump_until(const std::function<bool()>& done);

// Waits for what the last step left running on other threads (a preview preparation, snapshots freed off the
// main thread, a closed store's worker) to end, so it does not share the machine with the next timed step: the
// process stays under a tenth of a core for 100 ms in a row (at most ten seconds). Pumps the main loop meanwhile.
void settle();

// A new folder under the temporary folder holding `projectJson` as its project.json.
[[nodiscard]] std::filesystem::path generated_folder(const std::string& name, const std::string& projectJson);

// The benchmarks' main: offscreen Qt, the edit core built beside them, settings in a private folder.
int run_window_benchmarks(int argc, char** argv);

}  // namespace tessary::bench
