// Makes TorchScript packs from source; with the backend, the only file that sees libtorch's headers.
#include "model-runtime/pack_writer.hpp"

#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"

#include <ATen/CPUGeneratorImpl.h>
#include <torch/script.h>

#include <sstream>

namespace tessary::model_runtime {
namespace {

Result<void> write(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (const platform::Result<void> written =
            platform::write_file_atomically(path, bytes, 0644, platform::FolderSync::no);
        !written)
        return std::unexpected(ModelError{ModelErrorCode::prediction_failed, "The model pack could not be written.",
                                          written.error().message()});
    return {};
}

}  // namespace

Result<void> write_torchscript_pack(const std::filesystem::path& folder, const TorchScriptPackSource& pack) {
    std::string archive;
    try {
        torch::jit::Module module("pack");
        for (const PackParameter& parameter : pack.parameters) {
            at::Generator generator = at::detail::createCPUGenerator(parameter.seed);
            const at::Tensor values = at::randn(parameter.shape, generator) * parameter.scale;
            module.register_parameter(parameter.name, values, /*is_buffer=*/false);
        }
        module.define(pack.source);
        module.eval();
        std::ostringstream stream;
        module.save(stream);
        archive = std::move(stream).str();
    } catch (const std::exception& error) {
        return std::unexpected(
            ModelError{ModelErrorCode::backend_refused, "The model backend refused the pack source.", error.what()});
    }
    const platform::JsonValue provenance =
        platform::JsonValue::Object{{"description", pack.provenance},
                                    {"source_sha256", platform::sha256_hex(pack.source)},
                                    {"weights_sha256", platform::sha256_hex(archive)}};
    TRY_VOID(write(folder / kWeightsPath, archive));
    TRY_VOID(write(folder / kSourcePath, pack.source));
    TRY_VOID(write(folder / kProvenancePath,
                   platform::write_json(provenance, platform::JsonStyle::indented).value() + "\n"));
    // The manifest last: a folder is a pack only once everything it names is there.
    TRY_VOID(write(folder / kManifestFileName, write_pack_manifest(pack.manifest)));
    return {};
}

}  // namespace tessary::model_runtime
