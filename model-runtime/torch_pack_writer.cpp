// Makes TorchScript packs and packages from source; with the backend and the compiler, the only files that see
// libtorch's headers.
#include "base/try.hpp"
#include "model-runtime/detail/backend.hpp"
#include "model-runtime/model_package.hpp"
#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"

#include <ATen/CPUGeneratorImpl.h>
#include <ATen/TensorOperators.h>
#include <ATen/ops/from_blob.h>
#include <ATen/ops/randn.h>
#include <torch/csrc/jit/serialization/import.h>

#include <bit>
#include <cstring>
#include <sstream>

namespace tessary::model_runtime {
namespace {

// Mode 0644 lets other users read the written packs. As the result of creating the folders is not
// examined, a missing folder shows up as the write's error.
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

// Keeps the order of pack.parameters. write_pack and write_package both take their values from
// here, so one source gives the same weights in either form.
std::vector<detail::ParameterValues> seeded_parameters(const TorchScriptPackSource& pack) {
    std::vector<detail::ParameterValues> parameters;
    for (const PackParameter& parameter : pack.parameters)
        parameters.push_back({parameter.name, parameter.shape, detail::seeded_values(parameter)});
    return parameters;
}

}  // namespace

namespace detail {

// A generator of its own makes the values depend on this parameter's seed and shape, not on how
// many parameters were drawn before it or on libtorch's global generator. The draws are normal
// with mean 0 and deviation 1, so a scale of 0.02 gives a deviation of 0.02.
std::vector<float> seeded_values(const PackParameter& parameter) {
    at::Generator generator = at::detail::createCPUGenerator(parameter.seed);
    const at::Tensor values = (at::randn(parameter.shape, generator) * parameter.scale).contiguous();
    // Reading one pointer range needs the contiguous layout requested above. The values are copied
    // out because the tensor ends with this function.
    return {values.data_ptr<float>(), values.data_ptr<float>() + values.numel()};
}

// Registers the parameters, compiles the source against them and returns the saved module as
// bytes, without touching the disk. A source that does not compile comes back as backend_refused
// under model_name.
Result<std::string> torchscript_archive(const std::string& source, std::span<const ParameterValues> parameters,
                                        std::string_view model_name) {
    try {
        torch::jit::Module module("pack");
        for (const ParameterValues& parameter : parameters) {
            // from_blob does not check the vector's length: values must hold as many floats as the
            // product of shape. The clone gives the module memory that does not depend on the
            // caller's vector.
            const at::Tensor values =
                at::from_blob(const_cast<float*>(parameter.values.data()), parameter.shape, at::kFloat).clone();
            module.register_parameter(parameter.name, values, /*is_buffer=*/false);
        }
        // Comes after the registrations, since the methods' uses of self are resolved while
        // compiling.
        module.define(source);
        module.eval();
        std::ostringstream stream;
        module.save(stream);
        return std::move(stream).str();
    } catch (const std::exception& error) {
        return std::unexpected(ModelError{ModelErrorCode::backend_refused,
                                          "The model backend refused " + std::string(model_name) + ".", error.what()});
    }
}

Result<void> torchscript::write_pack(const std::filesystem::path& folder, const TorchScriptPackSource& pack) {
    // Built before the first write, so a source that is refused leaves the folder untouched.
    const std::string archive =
        TRY(detail::torchscript_archive(pack.source, seeded_parameters(pack), "the pack source"));
    // The hashes are taken over the same strings that are written below, so they can be compared
    // with the files on disk.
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

// Lays the parameters end to end with no padding and notes where each begins, in bytes. Shapes [2,
// 3] and [4] get offsets 0 and 24, and the file is 40 bytes long. read_parameters in the pack
// compiler reads this layout back.
Result<void> torchscript::write_package(const std::filesystem::path& folder, const TorchScriptPackSource& pack) {
    static_assert(std::endian::native == std::endian::little, "parameters are stored little-endian");
    std::string bytes;
    platform::JsonValue::Array index;
    for (const detail::ParameterValues& parameter : seeded_parameters(pack)) {
        index.emplace_back(platform::JsonValue::Object{
            {"name", parameter.name},
            {"shape", platform::JsonValue::Array(parameter.shape.begin(), parameter.shape.end())},
            {"offset", static_cast<std::int64_t>(bytes.size())}});
        // The old size is the offset just recorded in the index, so it is taken before growing the
        // string. data() is asked for again after the resize, which may have moved the bytes.
        const std::size_t at = bytes.size();
        bytes.resize(at + parameter.values.size() * sizeof(float));
        std::memcpy(bytes.data() + at, parameter.values.data(), parameter.values.size() * sizeof(float));
    }
    const platform::JsonValue index_json = platform::JsonValue::Object{{"parameters", std::move(index)}};
    TRY_VOID(write(folder / kPackageParametersPath, bytes));
    TRY_VOID(write(folder / kPackageParameterIndexPath,
                   platform::write_json(index_json, platform::JsonStyle::indented).value() + "\n"));
    TRY_VOID(write(folder / kPackageSourcePath, pack.source));
    // Written last here too: in a new folder, an interrupted write leaves no manifest, which
    // compile_package reports before it looks at the other files.
    TRY_VOID(write(folder / kPackageManifestPath, write_pack_manifest(pack.manifest)));
    return {};
}

}  // namespace detail
}  // namespace tessary::model_runtime
