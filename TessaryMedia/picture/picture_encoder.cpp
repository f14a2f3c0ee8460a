/*
 * Turns pictures and query texts into unit-length vectors of one shared length by running the two
 * towers of a picture model. load finds or makes the compiled form of both model files, in a cache
 * folder for the identity or in a scratch folder that goes away on return, checks their shapes and
 * runs the text tower once to learn the embedding length. After that, embed and embedText each
 * fill an input array, pass it to predict and let unitEmbedding check and scale the result. Both
 * towers share one lock around prediction.
 */
#include "TessaryMedia/picture/picture_encoder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "TessaryMedia/picture/picture_analysis.hpp"
#include "model-runtime/pack_compiler.hpp"
#include "model-runtime/pack_manifest.hpp"
#include "platform/ffmpeg_owners.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::MultiArray;

// Several refusals can share one of these texts and differ in the detail string passed beside it:
// kFrame covers a torn picture, a missing scaler and a failed scaling.
constexpr const char* kNoEmbedding = "The picture model returned no embedding.";
constexpr const char* kUnusable = "The picture model returned an unusable embedding.";
constexpr const char* kSizes = "The picture model’s inputs have unexpected sizes.";
constexpr const char* kFrame = "A frame couldn’t be prepared for the picture model.";
constexpr const char* kImageType = "The picture model’s image input type isn’t supported.";

PictureModelError runtimeFailure(const model_runtime::ModelError& error) {
    return {PictureModelError::Kind::runtime, error.message, error.detail};
}

PictureModelError fileFailure(std::string message, std::string detail) {
    return {PictureModelError::Kind::file, std::move(message), std::move(detail)};
}

// A folder removed with everything in it when the owner ends: the private compilations of a load.
class ScratchFolder {
public:
    explicit ScratchFolder(fs::path path = {}) : m_path(std::move(path)) {}
    // The source is emptied explicitly, since a moved-from path has no guaranteed value. Without
    // that, two owners could hold the same path and the first to end would delete the folder under
    // the other.
    ScratchFolder(ScratchFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    // Assignment would have to remove the folder already held, so it is ruled out; load uses
    // emplace on an optional instead.
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;  // a leftover scratch folder is private and harmless
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A fresh folder only this user can enter (mkdtemp makes it 0700), under `parent`.
PictureResult<ScratchFolder> makeScratchFolder(const fs::path& parent, std::string_view prefix) {
    // mkdtemp needs the six X characters at the very end and overwrites them in place, so this
    // string holds the real folder name afterwards.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(
            fileFailure("The picture model couldn’t be compiled.",
                        "cannot create a folder in " + parent.string() + ": " + std::strerror(errno)));
    return ScratchFolder(fs::path(pattern));
}

fs::path temporaryRoot() {
    const char* tmpdir = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, as the folder would then depend on the working directory.
    if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
    return "/tmp";
}

bool hasFinishedCompilation(const fs::path& target) {
    struct stat status {};
    // The manifest stands for the whole compilation. lstat does not follow links, so a symbolic
    // link by that name does not count.
    return ::lstat((target / model_runtime::kManifestFileName).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A single path component that names a folder of its own.
bool isFolderName(std::string_view name) {
    // An empty name or "." would mean the cache folder itself and ".." its parent. A slash would
    // reach another level, and a zero byte would cut the name short in the C calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The compiled form of one tower file: in place, reused from `modelFolder`, or compiled there through a scratch
// folder and a rename that never replaces. Without a model folder it is compiled into `scratch` alone.
PictureResult<fs::path> compiledTower(const fs::path& file, const std::optional<fs::path>& modelFolder,
                                      const fs::path& scratch) {
    // An already compiled tower is used where it lies, and neither the cache nor the scratch
    // folder is touched for it.
    if (file.extension() == ".mlmodelc") return file;
    const std::string compiledName = file.stem().string() + ".mlmodelc";
    if (!modelFolder) {
        const fs::path target = scratch / compiledName;
        if (auto compiled = model_runtime::compile_pack(file, target); !compiled)
            return std::unexpected(runtimeFailure(compiled.error()));
        return target;
    }
    const fs::path target = *modelFolder / compiledName;
    if (hasFinishedCompilation(target)) return target;
    // Staging lies inside the model folder so that the later rename stays on one file system. Its
    // owner removes it on every return below: with the compiled copy after a failure, or as an
    // empty folder after the move.
    auto staging = makeScratchFolder(*modelFolder, ".compiling-");
    if (!staging) return std::unexpected(staging.error());
    const fs::path compiled = staging->path() / compiledName;
    if (auto made = model_runtime::compile_pack(file, compiled); !made)
        return std::unexpected(runtimeFailure(made.error()));
    // The rename puts the finished folder in place in one step, so another load does not see a
    // half-written target from here. RENAME_NOREPLACE makes it fail if the target already exists.
    if (::renameat2(AT_FDCWD, compiled.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Saved at once, because the lstat in the next check can overwrite errno.
    const int moveError = errno;
    // Another load finished the same compilation first: its result is as good as ours.
    if (hasFinishedCompilation(target)) return target;
    return std::unexpected(
        fileFailure("The picture model couldn’t be compiled.",
                    "cannot move the compiled model to " + target.string() + ": " + std::strerror(moveError)));
}

// The identity's folder inside the cache, made 0700 when missing; none unless it is the user's alone.
std::optional<fs::path> identityFolder(const std::optional<fs::path>& cache, std::string_view identity) {
    // Without a result here, load falls back to a scratch folder, so a cache that cannot be used
    // costs a new compilation and not an error.
    if (!cache || !isFolderName(identity)) return std::nullopt;
    const fs::path folder = *cache / std::string(identity);
    // EEXIST also comes back for a file or a link by this name; the check that follows turns those
    // down.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!isPrivateFolder(folder)) return std::nullopt;
    return folder;
}

PictureResult<PictureEncoder::Tower> makeTower(model_runtime::Model model, std::size_t rank, std::string_view name) {
    const model_runtime::FunctionDescription& function = model.description().function;
    const auto refused = [&] {
        return pictureRefusal("The picture model’s " + std::string(name) + " encoder has an unexpected shape.",
                              "picture model: " + std::string(name) + " tower features");
    };
    // The image tower is asked for rank 4 and the text tower for rank 2, and load relies on this
    // when it indexes the shapes.
    if (function.inputs.size() != 1 || function.inputs.front().shape.size() != rank) return refused();
    std::vector<model_runtime::FeatureDescription> outputs = function.outputs;
    if (outputs.empty()) return refused();
    // Sorting by name makes the chosen output independent of the order in which the model lists
    // them. The list was copied above because the description is const.
    std::ranges::sort(outputs, {}, &model_runtime::FeatureDescription::name);
    const auto& input = function.inputs.front();
    return PictureEncoder::Tower{std::move(model), input.name, outputs.front().name, input.shape, input.data_type};
}

}  // namespace

bool isPrivateFolder(const fs::path& folder) {
    struct stat status {};
    // lstat refuses a symbolic link even if it points to a folder of the user. Only write
    // permission for others is excluded: mode 0755 passes, 0775 does not.
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<fs::path> pictureModelCache() {
    fs::path home;
    // A relative XDG_CACHE_HOME is passed over in favour of HOME. A folder named by XDG_CACHE_HOME
    // must exist already, while a missing .cache under HOME is created.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        home = xdg;
    } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
        home = fs::path(user) / ".cache";
        if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!isPrivateFolder(home)) return std::nullopt;
    fs::path folder = home;
    // Each level is created and checked before the next one is made inside it, so a level that
    // fails the check gets nothing written below it.
    for (const char* level : {"com.tessary.app", "picture-model"}) {
        folder /= level;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        if (!isPrivateFolder(folder)) return std::nullopt;
    }
    return folder;
}

// m_imageSize and m_dimension are left to load, which sets both before it returns the encoder.
PictureEncoder::PictureEncoder(Key, Tower image, Tower text, PictureTokenizer tokenizer, Files files,
                               model_runtime::ComputeUnits computeUnits)
    : m_image(std::move(image)),
      m_text(std::move(text)),
      m_tokenizer(std::move(tokenizer)),
      m_files(std::move(files)),
      m_computeUnits(computeUnits) {}

PictureResult<std::shared_ptr<PictureEncoder>> PictureEncoder::load(const Files& files,
                                                                    const std::optional<fs::path>& compiledCache,
                                                                    std::string_view identity,
                                                                    model_runtime::ComputeUnits computeUnits,
                                                                    std::stop_token stop) {
    const std::optional<fs::path> modelFolder = identityFolder(compiledCache, identity);
    // Declared at function level because the compiled files in it must last until both models are
    // loaded; it is removed on any return from load.
    std::optional<ScratchFolder> scratch;
    if (!modelFolder) {
        auto made = makeScratchFolder(temporaryRoot(), "tessary-picture-model-");
        if (!made) return std::unexpected(made.error());
        scratch.emplace(std::move(*made));
    }
    const fs::path scratchPath = scratch ? scratch->path() : fs::path();
    auto imagePath = compiledTower(files.imageModel, modelFolder, scratchPath);
    if (!imagePath) return std::unexpected(imagePath.error());
    auto textPath = compiledTower(files.textModel, modelFolder, scratchPath);
    if (!textPath) return std::unexpected(textPath.error());
    // The stop token is tested only here, after both compilations; a stop requested during one of
    // them takes effect once they are done.
    if (stop.stop_requested())
        return std::unexpected(
            PictureModelError{PictureModelError::Kind::cancelled, "Cancelled.", "picture model load"});
    auto tokenizer = PictureTokenizer::read(files.tokenizer);
    if (!tokenizer) return std::unexpected(tokenizer.error());

    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = computeUnits;
    auto imageModel = model_runtime::Model::load(*imagePath, configuration);
    if (!imageModel) return std::unexpected(runtimeFailure(imageModel.error()));
    auto textModel = model_runtime::Model::load(*textPath, configuration);
    if (!textModel) return std::unexpected(runtimeFailure(textModel.error()));

    auto image = makeTower(std::move(*imageModel), 4, "image");
    if (!image) return std::unexpected(image.error());
    auto text = makeTower(std::move(*textModel), 2, "text");
    if (!text) return std::unexpected(text.error());
    const std::vector<std::int64_t> imageShape = image->shape;
    const std::vector<std::int64_t> textShape = text->shape;
    // Batch size 1, three colour channels and a square side from 8 to 1024, with 2 to 512 text
    // positions. Shapes of 1, 3, 224, 224 and 1, 77 pass; 1, 3, 224, 256 does not. embed relies on
    // this when it fills the input with side × side × 3 values.
    if (imageShape[0] != 1 || imageShape[1] != 3 || imageShape[2] != imageShape[3] || imageShape[2] < 8 ||
        imageShape[2] > 1024 || textShape[0] != 1 || textShape[1] < 2 || textShape[1] > 512)
        return pictureRefusal(kSizes, "picture model: input shapes");

    auto encoder = std::make_shared<PictureEncoder>(Key{}, std::move(*image), std::move(*text), std::move(*tokenizer),
                                                    files, computeUnits);
    encoder->m_imageSize = imageShape[2];
    // The embedding length, measured once on the padded template of the empty text.
    const std::vector<std::int32_t> probe = encoder->m_tokenizer.encode("", static_cast<std::size_t>(textShape[1]));
    const MultiArray ids = MultiArray::make(textShape, encoder->m_text.type);
    for (std::size_t k = 0; k < probe.size(); ++k) ids.set_value(static_cast<std::int64_t>(k), probe[k]);
    // predict is called directly, since unitEmbedding compares against m_dimension, which is only
    // known after this run.
    auto values = encoder->predict(encoder->m_text, ids);
    if (!values) return std::unexpected(values.error());
    if (values->empty()) return pictureRefusal(kNoEmbedding, "picture model: the probe returned no values");
    encoder->m_dimension = static_cast<std::int64_t>(values->size());
    return encoder;
}

std::vector<float> PictureEncoder::planarValues(const SdrImage& square, float mean, float std) {
    const std::size_t plane = static_cast<std::size_t>(square.width) * static_cast<std::size_t>(square.height);
    std::vector<float> values(plane * 3);
    // Interleaved pixels become three planes, all red values first, then green, then blue. In a
    // picture of 4 pixels, the green of pixel 2 moves from index 7 to index 6. With mean and std
    // both 0.5, bytes 0 and 255 become -1 and 1.
    for (std::size_t i = 0; i < plane; ++i)
        for (std::size_t channel = 0; channel < 3; ++channel)
            values[channel * plane + i] = (static_cast<float>(square.rgb[i * 3 + channel]) / 255.0f - mean) / std;
    return values;
}

PictureResult<std::vector<float>> PictureEncoder::embed(const SdrImage& picture) const {
    const int side = static_cast<int>(m_imageSize);
    // The scaler reads height rows of width × 3 bytes from the raw buffer, so the size has to
    // match first: 64 by 48 needs 9216 bytes.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3)
        return pictureRefusal(kFrame, "picture model: empty or torn picture");
    SdrImage square{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3)};
    {
        // Area averaging, stretched to the square whatever the picture's aspect: nothing is cropped.
        platform::ScalerPtr scaler(sws_getContext(picture.width, picture.height, AV_PIX_FMT_RGB24, side, side,
                                                  AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scaler) return pictureRefusal(kFrame, "picture model: no scaler");
        const std::uint8_t* source[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {picture.width * 3, 0, 0, 0};
        std::uint8_t* target[4] = {square.rgb.data(), nullptr, nullptr, nullptr};
        const int targetStride[4] = {side * 3, 0, 0, 0};
        // sws_scale returns the number of rows written, so anything but the full side means an
        // incomplete square.
        if (sws_scale(scaler.get(), source, sourceStride, 0, picture.height, target, targetStride) != side)
            return pictureRefusal(kFrame, "picture model: scaling failed");
    }
    if (m_image.type != DataType::float16 && m_image.type != DataType::float32)
        return pictureRefusal(kImageType, "picture model: image input type");
    const std::vector<float> values = planarValues(square, m_files.mean, m_files.std);
    const MultiArray input = MultiArray::make(m_image.shape, m_image.type);
    // The values go in as they are for a float32 input; a float16 input takes each one as a 16-bit
    // pattern. Other types were refused above.
    if (m_image.type == DataType::float32) {
        std::memcpy(input.data(), values.data(), values.size() * sizeof(float));
    } else {
        auto* halves = static_cast<std::uint16_t*>(input.data());
        for (std::size_t i = 0; i < values.size(); ++i) halves[i] = model_runtime::float_to_half(values[i]);
    }
    return unitEmbedding(predict(m_image, input));
}

PictureResult<std::vector<float>> PictureEncoder::embedText(std::string_view text) const {
    std::string query(text);
    if (m_files.lowercase) {
        icu::UnicodeString unicode =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        // toUTF8String appends, so the original text has to be cleared out first.
        query.clear();
        unicode.toLower(icu::Locale::getRoot()).toUTF8String(query);
    }
    const std::vector<std::int32_t> ids = m_tokenizer.encode(query, static_cast<std::size_t>(m_text.shape[1]));
    const MultiArray input = MultiArray::make(m_text.shape, m_text.type);
    // The text input has the shape 1 by n, so the flat index k is also the token's position.
    for (std::size_t k = 0; k < ids.size(); ++k) input.set_value(static_cast<std::int64_t>(k), ids[k]);
    return unitEmbedding(predict(m_text, input));
}

PictureResult<std::vector<float>> PictureEncoder::predict(const Tower& tower, const MultiArray& input) const {
    model_runtime::FeatureProvider provider;
    provider.set(tower.input, input);
    // Declared outside the block so that the lock covers the prediction alone; reading and
    // converting the output happens after it is released.
    model_runtime::Result<model_runtime::FeatureProvider> outputs;
    {
        std::scoped_lock lock(m_lock);
        outputs = tower.model.predict(provider);
    }
    if (!outputs) return std::unexpected(runtimeFailure(outputs.error()));
    const MultiArray* output = outputs->find(tower.output);
    if (output == nullptr) return pictureRefusal(kNoEmbedding, "picture model: no output " + tower.output);
    const auto count = static_cast<std::size_t>(output->count());
    // Only packed float32 output can be copied as one block. Other types, or values with gaps
    // between them, are fetched and converted one at a time by index.
    if (output->data_type() == DataType::float32 && output->is_contiguous()) {
        const auto* first = static_cast<const float*>(output->data());
        return std::vector<float>(first, first + count);
    }
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(output->value(static_cast<std::int64_t>(i)));
    return values;
}

// Takes predict's result whole, so an error from there passes through unchanged. Both embedding
// functions end here, which gives picture and text vectors the same length and norm 1, as a
// comparison by dot product needs.
PictureResult<std::vector<float>> PictureEncoder::unitEmbedding(PictureResult<std::vector<float>> values) const {
    if (!values) return values;
    if (static_cast<std::int64_t>(values->size()) != m_dimension)
        return pictureRefusal(kUnusable, "picture model: embedding of another length");
    auto unit = picture_analysis::normalized(*values);
    // normalized gives none for a vector that is all zeros or holds a NaN or an infinity.
    if (!unit) return pictureRefusal(kUnusable, "picture model: embedding without a direction");
    return std::move(*unit);
}

}  // namespace tessary::media
