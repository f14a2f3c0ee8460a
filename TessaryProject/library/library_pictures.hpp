#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/library/library_cache_folder.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "project-model/media_time.hpp"

namespace tessary::project {

// One embedded stretch of a video as the picture analysis gives it: start and end in seconds and the embedding.
struct PictureFrame {
    double start = 0;
    double end = 0;
    std::vector<float> embedding;
    friend bool operator==(const PictureFrame&, const PictureFrame&) = default;
};

// One stretch as picture search compares it: its exact range in the source and a unit-length embedding.
struct PictureSearchFrame {
    model::TimeRange range;
    std::vector<float> embedding;
    friend bool operator==(const PictureSearchFrame&, const PictureSearchFrame&) = default;
};

// The vector scaled to unit length; none when a component is not finite or the length is too small (below
// 1e-6) to give a direction.
[[nodiscard]] std::optional<std::vector<float>> normalizedEmbedding(std::span<const float> vector);

// The compact text of an embedding: each component as IEEE half precision (nearest, ties to even), two bytes
// least significant first, as standard padded Base64.
[[nodiscard]] std::string embeddingText(std::span<const float> embedding);
// The components of an embedding text of `dimension` components, widened exactly; none unless the text is
// strict standard Base64 of exactly 2 × `dimension` bytes.
[[nodiscard]] std::optional<std::vector<float>> embeddingFromText(std::string_view text, std::size_t dimension);

// The picture embeddings of one video as kept in its cache folder's "pictures.json":
//   {"dimension":…,"frames":[{"embedding":<text>,"end":<ms>,"start":<ms>},…],"model":…,"shotsDigest":<64 hex>,
//    "sourceIdentity":<library key>,"version":2}
// compact, keys sorted. Trusted only for the key, picture model and shot list it was made from.
struct LibraryPictures {
    static constexpr std::int64_t kVersion = 2;
    static constexpr std::size_t kMaximumFrames = 600;
    static constexpr std::int64_t kMaximumDimension = 4096;
    static constexpr const char* kFileName = "pictures.json";

    struct Frame {
        std::int64_t start = 0;  // whole milliseconds
        std::int64_t end = 0;
        std::string embedding;  // embeddingText
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    std::int64_t version = kVersion;
    std::string sourceIdentity;
    std::string model;
    std::string shotsDigest;
    std::int64_t dimension = 0;
    std::vector<Frame> frames;

    friend bool operator==(const LibraryPictures&, const LibraryPictures&) = default;

    // The record of the analysed frames: the first 600 offered, each in whole milliseconds (negative times
    // raised to 0, halves away from zero); frames of another length than the first one's embedding or with a
    // time that is not finite are left out. Never fails.
    [[nodiscard]] static LibraryPictures make(std::string sourceIdentity, std::string model,
                                              const std::vector<ShotSignal>& shots,
                                              const std::vector<PictureFrame>& frames);

    // The SHA-256, as 64 lower-case hexadecimal digits, of one line "<start ms>-<end ms>\n" per shot in order.
    [[nodiscard]] static std::string shotsDigestOf(const std::vector<ShotSignal>& shots);

    // The stored frames as search uses them: starts never decreasing and before their ends, ends at most 1 ms
    // past the duration (brought back to it), embeddings decoded, finite and made unit length; none when any
    // frame breaks a rule.
    [[nodiscard]] std::optional<std::vector<PictureSearchFrame>> searchFrames(model::MediaTime duration) const;

    // The search frames of the folder's record; none when it is missing, not a sound regular file within
    // 16 MiB, undecodable, or not made for this key, model and shot list, or has a bad frame.
    [[nodiscard]] static std::optional<std::vector<PictureSearchFrame>> read(const LibraryCacheFolder& folder,
                                                                             const std::string& sourceIdentity,
                                                                             const std::string& model,
                                                                             const std::vector<ShotSignal>& shots,
                                                                             model::MediaTime duration);

    // Replaces the folder's record; library_limit over 16 MiB, the cache folder's write failures otherwise.
    [[nodiscard]] Result<void> write(const LibraryCacheFolder& folder) const;

    [[nodiscard]] Result<std::string> encoded() const;
    // Every member required and of its type; other members ignored.
    [[nodiscard]] static Result<LibraryPictures> decode(std::string_view text);
};

}  // namespace tessary::project
