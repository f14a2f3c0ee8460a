#pragma once

#include "TessaryProject/source_stamp.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

// The status of a possible subtitle companion, queried without following a link: its stamp and mode word.
struct CompanionStamp {
    SourceStamp source;
    std::uint16_t mode = 0;  // file type and permission bits

    friend bool operator==(const CompanionStamp&, const CompanionStamp&) = default;
};

// The SRT companions a recording may have beside it ("srt", then "SRT"), each with its stamp when something
// exists under that name. Comparing two bindings of one recording tells whether its companions changed.
struct CompanionBinding {
    struct Candidate {
        std::string suffix;
        std::optional<CompanionStamp> stamp;  // absent when nothing exists at that path

        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    std::filesystem::path source;
    std::vector<Candidate> candidates;

    // One candidate: the companion path's status without following links, whatever its type.
    // collection_companion_unavailable when the status query fails for a reason other than absence.
    [[nodiscard]] static Result<Candidate> candidate(std::string_view suffix, const std::filesystem::path& source);
    // The binding of a recording: candidates "srt" then "SRT"; the first failure is returned.
    [[nodiscard]] static Result<CompanionBinding> of(const std::filesystem::path& source);
};

// The companion path of a suffix: the recording's path with its extension replaced by the suffix
// (talk.mov and talk give talk.srt, a.b.mov gives a.b.srt).
[[nodiscard]] std::filesystem::path companion_path(const std::filesystem::path& source, std::string_view suffix);

// A recording's companion read for collection: bounded to 256 KiB, opened without following links, and
// proven unchanged from before the read to after it.
struct CollectionCompanion {
    static constexpr std::int64_t kMaximumBytes = 262'144;

    CompanionBinding binding;         // taken before the read
    std::optional<std::string> data;  // absent when no candidate is a regular file

    // Reads the first candidate that is a regular file. collection_companion_limit above 256 KiB (not
    // opened), collection_companion_unavailable when it cannot be opened safely, collection_companion_changed
    // when its status, length or the set of companions differs before and after the read; "cancelled" when
    // stop is requested before a read. Changes nothing.
    [[nodiscard]] static Result<CollectionCompanion> read(const std::filesystem::path& source, std::stop_token stop);
};

// collection_companion_changed: a companion differs from what an earlier step saw.
[[nodiscard]] StoreError companion_changed_error();

enum class CollectedKind { file, folder };

// fsync of one collected file, or of a folder, opened without following a link (a folder only when it is one).
// collection_sync when it cannot be opened or flushed.
[[nodiscard]] Result<void> synchronizeCollected(const std::filesystem::path& path, CollectedKind kind);

// JSON forms used inside stored records. The binding's source is written as a file URL.
[[nodiscard]] platform::JsonValue to_json(const CompanionStamp& stamp);
[[nodiscard]] platform::JsonValue to_json(const CompanionBinding::Candidate& candidate);
[[nodiscard]] platform::JsonValue to_json(const CompanionBinding& binding);
[[nodiscard]] Result<CompanionStamp> companion_stamp_from_json(const platform::JsonValue& json);
[[nodiscard]] Result<CompanionBinding> companion_binding_from_json(const platform::JsonValue& json);

// "file://" followed by the absolute path, bytes outside the unreserved set and "/" percent-encoded; and back
// (nothing for text that is not such a URL).
[[nodiscard]] std::string file_url_string(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::filesystem::path> path_from_file_url(std::string_view url);

}  // namespace tessary::project
