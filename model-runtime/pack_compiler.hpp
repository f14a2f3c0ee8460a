#pragma once

#include "model-runtime/model_error.hpp"

#include <filesystem>

namespace tessary::model_runtime {

// Compiles a model package (a pack folder as a download delivers it) for inference into `destination`, which
// must not exist yet and is created with mode 0700: the archive is loaded, frozen with every described
// function's method kept, and saved beside a copy of the manifest, which is written last so that a folder with
// a manifest is a finished compilation. Fails with `not_found`, `no_manifest`, `not_a_pack` or `damaged` (a
// manifest or archive there but unreadable or malformed) for the package, `backend_refused` when the archive
// does not freeze, and `prediction_failed` naming the file when writing fails (the partial destination is then
// left for the caller to remove).
[[nodiscard]] Result<void> compile_pack(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace tessary::model_runtime
