// Feeds arbitrary bytes to the reader of kept import attempts (.tessary/import-attempts/*.json), which tell a
// repeated import which operation to continue and which anyone with the project folder could have changed. An
// attempt that reads is written again by its own writer, and that text reads back to the same attempt and
// writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TessaryProject/import/import_attempt_record.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto attempt = tessary::project::ImportAttempt::decode(bytes);
    budget.check();
    if (!attempt) {
        tessary::fuzz::require_sentence(attempt.error().message, "the import attempt reader");
        return 0;
    }
    const auto text = attempt->encoded();
    require(text.has_value(), "the writer refused an attempt its reader accepted");
    const auto again = tessary::project::ImportAttempt::decode(*text);
    require(again.has_value() && *again == *attempt, "the attempt does not read back as written");
    require(again->encoded() == text, "the attempt does not write back to the same bytes");
    return 0;
}
