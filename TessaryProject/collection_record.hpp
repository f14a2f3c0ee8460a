#pragma once

#include "TessaryProject/store_error.hpp"
#include "TessaryProject/subtitle_companion.hpp"
#include "platform/json/json_value.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

// The SRT companion state a collected media file must have: absent hash, no companion at all.
struct CompanionExpectation {
    std::optional<std::string> hash;

    friend bool operator==(const CompanionExpectation&, const CompanionExpectation&) = default;
};

// One file that a collection placed or relies on in the project's assets folder.
struct CollectedFile {
    std::string path;  // "assets/" and one file name, relative to the project folder
    std::string hash;  // digest string of the whole content
    // Present for a media file; absent for a file that is itself an SRT companion.
    std::optional<CompanionExpectation> companion;

    friend bool operator==(const CollectedFile&, const CollectedFile&) = default;
};

// What collecting one asset gives: the file it is relinked to, every file the plan relies on (media first,
// then its subtitle file when one was written), and the companion bindings that must still hold at commit.
struct CollectedAsset {
    CollectedFile media;
    std::vector<CollectedFile> files;
    std::vector<CompanionBinding> companions;  // the source's, then the collected media file's
};

// {"path", "hash", "companion": {"hash"}}: "companion" only when present and its "hash" only when present, so
// the three states (absent, {}, {"hash": …}) survive a write and a read.
[[nodiscard]] platform::JsonValue to_json(const CollectedFile& file);
// Reads that form back: "path" and "hash" required strings; a missing or null "companion" or "hash" reads as
// absent; unknown keys are ignored. invalid_record otherwise.
[[nodiscard]] Result<CollectedFile> collected_file_from_json(const platform::JsonValue& json);

// True when any byte of the text is outside "0"-"9" and "a"-"f" (upper-case digits count); false when empty.
[[nodiscard]] bool hasNonHexCharacter(std::string_view text) noexcept;

// collection_verification: a collected file does not match its recorded fingerprint.
[[nodiscard]] StoreError collection_verification_error();

// Returns when the entry at the path (not followed when it is a link) is a regular file whose content has the
// given digest string. collection_verification for a missing entry, anything but a regular file, a malformed
// digest (upper case, wrong length) or other content; the opening and hashing errors pass unchanged.
[[nodiscard]] Result<void> verifyCollectedFile(const std::filesystem::path& path, std::string_view hash,
                                               std::stop_token stop);

// Checks a stored plan in order: each path must be "assets/<one name>" (invalid_operation otherwise, before
// reading anything), resolve inside the project, match its digest, and have exactly the recorded companion
// (collection_companion_changed otherwise). The first failure is returned; a stop request ends it between
// files. Blocks: run it off the caller's thread.
[[nodiscard]] Result<void> verifyPreparedFiles(const std::vector<CollectedFile>& files,
                                               const std::filesystem::path& projectDirectory, std::stop_token stop);

}  // namespace tessary::project
