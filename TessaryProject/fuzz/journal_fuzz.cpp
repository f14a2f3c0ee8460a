// Feeds arbitrary bytes to the reader of the save journal (.tessary/pending.json), which recovery reads from a
// folder that may have been copied from anywhere. A record that reads is written again by the journal's own
// writer, and that text reads back to a record the writer writes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/commit_journal.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

namespace {

std::string encode(const tessary::project::Journal& journal) {
    std::string text;
    const auto written = tessary::project::write_journal(journal, [&](std::string_view piece) {
        text.append(piece);
        return tessary::project::Result<void>{};
    });
    require(written.has_value(), "the journal writer refused a record its reader accepted");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto journal = tessary::project::decode_journal(bytes);
    budget.check();
    if (!journal) {
        tessary::fuzz::require_sentence(journal.error().message, "the journal reader");
        return 0;
    }
    const std::string once = encode(*journal);
    const auto again = tessary::project::decode_journal(once);
    require(again.has_value(), "the journal's own text does not read back");
    require(encode(*again) == once, "the journal does not write back to the same bytes");
    return 0;
}
