// Feeds arbitrary bytes to the transcript normaliser's reader of its input document ({identity, result} as the
// speech helper's result carries it). The reader either gives an input whose audio map keeps its rules or
// refuses with a code and a diagnostic naming the member; memory stays within a fixed multiple of the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "test-support/fuzz/fuzz_budget.hpp"
#include "transcript-normalizer/normalizer_input.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto input = tessary::speech::read_normalizer_input(text);
    budget.check();
    if (!input) {
        require(!input.error().code.empty(), "a refusal without a code");
        tessary::fuzz::require_sentence(input.error().message, "the normaliser's input reader");
        return 0;
    }
    require(input->audio_map.sample_rate > 0, "an audio map without a sample rate");
    require(input->audio_map.sample_count >= 0, "an audio map with a negative length");
    require(input->words.size() <= size, "more words than bytes of text");
    return 0;
}
