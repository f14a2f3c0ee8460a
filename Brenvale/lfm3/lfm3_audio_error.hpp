#pragma once

// The one error type of the audio language model, and the choice between its two packagings.

#include "Brenvale/model-hub/hub_error.hpp"
#include "model-runtime/model_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tessary::brenvale {

enum class LFM3AudioBackend { coreML, coreAI };

inline constexpr std::array<LFM3AudioBackend, 2> kAllLFM3AudioBackends{LFM3AudioBackend::coreML,
                                                                       LFM3AudioBackend::coreAI};
// "coreml" or "coreai".
[[nodiscard]] std::string_view rawValue(LFM3AudioBackend backend);
// The backend of exactly that raw value (case-sensitive); nothing otherwise.
[[nodiscard]] std::optional<LFM3AudioBackend> lfm3AudioBackend(std::string_view rawValue);

// The sentence of the refused second packaging.
inline constexpr std::string_view kLFM3CoreAIRefusal =
    "The LFM3-Audio Core AI backend is not available on this system; use .coreML";

// Why the audio language model failed. The first nine kinds are the model's own, with their payloads; the
// kinds after them carry a failure of the platform unchanged (its own description in `text`).
struct LFM3AudioError {
    enum class Kind {
        unsupportedPlatform,
        modelNotFound,
        invalidModel,
        contextFull,
        processingFailed,
        lowDiskSpace,
        speechNotLoaded,
        liveSessionActive,
        noLiveSession,
        // Passed through from the platform:
        modelFailed,       // the model runtime (loading, compiling, predicting)
        fileFailed,        // reading a file
        decodingFailed,    // JSON that does not parse or does not fit its keys
        expressionFailed,  // a regular expression that does not compile
        conversionFailed,  // the audio converter
        downloadFailed,    // the model hub
    };
    Kind kind = Kind::processingFailed;
    std::string text;                          // the payload string, or the passed-through description
    std::int64_t needed = 0;                   // contextFull
    std::int64_t available = 0;                // contextFull
    std::int64_t freeBytes = 0;                // lowDiskSpace
    std::string underlying;                    // lowDiskSpace
    std::shared_ptr<const HubError> hubError;  // downloadFailed

    [[nodiscard]] static LFM3AudioError unsupportedPlatform(std::string sentence) {
        return make(Kind::unsupportedPlatform, std::move(sentence));
    }
    [[nodiscard]] static LFM3AudioError modelNotFound(std::string name) {
        return make(Kind::modelNotFound, std::move(name));
    }
    [[nodiscard]] static LFM3AudioError invalidModel(std::string what) {
        return make(Kind::invalidModel, std::move(what));
    }
    [[nodiscard]] static LFM3AudioError contextFull(std::int64_t needed, std::int64_t available) {
        LFM3AudioError error = make(Kind::contextFull, {});
        error.needed = needed;
        error.available = available;
        return error;
    }
    [[nodiscard]] static LFM3AudioError processingFailed(std::string what) {
        return make(Kind::processingFailed, std::move(what));
    }
    [[nodiscard]] static LFM3AudioError lowDiskSpace(std::int64_t freeBytes, std::string underlying) {
        LFM3AudioError error = make(Kind::lowDiskSpace, {});
        error.freeBytes = freeBytes;
        error.underlying = std::move(underlying);
        return error;
    }
    [[nodiscard]] static LFM3AudioError speechNotLoaded() { return make(Kind::speechNotLoaded, {}); }
    [[nodiscard]] static LFM3AudioError liveSessionActive() { return make(Kind::liveSessionActive, {}); }
    [[nodiscard]] static LFM3AudioError noLiveSession() { return make(Kind::noLiveSession, {}); }
    [[nodiscard]] static LFM3AudioError passedThrough(Kind kind, std::string description) {
        return make(kind, std::move(description));
    }
    // A model runtime failure, unchanged: its sentence and, for logs, its detail.
    [[nodiscard]] static LFM3AudioError fromModel(const model_runtime::ModelError& error);
    [[nodiscard]] static LFM3AudioError fromHub(HubError error);

    // The message for people.
    [[nodiscard]] std::string errorDescription() const;
    [[nodiscard]] std::string localizedDescription() const { return errorDescription(); }
    // Whether the model files on disk stay in place after this failure: only a load that failed for lack of
    // disk space leaves them (a fresh download cannot cure it).
    [[nodiscard]] bool preservesModelCache() const { return kind == Kind::lowDiskSpace; }
    // The failure as the model hub's recovery sees it.
    [[nodiscard]] HubError asHubError() const;

    friend bool operator==(const LFM3AudioError& a, const LFM3AudioError& b) {
        return a.kind == b.kind && a.text == b.text && a.needed == b.needed && a.available == b.available &&
               a.freeBytes == b.freeBytes && a.underlying == b.underlying;
    }

private:
    [[nodiscard]] static LFM3AudioError make(Kind kind, std::string text) {
        LFM3AudioError error;
        error.kind = kind;
        error.text = std::move(text);
        return error;
    }
};

// How tests print the error: its message.
inline void PrintTo(const LFM3AudioError& error, std::ostream* out) { *out << error.errorDescription(); }

template <class T> using LFM3Result = std::expected<T, LFM3AudioError>;

// A model runtime result as an audio language model result.
template <class T> [[nodiscard]] LFM3Result<T> fromModel(model_runtime::Result<T> result) {
    if (!result) return std::unexpected(LFM3AudioError::fromModel(result.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

}  // namespace tessary::brenvale
