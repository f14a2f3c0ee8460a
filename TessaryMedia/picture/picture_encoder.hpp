#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryMedia/picture/picture_model_error.hpp"
#include "TessaryMedia/picture/picture_tokenizer.hpp"
#include "TessaryMedia/sdr_converter.hpp"
#include "model-runtime/model.hpp"

namespace tessary::media {

// Turns pictures and text queries into unit-length embeddings of the picture model's two towers, so that the
// dot product of two embeddings is their cosine similarity. Shared by everything that embeds; predictions on
// either tower are serialised by one mutex, preparation runs on the caller's thread.
class PictureEncoder {
public:
    // The model's files and the colour normalisation its image tower expects.
    struct Files {
        std::filesystem::path imageModel;  // a package ("….mlpackage") or a compiled model ("….mlmodelc")
        std::filesystem::path textModel;
        std::filesystem::path tokenizer;
        bool lowercase = true;
        float mean = 0.5f;
        float std = 0.5f;
        friend bool operator==(const Files&, const Files&) = default;
    };

    // Compiles the packages into `compiledCache`/`identity` (a compiled model is used in place; a finished
    // compilation, marked by its "coremldata.bin", is reused; racing loads accept the winner's result), reads
    // the tokenizer, loads both towers and measures the embedding length. Without a cache folder, or when the
    // identity's folder is not the user's alone, the packages are compiled into a private temporary folder that
    // is removed after loading, and nothing is cached. Fails with the towers' and sizes' sentences, the
    // tokenizer's, the runtime's and file failures, or cancelled (tested after both compilations).
    [[nodiscard]] static PictureResult<std::shared_ptr<PictureEncoder>> load(
        const Files& files, const std::optional<std::filesystem::path>& compiledCache, std::string_view identity,
        model_runtime::ComputeUnits computeUnits, std::stop_token stop = {});

    // The embedding of a picture stretched to the model's square (area scaling, no cropping).
    [[nodiscard]] PictureResult<std::vector<float>> embed(const SdrImage& picture) const;
    // The embedding of a query (lower-cased first when the files ask for it); overlong text is cut.
    [[nodiscard]] PictureResult<std::vector<float>> embedText(std::string_view text) const;

    [[nodiscard]] std::int64_t imageSize() const noexcept { return m_imageSize; }
    [[nodiscard]] std::int64_t dimension() const noexcept { return m_dimension; }
    [[nodiscard]] const Files& files() const noexcept { return m_files; }
    // Recorded only: every runtime backend here runs on the processor.
    [[nodiscard]] model_runtime::ComputeUnits computeUnits() const noexcept { return m_computeUnits; }

    // The image tower's input values of a square RGB picture: planes red, green, blue, each in row order, every
    // byte as (byte / 255 − mean) / std in single precision.
    [[nodiscard]] static std::vector<float> planarValues(const SdrImage& square, float mean, float std);

    // One tower: its loaded model and chosen features.
    struct Tower {
        model_runtime::Model model;
        std::string input;
        std::string output;
        std::vector<std::int64_t> shape;
        model_runtime::DataType type;
    };

private:
    struct Key {};  // only `load` constructs, after the towers passed their checks

public:
    PictureEncoder(Key, Tower image, Tower text, PictureTokenizer tokenizer, Files files,
                   model_runtime::ComputeUnits computeUnits);

private:
    [[nodiscard]] PictureResult<std::vector<float>> predict(const Tower& tower,
                                                            const model_runtime::MultiArray& input) const;
    [[nodiscard]] PictureResult<std::vector<float>> unitEmbedding(PictureResult<std::vector<float>> values) const;

    Tower m_image;
    Tower m_text;
    PictureTokenizer m_tokenizer;
    Files m_files;
    model_runtime::ComputeUnits m_computeUnits;
    mutable std::mutex m_lock;  // held by each prediction of either tower, nothing else
    std::int64_t m_imageSize = 0;
    std::int64_t m_dimension = 0;
};

// The user's folder for compiled picture models: "com.tessary.app/picture-model" under $XDG_CACHE_HOME (when
// absolute) or ~/.cache, each level created with mode 0700 when missing. None unless every level from the
// cache home down is a real directory (no symbolic link) owned by this user and writable by no one else: a
// folder others can write could hand the encoder a model that runs as code.
[[nodiscard]] std::optional<std::filesystem::path> pictureModelCache();

// Whether `folder` is a real directory owned by this user that no one else may write.
[[nodiscard]] bool isPrivateFolder(const std::filesystem::path& folder);

}  // namespace tessary::media
