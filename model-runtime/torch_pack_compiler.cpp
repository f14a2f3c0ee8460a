// Compiles downloaded TorchScript packs and model packages for inference; with the backend and the pack writer,
// one of the few files that see libtorch's headers.
#include "model-runtime/pack_compiler.hpp"

#include "base/try.hpp"
#include "model-runtime/detail/backend.hpp"
#include "model-runtime/detail/torch_archive.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_manifest.hpp"
#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"

#include <sys/stat.h>

#include <torch/csrc/jit/passes/freeze_module.h>
#include <torch/csrc/jit/serialization/import.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace tessary::model_runtime {
namespace {

// An error from creating the parent folders is not examined here: if the folder is missing, the
// write fails and its message is reported. Mode 0600 keeps the compiled files to their owner.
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

// The parameters of a package from its index and raw values, or which of the two is at fault: an index that
// is malformed, or values shorter than the index says.
struct ParameterReading {
    std::vector<detail::ParameterValues> parameters;
    // At most one of the two flags is set, and then parameters is empty and reason says why. With
    // neither set, the reading succeeded.
    bool malformed = false;
    bool short_values = false;
    std::string reason;
};

// Walks the index and copies each entry's floats out of the raw bytes, stopping at the first bad
// entry. Shape [2, 3] at offset 8 is 6 floats, or 24 bytes, so the values must hold at least 32
// bytes. Entries are checked against the end of the values but not against each other, and an
// empty list gives no parameters.
ParameterReading read_parameters(std::string_view index_text, std::string_view bytes) {
    // The floats are copied byte for byte below, which gives the right numbers only where the
    // machine's order is the stored one.
    static_assert(std::endian::native == std::endian::little, "parameters are stored little-endian");
    const auto malformed = [](std::string reason) { return ParameterReading{{}, true, false, std::move(reason)}; };
    const auto short_values = [](std::string reason) { return ParameterReading{{}, false, true, std::move(reason)}; };
    const platform::JsonResult<platform::JsonValue> index = platform::parse_json(index_text);
    if (!index) return malformed("not valid JSON");
    const platform::JsonValue* list = index->find("parameters");
    if (list == nullptr || !list->is_array()) return malformed("no \"parameters\" list");
    ParameterReading reading;
    for (const platform::JsonValue& entry : list->as_array()) {
        const platform::JsonValue* name = entry.find("name");
        const platform::JsonValue* shape = entry.find("shape");
        const platform::JsonValue* offset = entry.find("offset");
        if (name == nullptr || !name->is_string() || shape == nullptr || !shape->is_array() || offset == nullptr ||
            !offset->is_int64() || offset->as_int64() < 0)
            return malformed("an entry without a name, a shape or an offset in the signed range");
        detail::ParameterValues parameter{name->as_string(), {}, {}};
        // The count is bounded by the bytes there are, so no product of dimensions may pass that.
        std::uint64_t count = 1;
        // Whole floats in the values, wherever they start; the offset is accounted for after the
        // loop.
        const std::uint64_t available = bytes.size() / sizeof(float);
        for (const platform::JsonValue& dimension : shape->as_array()) {
            if (!dimension.is_int64() || dimension.as_int64() < 0)
                return malformed("parameter " + parameter.name + " has a dimension that is no size");
            const auto size = static_cast<std::uint64_t>(dimension.as_int64());
            // Dividing the limit instead of multiplying the count keeps the test clear of
            // overflow. With 100 floats available, shape [20, 6] passes 20, then fails because 20
            // > 100 / 6 = 16. The test for zero guards the division, and a zero dimension makes
            // the count 0. An empty shape leaves it at 1, a scalar.
            if (size != 0 && count > available / size)
                return short_values("parameter " + parameter.name + " holds more values than there are");
            count *= size;
            parameter.shape.push_back(dimension.as_int64());
        }
        const auto start = static_cast<std::uint64_t>(offset->as_int64());
        // The start is tested first so that the subtraction cannot wrap. With 40 bytes and offset
        // 16, 24 bytes remain, room for 6 floats: shape [2, 3] fits and [7] does not.
        if (start > bytes.size() || count > (bytes.size() - start) / sizeof(float))
            return short_values("parameter " + parameter.name + " reaches past the end of the values");
        parameter.values.resize(count);
        // A byte copy, so an offset that is no multiple of 4 needs no special handling.
        std::memcpy(parameter.values.data(), bytes.data() + start, count * sizeof(float));
        reading.parameters.push_back(std::move(parameter));
    }
    return reading;
}

}  // namespace

// Turns a pack into a frozen one at destination, which must not exist yet while its parent must.
// The manifest is checked before the archive is loaded, and freezing is finished before anything
// is written, so a refused pack leaves no folder behind.
Result<void> detail::torchscript::compile_pack(const std::filesystem::path& package,
                                               const std::filesystem::path& destination) {
    const std::string name = package.filename().string();
    std::error_code error;
    if (!std::filesystem::is_directory(package, error))
        return std::unexpected(
            ModelError{ModelErrorCode::not_found, "Model file not found: " + name, package.string()});
    const std::optional<std::string> read_manifest = TRY(read_model_file(package, kManifestFileName));
    if (!read_manifest)
        return std::unexpected(ModelError{ModelErrorCode::no_manifest, "Missing coremldata.bin in model: " + name,
                                          (package / kManifestFileName).string()});
    // The text is kept beside the parsed form because the compiled folder receives it unchanged;
    // parsing serves the checks and the method names.
    const std::string& manifest_text = *read_manifest;
    const PackManifest manifest = TRY(parse_pack_manifest(manifest_text, name));
    if (manifest.backend != "torchscript")
        return std::unexpected(ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".",
                                          "unknown backend \"" + manifest.backend + "\""});

    torch::jit::Module module = TRY(detail::load_pack_archive(package));
    std::string archive;
    try {
        // Freezing folds attributes into the graphs as constants, the training flag among them, so
        // evaluation mode has to be set first.
        module.eval();
        std::vector<std::string> kept;
        // Freezing preserves forward and what it is told to keep. A described method left out of
        // this list would be gone from the archive, and make_torchscript_backend would then refuse
        // the compiled pack.
        for (const FunctionDescription& function : manifest.functions) kept.push_back(function.method);
        torch::jit::Module frozen = torch::jit::freeze_module(module, std::move(kept));
        std::ostringstream stream;
        frozen.save(stream);
        archive = std::move(stream).str();
    } catch (const std::exception& failure) {
        return std::unexpected(
            ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".", failure.what()});
    }
    // mkdir also fails on a folder that exists, so a compilation is never mixed into an older one.
    // If a write below fails, the folder stays without its manifest.
    if (::mkdir(destination.c_str(), 0700) != 0)
        return std::unexpected(ModelError{ModelErrorCode::prediction_failed, "The model could not be compiled.",
                                          "cannot create " + destination.string()});
    TRY_VOID(write_compiled(destination / kWeightsPath, archive));
    // The manifest last: a folder holding it is a finished compilation.
    TRY_VOID(write_compiled(destination / kManifestFileName, manifest_text));
    return {};
}

}  // namespace tessary::model_runtime

namespace tessary::model_runtime {

// Builds the archive from the package's source and raw parameters, then writes it into a new
// folder under temporary_base. The returned path lies inside that folder, so on success the caller
// has both to dispose of, while on a failed write the folder is removed here.
Result<std::filesystem::path> detail::torchscript::compile_package(const std::filesystem::path& package,
                                                                   const std::filesystem::path& temporary_base) {
    const std::string name = package.filename().string();
    std::error_code error;
    if (!std::filesystem::is_directory(package, error))
        return std::unexpected(
            ModelError{ModelErrorCode::not_found, "Model file not found: " + name, package.string()});
    const std::optional<std::string> manifest_text = TRY(read_model_file(package, kPackageManifestPath));
    if (!manifest_text)
        return std::unexpected(ModelError{ModelErrorCode::no_manifest, "Missing Manifest.json in model: " + name,
                                          (package / kPackageManifestPath).string()});
    const PackManifest manifest = TRY(parse_pack_manifest(*manifest_text, name, kPackageManifestPath));
    if (manifest.backend != "torchscript")
        return std::unexpected(ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".",
                                          "unknown backend \"" + manifest.backend + "\""});
    // Each file the package needs, named when it is missing or unreadable.
    auto required = [&](std::string_view file) -> Result<std::string> {
        // The outer TRY passes on a read error, while an empty optional means the file is absent;
        // the two stay separate messages.
        std::optional<std::string> bytes = TRY(read_model_file(package, file));
        if (!bytes) return std::unexpected(damaged_model_file(name, file, "is missing", (package / file).string()));
        return std::move(*bytes);
    };
    // All three files are read and checked before any folder is made, so a damaged package leaves
    // nothing to clean up.
    const std::string source = TRY(required(kPackageSourcePath));
    const std::string index = TRY(required(kPackageParameterIndexPath));
    const std::string bytes = TRY(required(kPackageParametersPath));
    const ParameterReading reading = read_parameters(index, bytes);
    // The two flags decide which file is blamed: the index when it cannot be understood, the
    // values when they end too early.
    if (reading.malformed)
        return std::unexpected(damaged_model_file(name, kPackageParameterIndexPath, "is malformed", reading.reason));
    if (reading.short_values)
        return std::unexpected(
            damaged_model_file(name, kPackageParametersPath, "is shorter than its index says", reading.reason));
    const std::vector<detail::ParameterValues>& parameters = reading.parameters;
    // Compiles the source, so a source error surfaces here as a refusal. Unlike compile_pack, this
    // path does not freeze the module: the parameters remain attributes of it.
    const std::string archive = TRY(detail::torchscript_archive(source, parameters, name));
    // mkdtemp replaces the six X characters in place, so the string has to be writable, and it
    // holds the real folder name afterwards.
    std::string pattern = (temporary_base / "tessary-compiled-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(ModelError{ModelErrorCode::prediction_failed, "The model could not be compiled.",
                                          "cannot create a folder under " + temporary_base.string()});
    const std::filesystem::path folder = pattern;
    // stem drops the last extension only: "a.b.mlpackage" becomes "a.b.mlmodelc".
    const std::filesystem::path compiled = folder / (package.stem().string() + ".mlmodelc");
    // Called on the spot, so that TRY_VOID returns from the lambda and not from the function, and
    // a failure of any step reaches the one cleanup below.
    auto written = [&]() -> Result<void> {
        if (::mkdir(compiled.c_str(), 0700) != 0)
            return std::unexpected(ModelError{ModelErrorCode::prediction_failed, "The model could not be compiled.",
                                              "cannot create " + compiled.string()});
        TRY_VOID(write_compiled(compiled / kWeightsPath, archive));
        TRY_VOID(write_compiled(compiled / kSourcePath, source));
        // The manifest last: a folder holding it is a finished compilation.
        return write_compiled(compiled / kManifestFileName, write_pack_manifest(manifest));
    }();
    if (!written) {
        // Removes the temporary folder with everything in it, not just compiled. The outcome of
        // the removal is ignored so that the caller gets the write's own error.
        std::filesystem::remove_all(folder, error);
        return std::unexpected(written.error());
    }
    return compiled;
}

}  // namespace tessary::model_runtime
