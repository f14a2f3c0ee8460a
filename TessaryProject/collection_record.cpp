/*
 * Turns collected-file records into JSON and back, and proves files on disk against them. Reading
 * a record checks only its shape; whether the digest and path are usable is decided later by the
 * verification functions. verifyPreparedFiles walks a list and, for each entry, checks the
 * locator, then the content through verifyCollectedFile, then the subtitle beside it, stopping at
 * the first failure.
 */
#include "TessaryProject/collection_record.hpp"

#include "TessaryProject/file_hash.hpp"
#include "base/try.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"
#include "project-model/asset.hpp"

#include <fcntl.h>

namespace tessary::project {

namespace {

StoreError invalidRecord(std::string_view what) {
    return StoreError{"invalid_record", "A stored collection record is damaged (" + std::string(what) + ")."};
}

StoreError invalid_locator() {
    return StoreError{"invalid_operation", "A prepared collection contains an invalid relative locator."};
}

// "assets/" and exactly one more non-empty piece, empty pieces dropped (so "assets//a.mov" passes).
bool has_collected_shape(std::string_view path) {
    if (!path.starts_with("assets/")) return false;
    int pieces = 0;
    size_t start = 0;
    while (start <= path.size()) {
        // With no further slash the end is clamped to the path's length, which closes the last
        // piece. "assets/a.mov" gives 2 pieces, "assets/sub/a.mov" 3 and "assets/" 1, so only the
        // first passes.
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) ++pieces;
        start = end + 1;
    }
    return pieces == 2;
}

}  // namespace

platform::JsonValue to_json(const CollectedFile& file) {
    platform::JsonValue::Object object{{"path", file.path}, {"hash", file.hash}};
    // Three states must survive the round trip: no key means the subtitle isn't checked, an empty
    // object means none may exist, and a hash names the expected one.
    if (file.companion) {
        platform::JsonValue::Object companion;
        if (file.companion->hash) companion.emplace("hash", *file.companion->hash);
        object.emplace("companion", std::move(companion));
    }
    return object;
}

Result<CollectedFile> collected_file_from_json(const platform::JsonValue& json) {
    const platform::JsonValue* path = json.find("path");
    const platform::JsonValue* hash = json.find("hash");
    if (!path || !path->is_string() || !hash || !hash->is_string()) return std::unexpected(invalidRecord("file"));
    CollectedFile file{path->as_string(), hash->as_string(), std::nullopt};
    const platform::JsonValue* companion = json.find("companion");
    if (companion && !companion->is_null()) {
        if (!companion->is_object()) return std::unexpected(invalidRecord("companion"));
        CompanionExpectation expectation;
        const platform::JsonValue* companionHash = companion->find("hash");
        // Null is read like a missing key, here and for the companion itself; any other wrong type
        // is refused.
        if (companionHash && !companionHash->is_null()) {
            if (!companionHash->is_string()) return std::unexpected(invalidRecord("companion hash"));
            expectation.hash = companionHash->as_string();
        }
        file.companion = std::move(expectation);
    }
    return file;
}

// Upper-case A to F count as non-hex, so "AB" gives true. Empty text gives false, so the length
// needs its own check.
bool hasNonHexCharacter(std::string_view text) noexcept {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return true;
    }
    return false;
}

StoreError collection_verification_error() {
    return StoreError{"collection_verification",
                      "A collected file does not match its recorded fingerprint. Existing project references were "
                      "preserved."};
}

Result<void> verifyCollectedFile(const std::filesystem::path& path, std::string_view hash, std::stop_token stop) {
    auto status = platform::inspect(path);
    if (!status || !*status || !platform::is_regular_file(**status))
        return std::unexpected(collection_verification_error());
    // A malformed recorded digest is refused before the file is opened and read, with the same
    // error as a mismatch.
    if (hash.size() != 64 || hasNonHexCharacter(hash)) return std::unexpected(collection_verification_error());
    // Opened without following a link, so a link swapped in after the inspection is refused too.
    auto fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(store_error(fd.error()));
    // Hashes through the descriptor already opened, so a later rename of the path can't change
    // which file is read.
    const std::string actual = TRY(fileHash(fd->get(), path, stop));
    if (actual != hash) return std::unexpected(collection_verification_error());
    return {};
}

Result<void> verifyPreparedFiles(const std::vector<CollectedFile>& files, const std::filesystem::path& projectDirectory,
                                 std::stop_token stop) {
    for (const CollectedFile& file : files) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (!has_collected_shape(file.path)) return std::unexpected(invalid_locator());
        auto resolved = model::Locator{"relative", file.path}.resolve(projectDirectory);
        if (!resolved) return std::unexpected(StoreError{resolved.error().code, resolved.error().message});
        // The resolution proved the path stays inside the project; the check itself looks at the entry as
        // named, so a link placed under a collected name is refused rather than followed.
        const std::filesystem::path entry = (projectDirectory / file.path).lexically_normal();
        TRY_VOID(verifyCollectedFile(entry, file.hash, stop));
        // Subtitle entries are listed without an expectation, so only media entries go on to the
        // companion check.
        if (!file.companion) continue;
        const CollectionCompanion companion = TRY(CollectionCompanion::read(entry, stop));
        if (companion.data) {
            // Found and expected must agree both ways: an unexpected subtitle, a different one and
            // a missing one give the same error.
            if (!file.companion->hash || *file.companion->hash != digest(*companion.data))
                return std::unexpected(companion_changed_error());
        } else if (file.companion->hash) {
            return std::unexpected(companion_changed_error());
        }
    }
    return {};
}

}  // namespace tessary::project
