/*
 * Keeps one subject track per source as a JSON record in the source's cache folder. The track is
 * stored without its cuts; cachedSubjectTrack fills them in on each read from the shots record in
 * the same folder. Both records are therefore tied to the same source key and duration, and a
 * newer shots record changes the cuts without the track being written again.
 */
#include "TessaryProject/library/library_subject.hpp"

#include <cmath>

#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_shots.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

namespace tessary::project {

namespace {

using platform::JsonValue;

constexpr std::string_view kSubjectRecord = "subject.json";

}  // namespace

bool LibrarySubject::isValid(const std::string& expectedIdentity, model::MediaTime duration) const {
    if (version != kVersion || sourceIdentity != expectedIdentity || !track.isValid()) return false;
    const double seconds = double(duration.value()) / double(duration.timescale());
    if (!std::isfinite(seconds)) return false;
    // Bounds the number of points by what the duration can hold, with two to spare. For 10 s at an
    // interval of 0.5 that is 10 / 0.5 + 2 = 22 points, and a track with 23 is refused.
    return double(track.points.size()) <= seconds / track.interval + 2;
}

std::optional<media::SubjectTrack> LibrarySubject::read(const LibraryCacheFolder& folder,
                                                        const std::string& sourceIdentity, model::MediaTime duration) {
    // The size limit is the same constant the shots record uses, for reading and for writing, so
    // changing it affects both records.
    const auto bytes = folder.read_if_sound(kFileName, kShotsRecordLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    auto record = decode(*bytes);
    if (!record || !record->isValid(sourceIdentity, duration)) return std::nullopt;
    // The track comes back as stored; a caller that needs cuts must add them, as
    // cachedSubjectTrack does.
    return std::move(record->track);
}

Result<void> LibrarySubject::write(const LibraryCacheFolder& folder) const {
    const std::string bytes = TRY(encoded());
    return folder.write(kFileName, bytes, kShotsRecordLimit);
}

Result<std::string> LibrarySubject::encoded() const {
    return write_compact(JsonValue(JsonValue::Object{{"sourceIdentity", JsonValue(sourceIdentity)},
                                                     {"track", media::to_json(track)},
                                                     {"version", JsonValue(version)}}));
}

Result<LibrarySubject> LibrarySubject::decode(std::string_view text) {
    const JsonValue json = TRY(parse_store_json(text, kSubjectRecord));
    if (!json.is_object()) return std::unexpected(json_error(kSubjectRecord, "not an object"));
    LibrarySubject record;
    const JsonValue* version = json.find("version");
    // An unsigned version above INT64_MAX is refused here, before as_int64 is called. Other
    // versions that differ from kVersion are still decoded and left for isValid to refuse.
    if (!version || !version->is_integer() || (version->is_unsigned() && version->as_uint64() > INT64_MAX))
        return std::unexpected(json_error(kSubjectRecord, "version"));
    record.version = version->as_int64();
    record.sourceIdentity = TRY(string_member(json, "sourceIdentity", kSubjectRecord));
    const JsonValue* track = json.find("track");
    if (!track) return std::unexpected(json_error(kSubjectRecord, "track"));
    auto decoded = media::subject_track_from_json(*track);
    if (!decoded) return std::unexpected(store_error(decoded.error()));
    record.track = std::move(*decoded);
    return record;
}

LibrarySubject LibrarySubject::kept(std::string sourceIdentity, media::SubjectTrack track) {
    // Clears the cuts on its own copy, so the caller's track keeps them and the record holds no
    // second list that could disagree with the shots.
    track.cuts.clear();
    return LibrarySubject{kVersion, std::move(sourceIdentity), std::move(track)};
}

std::vector<double> subjectCuts(const LibraryCacheFolder& folder, const std::string& sourceIdentity,
                                const model::Asset& asset) {
    std::vector<double> cuts;
    const auto shots = LibraryShots::read(folder, sourceIdentity, asset.duration);
    // Without a usable shots record the cuts are empty, and cachedSubjectTrack still returns its
    // track. An empty list can therefore also mean that the shots are not known.
    if (!shots) return cuts;
    // Starts at the second shot, since the first shot's start is no change of shot. Shots of 0 to
    // 2, 2 to 5 and 5 to 10 s give cuts at 2 and 5. A gap between two shots gives one cut, at the
    // later shot's start.
    for (std::size_t i = 1; i < shots->size(); ++i) {
        const model::MediaTime start = (*shots)[i].range.start;
        const double seconds = double(start.value()) / double(start.timescale());
        if (std::isfinite(seconds) && seconds > 0) cuts.push_back(seconds);
    }
    return cuts;
}

std::optional<media::SubjectTrack> cachedSubjectTrack(const std::filesystem::path& projectRoot,
                                                      const model::Asset& asset) {
    const auto key = sourceIdentity(asset);
    if (!key) return std::nullopt;
    const auto folder = LibraryCacheFolder::existing(projectRoot, *key);
    if (!folder) return std::nullopt;
    auto track = LibrarySubject::read(*folder, *key, asset.duration);
    if (!track) return std::nullopt;
    // Replaces whatever cuts the stored track held. The shots are read with the same key and asset
    // duration as the track.
    track->cuts = subjectCuts(*folder, *key, asset);
    return track;
}

Result<void> storeSubjectTrack(const std::filesystem::path& projectRoot, const model::Asset& asset,
                               const media::SubjectTrack& track) {
    const auto key = sourceIdentity(asset);
    // An asset without a key has no folder to write to. Nothing is stored and the call still
    // succeeds, so success does not prove that a later cachedSubjectTrack will find a track.
    if (!key) return {};
    const LibraryCacheFolder folder = TRY(LibraryCacheFolder::prepare(projectRoot, *key));
    return LibrarySubject::kept(*key, track).write(folder);
}

}  // namespace tessary::project
