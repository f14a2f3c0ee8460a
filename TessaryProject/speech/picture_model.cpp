/*
 * Turns pinned file lists into a `PictureModel`, finds that model in the shared store and loads
 * its encoder. `encoder` first asks whether the entry is installed, then hands `loadVerified` to
 * the process-wide loader, which gets the files' paths from `filesOf`. `searchModel` wraps the
 * same two steps as callbacks for picture search. Without pins there is no offered model, and so
 * no search model either.
 */
#include "TessaryProject/speech/picture_model.hpp"

#include <chrono>
#include <cstdlib>

#include "TessaryProject/speech/speech_log.hpp"

namespace tessary::speech {
namespace {

// The one loader of the shared store's model: the encoder loaded first is the one every caller gets.
EncoderLoader& sharedEncoderLoader() {
    static EncoderLoader loader;
    return loader;
}

// The store's message is kept as it is; only the detail gets a prefix naming the picture model.
media::PictureModelError storeFailure(const model_store::Error& error) {
    return {media::PictureModelError::Kind::file, error.message(), "picture model: " + error.detail()};
}

}  // namespace

const std::optional<PicturePins>& offeredPicturePins() {
    // FIXME: record the converted towers' pins (hub, repository, revision, each file's size and SHA-256)
    // once they are published; until then nothing is offered or downloaded.
    static const std::optional<PicturePins> none;
    return none;
}

// Only the manifest depends on the pins; the names, licence and score are fixed here. The parts of
// an address are joined with one slash each, so hub "h", repository "r", revision "v" and path
// "a/b" give "h/r/resolve/v/a/b".
model_store::Result<PictureModel> pictureModelOf(const PicturePins& pins) {
    std::vector<model_store::ModelFile> files;
    for (const PicturePinnedFile& file : pins.files)
        files.push_back({file.path, file.bytes, file.sha256,
                         pins.hub + "/" + pins.repository + "/resolve/" + pins.revision + "/" + file.path});
    auto manifest = model_store::ModelManifest::create(pins.repository, pins.revision, std::move(files));
    if (!manifest) return std::unexpected(manifest.error());
    // The values follow the field order of `PictureModel`, so 0.08 is `minimumScore`. `filesOf`
    // appends the last three names to the entry's path, so the pinned paths must use the same
    // names.
    return PictureModel{"siglip2-base",
                        "SigLIP 2 Base",
                        std::move(*manifest),
                        0.08,
                        "Apache-2.0",
                        "siglip2-base-patch16-256-image.mlpackage",
                        "siglip2-base-patch16-256-text.mlpackage",
                        "tokenizer.json"};
}

const std::optional<PictureModel>& PictureModelStore::offered() {
    static const std::optional<PictureModel> model = []() -> std::optional<PictureModel> {
        const std::optional<PicturePins>& pins = offeredPicturePins();
        if (!pins) return std::nullopt;
        auto made = pictureModelOf(*pins);
        if (!made) std::abort();  // pins this build records always validate
        return std::move(*made);
    }();
    return model;
}

std::optional<std::filesystem::path> PictureModelStore::installedEntry(
    const PictureModel& model, const std::optional<model_store::ModelStore>& store) {
    if (!store) return std::nullopt;
    return store->installedEntry(model.manifest);
}

std::optional<std::filesystem::path> PictureModelStore::compiledCache() { return media::pictureModelCache(); }

media::PictureEncoder::Files PictureModelStore::filesOf(const PictureModel& model, const std::filesystem::path& entry) {
    return {entry / model.imageModel, entry / model.textModel, entry / model.tokenizer, true, 0.5f, 0.5f};
}

media::PictureResult<std::shared_ptr<media::PictureEncoder>> PictureModelStore::loadVerified(
    const PictureModel& model, const model_store::ModelStore& store) {
    // The result has two layers: an error when the check fails, and an empty value when there is
    // no entry. The error must be ruled out before the value is looked at.
    auto entry = store.verifiedEntry(model.manifest);
    if (!entry) return std::unexpected(storeFailure(entry.error()));
    if (!*entry) return media::pictureRefusal("The picture model isn’t installed.", "picture model: entry gone");
    // The clock starts after verification, so the logged time covers only the encoder's load.
    const auto started = std::chrono::steady_clock::now();
    auto encoder = media::PictureEncoder::load(filesOf(model, **entry), compiledCache(), model.identity(),
                                               model_runtime::ComputeUnits::all);
    if (!encoder) return encoder;
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    models_log("picture model loaded in " + std::to_string(elapsed) + " s");
    return encoder;
}

media::PictureResult<std::shared_ptr<media::PictureEncoder>> PictureModelStore::encoder(
    const PictureModel& model, const std::optional<model_store::ModelStore>& store) {
    // A null encoder is a success that means "not installed", apart from a load error. This is
    // asked on each call, even after an encoder was loaded, and it also rules out a missing store
    // before `*store` below.
    if (!installedEntry(model, store)) return nullptr;
    return sharedEncoderLoader().load([&] { return loadVerified(model, *store); });
}

std::optional<PictureSearchModel> PictureModelStore::searchModel(const std::optional<PictureModel>& offered,
                                                                 const std::optional<model_store::ModelStore>& store) {
    if (!offered) return std::nullopt;
    PictureSearchModel model;
    model.identity = offered->identity();
    model.minimumScore = offered->minimumScore;
    // Both callbacks hold copies of the store and the model, so they stay usable after the
    // arguments are gone. `*offered` holds a value in them because of the check at the top.
    model.available = [store, offered] { return installedEntry(*offered, store).has_value(); };
    model.load = [store, offered] { return encoder(*offered, store); };
    return model;
}

}  // namespace tessary::speech
