/*
 * Converts picture frames between embeddings in memory and a JSON record in the cache folder. On
 * the way out, make rounds times to milliseconds and packs embeddings as half floats in base64,
 * and write stores the encoded text. On the way back, read decodes the text, compares it with the
 * expected source, model and shots, and lets searchFrames rebuild ranges and unit vectors. A
 * record that fails a check is refused as a whole, so the caller sees it as absent.
 */
#include "TessaryProject/library/library_pictures.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/base64.hpp"
#include "platform/sha256.hpp"

namespace tessary::project {

namespace {

using platform::JsonValue;

constexpr std::string_view kPicturesRecord = "pictures.json";
constexpr double kSmallestNorm = 1e-6;

// Seconds to whole milliseconds, halves away from zero.
std::int64_t milliseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1000.0)); }

// A time of 1/16 second is 62.5 milliseconds and becomes 63.
std::int64_t milliseconds(model::MediaTime time) {
    return milliseconds(double(time.value()) / double(time.timescale()));
}

std::optional<std::int64_t> signed_integer(const JsonValue* value) {
    if (!value || !value->is_integer()) return std::nullopt;
    // Values above the signed maximum are refused, as the conversion would otherwise turn them
    // negative.
    if (value->is_unsigned() && value->as_uint64() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value->as_int64();
}

}  // namespace

// Scales a vector to length one: (3, 4) has the norm 5 and becomes (0.6, 0.8). Non-finite
// components and vectors too short to have a dependable direction give nothing. The sum is kept in
// double, where the square of even the largest float does not overflow.
std::optional<std::vector<float>> normalizedEmbedding(std::span<const float> vector) {
    double sum = 0;
    for (float component : vector) {
        if (!std::isfinite(component)) return std::nullopt;
        sum += double(component) * double(component);
    }
    const double norm = std::sqrt(sum);
    if (!std::isfinite(norm) || norm < kSmallestNorm) return std::nullopt;
    std::vector<float> unit;
    unit.reserve(vector.size());
    for (float component : vector) unit.push_back(static_cast<float>(double(component) / norm));
    return unit;
}

std::string embeddingText(std::span<const float> embedding) {
    std::string bytes;
    bytes.reserve(embedding.size() * 2);
    for (float component : embedding) {
        // The conversion rounds to nearest with ties to even; beyond the half range it gives an infinity.
        const auto half = std::bit_cast<std::uint16_t>(static_cast<_Float16>(component));
        // The low byte goes first whatever the machine's byte order: 1.0 is 0x3C00 as a half float
        // and is stored as 00 3C. embeddingFromText puts the bytes together in the same order.
        bytes.push_back(static_cast<char>(half & 0xff));
        bytes.push_back(static_cast<char>(half >> 8));
    }
    return platform::base64_encode(bytes);
}

std::optional<std::vector<float>> embeddingFromText(std::string_view text, std::size_t dimension) {
    const auto bytes = platform::base64_decode(text);
    // Each component takes two bytes, so a dimension of 512 needs exactly 1024. The check also
    // keeps the indexing below within the decoded bytes.
    if (!bytes || bytes->size() != dimension * 2) return std::nullopt;
    std::vector<float> components;
    components.reserve(dimension);
    for (std::size_t i = 0; i < dimension; ++i) {
        const auto low = static_cast<std::uint8_t>((*bytes)[2 * i]);
        const auto high = static_cast<std::uint8_t>((*bytes)[2 * i + 1]);
        const auto half = static_cast<std::uint16_t>(low | (high << 8));
        components.push_back(static_cast<float>(std::bit_cast<_Float16>(half)));
    }
    return components;
}

// Hashes one line per shot, such as "0-4000" for the first four seconds. Cuts that differ by less
// than the rounding give the same digest; a shot added, removed or moved further gives another,
// and stored pictures no longer match.
std::string LibraryPictures::shotsDigestOf(const std::vector<ShotSignal>& shots) {
    std::string lines;
    for (const ShotSignal& shot : shots)
        lines +=
            std::to_string(milliseconds(shot.range.start)) + "-" + std::to_string(milliseconds(shot.range.end)) + "\n";
    return platform::sha256_hex(lines);
}

LibraryPictures LibraryPictures::make(std::string sourceIdentity, std::string model,
                                      const std::vector<ShotSignal>& shots, const std::vector<PictureFrame>& frames) {
    LibraryPictures record;
    record.sourceIdentity = std::move(sourceIdentity);
    record.model = std::move(model);
    record.shotsDigest = shotsDigestOf(shots);
    const std::size_t considered = std::min(frames.size(), kMaximumFrames);
    // The first frame sets the dimension for the whole record, and frames of another length are
    // left out below.
    record.dimension = considered == 0 ? 0 : static_cast<std::int64_t>(frames.front().embedding.size());
    for (std::size_t i = 0; i < considered; ++i) {
        const PictureFrame& frame = frames[i];
        // Times that are not finite have to be skipped before the rounding, which has no defined
        // result for them.
        if (static_cast<std::int64_t>(frame.embedding.size()) != record.dimension || !std::isfinite(frame.start) ||
            !std::isfinite(frame.end))
            continue;
        record.frames.push_back(Frame{milliseconds(std::max(frame.start, 0.0)), milliseconds(std::max(frame.end, 0.0)),
                                      embeddingText(frame.embedding)});
    }
    return record;
}

// Rebuilds the frames for searching, or gives nothing if a single one is invalid. An empty list of
// frames is valid and gives an empty result.
std::optional<std::vector<PictureSearchFrame>> LibraryPictures::searchFrames(model::MediaTime duration) const {
    std::vector<PictureSearchFrame> result;
    result.reserve(frames.size());
    if (dimension < 0) return std::nullopt;
    std::int64_t previousStart = 0;
    for (const Frame& frame : frames) {
        // Starts may repeat but not go back, and each frame must have a length. As previousStart
        // begins at 0, a negative start is refused too.
        if (frame.start < previousStart || frame.start >= frame.end) return std::nullopt;
        previousStart = frame.start;
        const auto components = embeddingFromText(frame.embedding, static_cast<std::size_t>(dimension));
        if (!components) return std::nullopt;
        const auto start = model::MediaTime::create(frame.start, 1000);
        auto end = model::MediaTime::create(frame.end, 1000);
        if (!start || !end) return std::nullopt;
        // Rounding can put an end just past the source's duration: with 62.5 milliseconds the end
        // is stored as 63. Up to one millisecond is cut back to the duration; more means the
        // record does not fit this source.
        if (*end > duration) {
            static const model::MediaTime oneMillisecond = *model::MediaTime::create(1, 1000);
            const auto late = end->subtracting(duration);
            if (!late || *late > oneMillisecond) return std::nullopt;
            end = duration;
        }
        // Cutting back can leave nothing: a frame from 63 to 64 in a source of 63 milliseconds
        // would start where it ends.
        if (!(*start < *end)) return std::nullopt;
        // Half floats shift the length of a vector slightly, so it is scaled again. An infinity
        // from the packing is refused here.
        auto unit = normalizedEmbedding(*components);
        if (!unit) return std::nullopt;
        result.push_back(PictureSearchFrame{model::TimeRange{*start, *end}, std::move(*unit)});
    }
    return result;
}

std::optional<std::vector<PictureSearchFrame>> LibraryPictures::read(const LibraryCacheFolder& folder,
                                                                     const std::string& sourceIdentity,
                                                                     const std::string& model,
                                                                     const std::vector<ShotSignal>& shots,
                                                                     model::MediaTime duration) {
    const auto bytes = folder.read_if_sound(kFileName, kShotsRecordLimit);
    if (!bytes) return std::nullopt;
    const auto record = decode(*bytes);
    // The digest ties the frames to the very shots they were read for, and the model name keeps
    // embeddings of different models apart. A dimension of 0 is accepted just for a record without
    // frames.
    if (!record || record->version != kVersion || record->sourceIdentity != sourceIdentity || record->model != model ||
        record->shotsDigest != shotsDigestOf(shots) || record->frames.size() > kMaximumFrames ||
        record->dimension > kMaximumDimension || record->dimension < 0 ||
        (!record->frames.empty() && record->dimension < 1))
        return std::nullopt;
    return record->searchFrames(duration);
}

Result<void> LibraryPictures::write(const LibraryCacheFolder& folder) const {
    // The same size limit applies to writing and reading.
    const std::string bytes = TRY(encoded());
    return folder.write(kFileName, bytes, kShotsRecordLimit);
}

Result<std::string> LibraryPictures::encoded() const {
    JsonValue::Array list;
    list.reserve(frames.size());
    for (const Frame& frame : frames)
        list.push_back(JsonValue(JsonValue::Object{{"embedding", JsonValue(frame.embedding)},
                                                   {"end", JsonValue(frame.end)},
                                                   {"start", JsonValue(frame.start)}}));
    return write_compact(JsonValue(JsonValue::Object{{"dimension", JsonValue(dimension)},
                                                     {"frames", JsonValue(std::move(list))},
                                                     {"model", JsonValue(model)},
                                                     {"shotsDigest", JsonValue(shotsDigest)},
                                                     {"sourceIdentity", JsonValue(sourceIdentity)},
                                                     {"version", JsonValue(version)}}));
}

// Checks the shape and types of the JSON alone. Whether version, dimension, order and embeddings
// make sense is left to read and searchFrames.
Result<LibraryPictures> LibraryPictures::decode(std::string_view text) {
    const JsonValue json = TRY(parse_store_json(text, kPicturesRecord));
    if (!json.is_object()) return std::unexpected(json_error(kPicturesRecord, "not an object"));
    LibraryPictures record;
    const auto version = signed_integer(json.find("version"));
    const auto dimension = signed_integer(json.find("dimension"));
    if (!version || !dimension) return std::unexpected(json_error(kPicturesRecord, "version or dimension"));
    record.version = *version;
    record.dimension = *dimension;
    record.sourceIdentity = TRY(string_member(json, "sourceIdentity", kPicturesRecord));
    record.model = TRY(string_member(json, "model", kPicturesRecord));
    record.shotsDigest = TRY(string_member(json, "shotsDigest", kPicturesRecord));
    const JsonValue* list = json.find("frames");
    if (!list || !list->is_array()) return std::unexpected(json_error(kPicturesRecord, "frames"));
    // A list past the limit is refused before its frames are decoded.
    if (list->as_array().size() > kMaximumFrames)
        return std::unexpected(json_error(kPicturesRecord, "too many frames"));
    for (const JsonValue& item : list->as_array()) {
        if (!item.is_object()) return std::unexpected(json_error(kPicturesRecord, "frame"));
        const auto start = signed_integer(item.find("start"));
        const auto end = signed_integer(item.find("end"));
        const JsonValue* embedding = item.find("embedding");
        if (!start || !end || !embedding || !embedding->is_string())
            return std::unexpected(json_error(kPicturesRecord, "frame"));
        record.frames.push_back(Frame{*start, *end, embedding->as_string()});
    }
    return record;
}

}  // namespace tessary::project
