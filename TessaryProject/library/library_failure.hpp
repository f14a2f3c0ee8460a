#pragma once

#include <string>
#include <string_view>

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryProject/store_error.hpp"

namespace tessary::project {

// Why a library source stopped, as its row shows it: a stable code and one sentence for people.
struct LibraryFailure {
    std::string code;
    std::string message;

    // The store's and the media layer's errors keep their own code and message.
    [[nodiscard]] static LibraryFailure from(const StoreError& error) { return {error.code, error.message}; }
    [[nodiscard]] static LibraryFailure from(const media::MediaRenderError& error) {
        return {error.code, error.message};
    }
    // Any other failure: analysis_failed with its description.
    [[nodiscard]] static LibraryFailure analysisFailed(std::string description) {
        return {"analysis_failed", std::move(description)};
    }

    friend bool operator==(const LibraryFailure&, const LibraryFailure&) = default;
};

// The state a failure leaves its source in: "missing" for file_unavailable and missing_source, "sourceChanged"
// for changed_source, "failed" for every other code.
[[nodiscard]] std::string_view libraryState(std::string_view failureCode) noexcept;

}  // namespace tessary::project
