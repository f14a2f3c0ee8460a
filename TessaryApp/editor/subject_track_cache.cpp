/*
 * Keeps analysed subject tracks as JSON files in the project, in a folder named by a hash of what
 * identifies the source. Reading and writing both derive that key and walk the folder chain before
 * they touch the file. A read that fails at some step gives no track, while a write passes its
 * error on.
 */
#include "TessaryApp/editor/subject_track_cache.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "TessaryProject/safe_files.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;
using platform::JsonValue;

std::string libraryKey(const model::Asset& asset, const std::string& contentHash) {
    const std::string parts[] = {
        "library-index-v4",
        contentHash,
        asset.kind,
        asset.projection.value_or("flat"),
        std::to_string(asset.duration.value()) + "/" + std::to_string(asset.duration.timescale()),
        std::to_string(asset.width) + "x" + std::to_string(asset.height),
    };
    std::string joined;
    for (const std::string& part : parts) {
        // The first part is a non-empty literal, so a separator precedes each later part. It keeps
        // neighbours distinct: "ab" with "c" and "a" with "bc" would otherwise join to the same
        // text.
        if (!joined.empty()) joined.push_back('\0');
        joined += part;
    }
    return platform::sha256_hex(joined);
}

project::Result<fs::path> prepare_library_cache_folder(const fs::path& projectRoot, const std::string& key) {
    const project::StoreError unsafe{"unsafe_path", "The library index must remain inside this project."};
    const project::StoreError failed{"library_cache", "The library index folder could not be created."};
    // lstat looks at the entry itself, so a link to a directory does not count as a directory
    // here.
    const auto isDirectory = [](const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    // A key is a file name of its own: never a path that could leave the chain.
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
        key.find('\0') != std::string::npos)
        return std::unexpected(unsafe);
    // The project folder must already exist; just the four levels below it are created.
    if (!isDirectory(projectRoot)) return std::unexpected(unsafe);
    fs::path path = projectRoot;
    for (const char* component : {".tessary", "cache", "library", key.c_str()}) {
        path /= component;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            // Only a missing entry leads to creation; other errors, such as denied access, end the
            // walk.
            if (errno != ENOENT) return std::unexpected(failed);
            // EEXIST is accepted because someone else may create the folder between the two calls.
            // The test below then decides whether what stands there is a directory.
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failed);
        }
        if (!isDirectory(path)) return std::unexpected(unsafe);
    }
    return path;
}

namespace SubjectTrackCache {

// Looking for a track also creates the cache folders when they are missing, since it uses the same
// preparation as the write.
std::optional<media::SubjectTrack> read(const fs::path& projectRoot, const model::Asset& asset) {
    if (!asset.contentHash) return std::nullopt;
    const std::string key = libraryKey(asset, *asset.contentHash);
    auto folder = prepare_library_cache_folder(projectRoot, key);
    if (!folder) return std::nullopt;
    // A link, another kind of file or one past the limit is refused by the bounded read.
    auto bytes = project::readBounded(*folder / kFileName, kSizeLimit);
    if (!bytes) return std::nullopt;
    auto parsed = platform::parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonValue* version = parsed->find("version");
    const JsonValue* identity = parsed->find("sourceIdentity");
    const JsonValue* stored = parsed->find("track");
    const JsonValue* cuts = parsed->find("cuts");
    // The key is stored in the record as well as in the folder name, so a file copied from another
    // source's folder is refused.
    if (!version || !version->is_integer() || version->as_int64() != kVersion || !identity || !identity->is_string() ||
        identity->as_string() != key || !stored || !cuts || !cuts->is_array())
        return std::nullopt;
    auto track = media::subject_track_from_json(*stored);
    if (!track) return std::nullopt;
    for (const JsonValue& cut : cuts->as_array()) {
        if (!cut.is_number()) return std::nullopt;
        // Cuts are stored beside the track, not taken from its own JSON form here, and are put
        // back before isValid() so that it judges the complete track.
        track->cuts.push_back(cut.as_number());
    }
    if (!track->isValid()) return std::nullopt;
    return std::move(*track);
}

project::Result<void> write(const fs::path& projectRoot, const model::Asset& asset, const media::SubjectTrack& track) {
    if (!asset.contentHash) return {};
    const std::string key = libraryKey(asset, *asset.contentHash);
    auto folder = prepare_library_cache_folder(projectRoot, key);
    if (!folder) return std::unexpected(std::move(folder).error());
    JsonValue::Array cuts;
    for (const double cut : track.cuts) cuts.emplace_back(cut);
    const JsonValue record(JsonValue::Object{
        {"cuts", JsonValue(std::move(cuts))},
        {"sourceIdentity", JsonValue(key)},
        {"track", media::to_json(track)},
        {"version", JsonValue(kVersion)},
    });
    auto written = platform::write_json(record, platform::JsonStyle::compact);
    if (!written) return std::unexpected(project::StoreError{"write_failed", "The subject track could not be saved."});
    // The same limit bounds the read, so a record too large to be read back is not stored. The
    // refusal comes before the write and leaves an earlier file as it was.
    if (written->size() > kSizeLimit)
        return std::unexpected(project::StoreError{"library_limit", "Source analysis exceeded its storage limit."});
    return project::atomicWrite(*written, *folder / kFileName);
}

}  // namespace SubjectTrackCache

}  // namespace tessary::editor
