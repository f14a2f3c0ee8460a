#pragma once

#include "model-runtime/pack_manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::model_runtime {

// A parameter of a TorchScript pack, filled with normally distributed values times `scale` from its own seed,
// so the same description always gives the same weights.
struct PackParameter {
    std::string name;
    std::vector<std::int64_t> shape;
    std::uint64_t seed = 0;
    double scale = 1.0;
};

// Everything a TorchScript pack is made from: the module's TorchScript source (its methods, using the
// parameters as `self.<name>`), its parameters and the manifest that describes its functions.
struct TorchScriptPackSource {
    std::string source;
    std::vector<PackParameter> parameters;
    PackManifest manifest;
    // Free text stored as the pack's provenance (what made it, from what).
    std::string provenance;
};

// Compiles the source and writes a pack into `folder` (which is created): the manifest, the TorchScript
// archive, the source and the provenance. Fails with `backend_refused` when the source does not compile and
// with `prediction_failed` naming the file when writing fails.
[[nodiscard]] Result<void> write_torchscript_pack(const std::filesystem::path& folder,
                                                  const TorchScriptPackSource& pack);

}  // namespace tessary::model_runtime
