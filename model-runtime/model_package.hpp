#pragma once

#include "model-runtime/pack_writer.hpp"

#include <filesystem>
#include <string_view>

namespace tessary::model_runtime {

// A model package ("<name>.mlpackage") is a model as a converter delivers it, before compilation: the manifest,
// the TorchScript source and its raw parameters. Compiling it gives a pack ("<name>.mlmodelc") that loads.
inline constexpr std::string_view kPackageManifestPath = "Manifest.json";
inline constexpr std::string_view kPackageSourcePath = "Data/model.mil";
// Every parameter's float32 values, little-endian, one after another.
inline constexpr std::string_view kPackageParametersPath = "Data/weights/weight.bin";
// Where each parameter lies in the parameter file: {"parameters": [{"name", "shape", "offset"}, ...]}, offsets
// in bytes.
inline constexpr std::string_view kPackageParameterIndexPath = "Data/weights/index.json";

// Writes the package of a TorchScript source into `folder` (which is created): the manifest, the source and
// the parameters, as seeded values. Its compilation predicts exactly as the pack `write_torchscript_pack`
// makes from the same source. Fails with `prediction_failed` naming the file when writing fails.
[[nodiscard]] Result<void> write_torchscript_package(const std::filesystem::path& folder,
                                                     const TorchScriptPackSource& pack);

// Compiles a package into a fresh pack "<package's stem>.mlmodelc" inside a new private folder (mode 0700, a
// unique name made by mkdtemp) under `temporary_base`, and gives the pack's path; the compiled pack stays
// there for the caller (who may move or remove it). Anything but a package of this runtime is refused: with
// `not_found` when nothing is there, `no_manifest` without a package manifest, `not_a_pack` when the manifest
// is not this runtime's, `damaged` (naming the file) when the manifest, the source, the parameters or their
// index are missing, unreadable, cut short or malformed, `backend_refused` when the source does not compile,
// and `prediction_failed` when the compiled copy cannot be written (nothing is left behind then).
[[nodiscard]] Result<std::filesystem::path> compile_model_package(
    const std::filesystem::path& package,
    const std::filesystem::path& temporary_base = std::filesystem::temp_directory_path());

}  // namespace tessary::model_runtime
