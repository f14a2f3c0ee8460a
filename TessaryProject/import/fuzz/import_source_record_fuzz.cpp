// Feeds arbitrary bytes to the reader of import source records (.tessary/import-sources/*.json), the verified
// identity of an imported file that an outsider could have planted. A record that reads is written again by
// its own writer, and that text reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TessaryProject/import/import_source_record.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto json = tessary::platform::parse_json(bytes);
    if (!json) {
        budget.check();
        tessary::fuzz::require_sentence(json.error().message, "the JSON reader");
        return 0;
    }
    const auto record = tessary::project::import_source_record_from_json(*json);
    budget.check();
    if (!record) {
        tessary::fuzz::require_sentence(record.error().message, "the import source record reader");
        return 0;
    }
    const auto text =
        tessary::platform::write_json(tessary::project::to_json(*record), tessary::platform::JsonStyle::compact);
    require(text.has_value(), "the writer refused a record its reader accepted");
    const auto reparsed = tessary::platform::parse_json(*text);
    require(reparsed.has_value(), "the record's own text is not JSON");
    const auto again = tessary::project::import_source_record_from_json(*reparsed);
    require(again.has_value() && *again == *record, "the record does not read back as written");
    return 0;
}
