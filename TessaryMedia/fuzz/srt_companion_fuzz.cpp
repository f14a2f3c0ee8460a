// Feeds arbitrary text to the SRT companion parser, whole and as the start of a longer file, and to its time
// and telemetry readers. The parser keeps its bounds (64 cues of at most 1024 bytes each) whatever the text,
// and its memory stays within a fixed multiple of the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TessaryMedia/srt_companion.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses whether the text is the whole file or only its start.
    const bool is_prefix = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const tessary::fuzz::AllocationBudget budget(size, 16, 1 << 20);
    const auto sidecar = tessary::media::parseSRTCompanion(text, "fuzz.srt", is_prefix);
    budget.check();
    require(sidecar.has_value(), "the parser failed without being cancelled");
    require(sidecar->cues.size() <= tessary::media::kSRTCueLimit, "more cues than the bound");
    require(sidecar->fileName == "fuzz.srt", "the companion's name changed");
    for (const auto& cue : sidecar->cues) {
        require(cue.text.size() <= tessary::media::kSRTCueTextLimit, "a cue text longer than the bound");
        require(cue.startMilliseconds >= 0 && cue.endMilliseconds >= cue.startMilliseconds, "a cue out of order");
        if (cue.exposureSeconds)
            require(cue.exposureSeconds->value > 0 && cue.exposureSeconds->value <= 3600, "an exposure off range");
        if (cue.fNumber) require(std::isfinite(cue.fNumber->value), "an f-number that is not finite");
    }

    if (const auto milliseconds = tessary::media::srtMilliseconds(text))
        require(*milliseconds >= 0, "a negative SRT time");
    if (const auto number = tessary::media::telemetryNumber("iso", text))
        require(std::isfinite(*number), "a telemetry number that is not finite");
    return 0;
}
