// Compiles downloaded TorchScript packages for inference; with the backend and the pack writer, one of the few
// files that see libtorch's headers.
#include "model-runtime/pack_compiler.hpp"

#include "base/try.hpp"
#include "model-runtime/pack_manifest.hpp"
#include "platform/atomic_write.hpp"

#include <sys/stat.h>

#include <torch/csrc/jit/passes/freeze_module.h>
#include <torch/script.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace tessary::model_runtime {
namespace {

Result<void> write_compiled(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (const platform::Result<void> written =
            platform::write_file_atomically(path, bytes, 0600, platform::FolderSync::no);
        !written)
        return std::unexpected(ModelError{ModelErrorCode::prediction_failed, "The model could not be compiled.",
                                          written.error().message()});
    return {};
}

}  // namespace

Result<void> compile_pack(const std::filesystem::path& package, const std::filesystem::path& destination) {
    const std::string name = package.filename().string();
    std::error_code error;
    if (!std::filesystem::is_directory(package, error))
        return std::unexpected(
            ModelError{ModelErrorCode::not_found, "Model file not found: " + name, package.string()});
    std::ifstream manifest_file(package / kManifestFileName, std::ios::binary);
    if (!manifest_file)
        return std::unexpected(ModelError{ModelErrorCode::no_manifest, "Missing coremldata.bin in model: " + name,
                                          (package / kManifestFileName).string()});
    const std::string manifest_text{std::istreambuf_iterator<char>(manifest_file), std::istreambuf_iterator<char>()};
    const PackManifest manifest = TRY(parse_pack_manifest(manifest_text, name));
    if (manifest.backend != "torchscript")
        return std::unexpected(ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".",
                                          "unknown backend \"" + manifest.backend + "\""});

    std::string archive;
    try {
        torch::jit::Module module = torch::jit::load((package / kWeightsPath).string());
        module.eval();
        std::vector<std::string> kept;
        for (const FunctionDescription& function : manifest.functions) kept.push_back(function.method);
        torch::jit::Module frozen = torch::jit::freeze_module(module, std::move(kept));
        std::ostringstream stream;
        frozen.save(stream);
        archive = std::move(stream).str();
    } catch (const std::exception& failure) {
        return std::unexpected(
            ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".", failure.what()});
    }
    if (::mkdir(destination.c_str(), 0700) != 0)
        return std::unexpected(ModelError{ModelErrorCode::prediction_failed, "The model could not be compiled.",
                                          "cannot create " + destination.string()});
    TRY_VOID(write_compiled(destination / kWeightsPath, archive));
    // The manifest last: a folder holding it is a finished compilation.
    TRY_VOID(write_compiled(destination / kManifestFileName, manifest_text));
    return {};
}

}  // namespace tessary::model_runtime
