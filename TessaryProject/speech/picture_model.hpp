#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store.hpp"
#include "TessaryMedia/picture/picture_encoder.hpp"
#include "TessaryMedia/picture/picture_search_model.hpp"

namespace tessary::speech {

// The picture-embedding model that picture search downloads on request: what the offer names, the files the
// shared model store installs, its two towers and tokenizer inside the entry, and the least similarity a
// picture result needs.
struct PictureModel {
    std::string id;
    std::string displayName;
    model_store::ModelManifest manifest;
    double minimumScore = 0;
    std::string license{};
    std::string imageModel{};  // folder names of the two tower packages inside the entry
    std::string textModel{};
    std::string tokenizer = "tokenizer.json";

    // The manifest's total size.
    [[nodiscard]] std::int64_t downloadBytes() const { return manifest.totalBytes(); }
    // The store entry's name: what cached embeddings and compiled towers are keyed by.
    [[nodiscard]] std::string identity() const { return manifest.entryName(); }

    friend bool operator==(const PictureModel&, const PictureModel&) = default;
};

// One pinned file of the offered model, relative to its entry.
struct PicturePinnedFile {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
};

// Where the offered model's files come from: a hub address, a repository pinned to a revision and each file
// with its size and SHA-256. Addresses are "<hub>/<repository>/resolve/<revision>/<path>".
struct PicturePins {
    std::string hub;
    std::string repository;
    std::string revision;
    std::vector<PicturePinnedFile> files;
};

// The two towers converted to this runtime's packages, the tokenizer, config and README of the offered model.
// None while the converted files' sizes and digests are unrecorded: nothing unverified is ever downloaded.
[[nodiscard]] const std::optional<PicturePins>& offeredPicturePins();

// The offered model's values over these pins; the store's manifest validation refuses bad pins.
[[nodiscard]] model_store::Result<PictureModel> pictureModelOf(const PicturePins& pins);

using media::EncoderLoader;
using media::PictureSearchModel;

// The picture model in the shared model store.
class PictureModelStore {
public:
    static constexpr std::string_view modelBecameReady = "com.tessary.pictureModelBecameReady";

    // The offered model; none while no pins are recorded.
    [[nodiscard]] static const std::optional<PictureModel>& offered();

    // The model's entry in the store; none without a store or while it is not installed.
    [[nodiscard]] static std::optional<std::filesystem::path> installedEntry(
        const PictureModel& model, const std::optional<model_store::ModelStore>& store);

    // The loaded encoder of the installed model, through the process's one loader: none without a store or an
    // installed entry. The first load checks every file's size and SHA-256 again before the runtime reads a
    // byte (the store's failure passes through; an entry gone meanwhile fails with "The picture model isn’t
    // installed."), then compiles into `compiledCache()`. Once loaded, the same encoder is returned.
    [[nodiscard]] static media::PictureResult<std::shared_ptr<media::PictureEncoder>> encoder(
        const PictureModel& model, const std::optional<model_store::ModelStore>& store);

    // The user's private folder for compiled towers; none when it is missing or others could write it (the
    // towers are then compiled privately for each load and not kept).
    [[nodiscard]] static std::optional<std::filesystem::path> compiledCache();

    // The search model of the offered model in `store`: available while its entry is installed (asked at every
    // call), loaded through the process's one loader. None without an offered model.
    [[nodiscard]] static std::optional<PictureSearchModel> searchModel(
        const std::optional<PictureModel>& offered, const std::optional<model_store::ModelStore>& store);

    // The encoder files of an installed entry.
    [[nodiscard]] static media::PictureEncoder::Files filesOf(const PictureModel& model,
                                                              const std::filesystem::path& entry);

    // The make operation of `encoder`, for a loader of the caller's choosing.
    [[nodiscard]] static media::PictureResult<std::shared_ptr<media::PictureEncoder>> loadVerified(
        const PictureModel& model, const model_store::ModelStore& store);
};

}  // namespace tessary::speech
