// Feeds arbitrary bytes to the speech helper's reader of request lines, as one line. Every line is answered:
// a request whose id keeps its bounds, a quit, or a refusal with a sentence that encodes as an error line.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "speech-helper/speech_protocol.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;
namespace helper = tessary::speech_helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const helper::RequestDecision decision = helper::decode_request(line);
    budget.check();
    if (const auto* request = std::get_if<helper::SpeechRequest>(&decision)) {
        require(size <= helper::kMaximumRequestBytes, "a request over the line limit was taken");
        require(!request->id.empty() && request->id.size() <= helper::kMaximumIdBytes, "a job id off its bounds");
        // The path itself (empty, relative, a NUL inside) is the job's to refuse, with its own sentence.
    } else if (const auto* refused = std::get_if<helper::RefusedRequest>(&decision)) {
        tessary::fuzz::require_sentence(refused->error.message(), "the request reader");
        // The id, whatever its length within the line, is echoed so the caller can match the refusal.
        // The refusal is answered on the wire: its error line must encode.
        require(helper::encode_line(helper::error_line(refused->error, refused->id)).has_value(),
                "a refusal's error line does not encode");
    }
    return 0;
}
