/*
 * Turns the stored analysis of one source into JSON and back, and decides whether a stored record
 * still fits its asset. A lookup finds the cache folder through the asset's own identity, reads
 * the bytes under a size limit, decodes them and then checks the result against the asset and the
 * expected hash. Decoding looks at shape and types, so a decoded record still has to pass isValid
 * before its contents are used. A record that is missing, undecodable or out of date gives an
 * empty optional, while a failure to prepare the folder or read the file is passed on as an error.
 */
#include "TessaryProject/library/library_analysis.hpp"

#include <algorithm>

#include "TessaryMedia/metadata_text.hpp"
#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/sha256.hpp"

namespace tessary::project {

using platform::JsonValue;

namespace {

constexpr std::string_view kRecord = "analysis.json";

constexpr std::size_t kListLimit = 128;

// An absent text passes, because these fields are optional; a present one has to satisfy the text
// rule.
bool textWithinRules(const std::optional<media::SourceMetadataValue<std::string>>& text) {
    return !text || media::isValidMetadataText(text->value);
}

// The field rules of a metadata record: every descriptive text not blank and within the metadata text limit,
// lists of at most 128 entries, and a record its own reader reads back (so whatever that reader refuses is not
// trusted from the cache either).
bool metadataWithinRules(const media::SourceMetadata& metadata) {
    if (!textWithinRules(metadata.cameraMake) || !textWithinRules(metadata.cameraModel) ||
        !textWithinRules(metadata.software) || !textWithinRules(metadata.imageColorProfile))
        return false;
    if (metadata.creationDate && !media::isValidMetadataText(metadata.creationDate->value.rawValue)) return false;
    if (metadata.additionalFields.size() > kListLimit || metadata.tracks.size() > kListLimit ||
        metadata.warnings.size() > kListLimit)
        return false;
    for (const auto& field : metadata.additionalFields)
        if (!media::isValidMetadataText(field.value)) return false;
    for (const std::string& warning : metadata.warnings)
        if (!media::isValidMetadataText(warning)) return false;
    for (const media::SourceMetadataTrack& track : metadata.tracks)
        if (track.formats.size() > kListLimit) return false;
    // The round trip comes last, so it works on lists whose lengths have already been bounded.
    auto json = media::to_json(metadata);
    return json && media::source_metadata_from_json(*json).has_value();
}

}  // namespace

bool LibraryAnalysis::isValid(const model::Asset& asset, const std::string& expectedHash) const {
    if (version != kVersion || sourceHash != expectedHash) return false;
    // The key is worked out again from the asset as it is now. A record with the right hash but
    // made for another duration therefore fails here.
    if (sourceIdentity != libraryKey(asset, expectedHash)) return false;
    if (metadataCompanionIdentity && !isDigestString(*metadataCompanionIdentity)) return false;
    return metadataWithinRules(metadata);
}

Result<std::string> LibraryAnalysis::encoded() const {
    auto metadataJson = media::to_json(metadata);
    if (!metadataJson) return std::unexpected(store_error(metadataJson.error()));
    JsonValue::Object object{{"metadata", std::move(*metadataJson)},
                             {"sourceHash", JsonValue(sourceHash)},
                             {"sourceIdentity", JsonValue(sourceIdentity)},
                             {"version", JsonValue(version)}};
    // The key is added only when there is a value, since decode refuses a JSON null in its place.
    if (metadataCompanionIdentity) object.emplace("metadataCompanionIdentity", JsonValue(*metadataCompanionIdentity));
    return write_compact(JsonValue(std::move(object)));
}

Result<LibraryAnalysis> LibraryAnalysis::decode(std::string_view text) {
    const JsonValue json = TRY(parse_store_json(text, kRecord));
    if (!json.is_object()) return std::unexpected(json_error(kRecord, "not an object"));
    LibraryAnalysis record;
    const std::uint64_t version = TRY(unsigned_member(json, "version", kRecord));
    // The JSON number is unsigned and the field signed, so a version above INT64_MAX is clamped
    // instead of turning negative. 18446744073709551615 becomes INT64_MAX, which isValid then
    // refuses because it is not 3.
    record.version = static_cast<std::int64_t>(std::min<std::uint64_t>(version, INT64_MAX));
    record.sourceHash = TRY(string_member(json, "sourceHash", kRecord));
    record.sourceIdentity = TRY(string_member(json, "sourceIdentity", kRecord));
    // A missing key leaves the field empty, but a value of another type fails the whole decode.
    // Whether the string is a digest is left to isValid.
    if (const JsonValue* companion = json.find("metadataCompanionIdentity")) {
        if (!companion->is_string()) return std::unexpected(json_error(kRecord, "metadataCompanionIdentity"));
        record.metadataCompanionIdentity = companion->as_string();
    }
    const JsonValue* metadata = json.find("metadata");
    if (!metadata) return std::unexpected(json_error(kRecord, "metadata missing"));
    auto decoded = media::source_metadata_from_json(*metadata);
    if (!decoded) return std::unexpected(store_error(decoded.error()));
    record.metadata = std::move(*decoded);
    return record;
}

Result<void> LibraryAnalysis::write(const LibraryCacheFolder& folder) const {
    // An encoding failure returns here, before the folder is touched, so the stored record stays
    // as it was.
    const std::string bytes = TRY(encoded());
    return folder.write(kFileName, bytes, kAnalysisRecordLimit);
}

std::string companionIdentity(const std::vector<std::string>& components) {
    std::string joined;
    for (std::size_t index = 0; index < components.size(); ++index) {
        // The separator keeps component boundaries in the hashed bytes: without it, {"ab", "c"}
        // and {"a", "bc"} would both hash "abc".
        if (index > 0) joined.push_back('\0');
        joined += components[index];
    }
    return platform::sha256_hex(joined);
}

Result<std::optional<LibraryAnalysis>> cachedAnalysis(const std::filesystem::path& projectRoot,
                                                      const model::Asset& asset, const std::string& expectedHash) {
    // The folder is named from the asset, while expectedHash is compared later in isValid. Without
    // an identity the call ends before any folder is made.
    const auto key = sourceIdentity(asset);
    if (!key) return std::unexpected(StoreError{"missing_identity", "This source is still being identified."});
    // prepare makes missing folders, so even a lookup that finds nothing can leave an empty cache
    // folder behind.
    const LibraryCacheFolder folder = TRY(LibraryCacheFolder::prepare(projectRoot, *key));
    const auto bytes = TRY(folder.read(LibraryAnalysis::kFileName, kAnalysisRecordLimit));
    if (!bytes) return std::nullopt;
    auto record = LibraryAnalysis::decode(*bytes);
    // An undecodable record is one to make again, not a failure of the source.
    if (!record || !record->isValid(asset, expectedHash)) return std::nullopt;
    return std::move(*record);
}

}  // namespace tessary::project
