// Feeds arbitrary bytes to the speech service's reader of a helper's output, one line per line feed, as a job
// would read them. The job ends at its final line or at the first line that is not a JSON object, and what it
// kept is exactly the lines read up to there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/speech/helper_lines.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string jobID = "4B1C2C9E-7D7B-4E0F-9B6A-0C4E2D1F3A5B";
    tessary::speech::HelperJobOutput output;
    std::size_t lines_read = 0;
    bool finished = false;
    const tessary::fuzz::AllocationBudget budget(size, 32, 1 << 20);
    for (std::size_t start = 0; start < text.size() && !finished;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        finished = tessary::speech::take_helper_line(output, text.substr(start, end - start), jobID);
        ++lines_read;
        start = end + 1;
    }
    budget.check();

    require(output.lines.size() + (output.unreadable ? 1 : 0) == lines_read, "a line was lost or kept twice");
    if (output.unreadable) {
        require(finished && !output.finalLine, "an unreadable line did not end the job");
        return 0;
    }
    require(finished == output.finalLine.has_value(), "the job ended without its final line, or the reverse");
    if (output.finalLine) require(output.lines.back() == *output.finalLine, "the final line is not the last kept");
    for (const auto& line : output.lines) require(line.is_object(), "a line that is not an object was kept");
    return 0;
}
