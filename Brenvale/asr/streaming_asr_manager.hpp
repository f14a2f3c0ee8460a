#pragma once

#include "Brenvale/asr/asr_error.hpp"

#include <functional>
#include <span>
#include <string>

namespace tessary::brenvale {

// The streaming recognition interface a manager offers so that it can be handed out like the streaming
// managers: audio is appended, processed as it arrives and finished into a final text. One call at a time.
class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;
    [[nodiscard]] virtual std::string displayName() const = 0;
    [[nodiscard]] virtual AsrResult<void> loadModels() = 0;
    // 16 kHz mono samples.
    [[nodiscard]] virtual AsrResult<void> appendAudio(std::span<const float> samples) = 0;
    [[nodiscard]] virtual AsrResult<void> processBufferedAudio() = 0;
    // The final text of everything appended.
    [[nodiscard]] virtual AsrResult<std::string> finish() = 0;
    [[nodiscard]] virtual AsrResult<void> reset() = 0;
    virtual void cleanup() = 0;
    virtual void setPartialTranscriptCallback(std::function<void(const std::string&)> callback) = 0;
    [[nodiscard]] virtual std::string getPartialTranscript() const = 0;
};

}  // namespace tessary::brenvale
