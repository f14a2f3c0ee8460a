// Feeds arbitrary bytes to the reader of model manifests: the pinned catalogue's and the store's entry
// records, which another application of the same maker may have written. A manifest that reads is written
// again by its own writer, and that text reads back to the same manifest; every path it names stays inside
// the model's folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "QuorvelModels/model_manifest.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 24, 1 << 20);
    const auto manifest = tessary::model_store::ModelManifest::decode(bytes);
    budget.check();
    if (!manifest) {
        tessary::fuzz::require_sentence(manifest.error().message(), "the manifest reader");
        return 0;
    }
    for (const auto& file : manifest->files())
        require(tessary::model_store::is_safe_model_path(file.path), "a manifest admitted a path out of its folder");
    require(manifest->entryName().find('/') == std::string::npos, "an entry name holds a slash");
    require(manifest->totalBytes() >= 0, "a manifest's size is negative");
    const std::string text = manifest->encode();
    const auto again = tessary::model_store::ModelManifest::decode(text);
    require(again.has_value() && *again == *manifest, "the manifest does not read back as written");
    require(again->encode() == text, "the manifest does not write back to the same bytes");
    return 0;
}
