#pragma once

#include "TessaryProject/import/import_source_record.hpp"
#include "TessaryProject/source_stamp.hpp"
#include "TessaryProject/store_error.hpp"
#include "TessaryProject/subtitle_companion.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessary::project {

// The caption status of one asset: "queued", "identifying", "transcribing", "complete", "noSpeech", "noAudio",
// "needsPreparation", "cancelled" or "failed", with the failure's sentence and code, and the number of the
// automatic retry now queued.
struct ImportStatus {
    std::string assetID;
    std::string state;
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<std::int64_t> attempt;

    friend bool operator==(const ImportStatus&, const ImportStatus&) = default;
};

// Where an import goes: into the main sequence (appended, or from a position on), as one overlay on a main
// segment at a time of its source, or into the project's source library.
struct ImportDestination {
    struct Main {
        std::optional<std::int64_t> index;
    };
    struct Overlay {
        std::string parentID;
        model::MediaTime at;
    };
    struct Library {
        std::optional<std::string> projection;
    };
    std::variant<Main, Overlay, Library> value;

    [[nodiscard]] static ImportDestination main(std::optional<std::int64_t> index = std::nullopt) {
        return {Main{index}};
    }
    [[nodiscard]] static ImportDestination overlay(std::string parentID, model::MediaTime at) {
        return {Overlay{std::move(parentID), at}};
    }
    [[nodiscard]] static ImportDestination library(std::optional<std::string> projection = std::nullopt) {
        return {Library{std::move(projection)}};
    }
};

// The inspected identity of one selected file: where its path leads and the stamp it had.
struct SourceCheck {
    std::filesystem::path source;
    std::string resolvedPath;
    SourceStamp stamp;

    // changed_source when the path now leads elsewhere or the file's stamp changed; missing_source when it is no
    // longer an accessible regular file.
    [[nodiscard]] Result<void> verify() const;

    friend bool operator==(const SourceCheck&, const SourceCheck&) = default;
};

// The evidence that an import may reuse an already verified collected recording in place of the selected file.
struct OriginReuseProof {
    ImportSourceRecord record;
    SourceStamp receiptStamp;
    SourceCheck selected;
    SourceCheck retained;
    CompanionBinding selectedCompanions;
    CompanionBinding retainedCompanions;
    std::optional<std::string> companionHash;

    // invalid_operation when the references do not fit together; then the checks of both files, the import
    // identity record and the SRT companions of both files, each failing with its changed_source sentence.
    [[nodiscard]] Result<void> verify(const std::filesystem::path& root) const;

    // Bindings compare by source and candidates.
    friend bool operator==(const OriginReuseProof& a, const OriginReuseProof& b);
};

// One queued import or transcription job; a list of them is the plan of a prepared import.
struct ImportJob {
    std::string assetID;
    std::filesystem::path source;
    std::optional<std::string> trackID;
    SourceStamp stamp;
    std::optional<bool> verifyIdentity;
    std::optional<bool> reusesPlacementSource;
    std::optional<std::string> interpretationSourceID;
    std::optional<std::string> resolvedPath;
    std::optional<OriginReuseProof> originReuse;
    std::optional<std::string> upgradeFrom;

    friend bool operator==(const ImportJob&, const ImportJob&) = default;
};

// Every check in order, then every proof in order; the first failure.
[[nodiscard]] Result<void> verifySources(const std::filesystem::path& root, const std::vector<SourceCheck>& checks,
                                         const std::vector<OriginReuseProof>& proofs);

// JSON forms: objects keyed by the field names, absent optional fields left out, files as file URLs. Readers
// fail with invalid_record on a missing required key or a value of the wrong type; null reads as absent.
[[nodiscard]] platform::JsonValue to_json(const ImportDestination& destination);
[[nodiscard]] platform::JsonValue to_json(const ImportStatus& status);
[[nodiscard]] platform::JsonValue to_json(const SourceCheck& check);
[[nodiscard]] platform::JsonValue to_json(const OriginReuseProof& proof);
[[nodiscard]] platform::JsonValue to_json(const ImportJob& job);
[[nodiscard]] platform::JsonValue to_json(const std::vector<ImportJob>& jobs);
[[nodiscard]] Result<ImportStatus> import_status_from_json(const platform::JsonValue& json);
[[nodiscard]] Result<SourceCheck> source_check_from_json(const platform::JsonValue& json);
[[nodiscard]] Result<OriginReuseProof> origin_reuse_proof_from_json(const platform::JsonValue& json);
[[nodiscard]] Result<ImportJob> import_job_from_json(const platform::JsonValue& json);
[[nodiscard]] Result<std::vector<ImportJob>> import_jobs_from_json(const platform::JsonValue& json);

}  // namespace tessary::project
