// Feeds arbitrary bytes to the reader of operation receipts (.tessary/receipts/*.json). A receipt that reads
// is written again by the receipt writer, and that text reads back to the same receipt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/store_json.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto value = tessary::project::parse_store_json(bytes, "receipt");
    if (!value) {
        budget.check();
        tessary::fuzz::require_sentence(value.error().message, "the receipt's JSON reader");
        return 0;
    }
    const auto receipt = tessary::project::decode_receipt(*value);
    budget.check();
    if (!receipt) {
        tessary::fuzz::require_sentence(receipt.error().message, "the receipt reader");
        return 0;
    }
    const std::string text = tessary::project::encode_receipt(*receipt);
    const auto reparsed = tessary::project::parse_store_json(text, "receipt");
    require(reparsed.has_value(), "the receipt's own text is not JSON");
    const auto again = tessary::project::decode_receipt(*reparsed);
    require(again.has_value() && *again == *receipt, "the receipt does not read back as written");
    require(tessary::project::encode_receipt(*again) == text, "the receipt does not write back to the same bytes");
    return 0;
}
