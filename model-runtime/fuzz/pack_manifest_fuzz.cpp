// Feeds arbitrary bytes to the reader of a model pack's manifest, the first file of a downloaded pack the
// runtime reads. A manifest that reads is written again by the pack writer's own code, and that text reads
// back to the same manifest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model-runtime/pack_manifest.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto manifest = tessary::model_runtime::parse_pack_manifest(bytes, "fuzz");
    budget.check();
    if (!manifest) {
        tessary::fuzz::require_sentence(manifest.error().message, "the pack manifest reader");
        return 0;
    }
    const std::string text = tessary::model_runtime::write_pack_manifest(*manifest);
    const auto again = tessary::model_runtime::parse_pack_manifest(text, "fuzz");
    require(again.has_value() && *again == *manifest, "the manifest does not read back as written");
    require(tessary::model_runtime::write_pack_manifest(*again) == text,
            "the manifest does not write back to the same bytes");
    return 0;
}
