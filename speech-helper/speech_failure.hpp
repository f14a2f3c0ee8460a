#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessary::speech_helper {

// A failure of a speech helper, as the application sees it on the wire: the case gives the code, the message
// is the fixed sentence (or a library's description) carried with it.
struct SpeechFailure {
    enum class Kind { invalidInput, extraction, engine, integrity, modelChanged };
    Kind kind = Kind::invalidInput;
    std::string message;

    // "invalidInput", "audioExtractionFailed", "recognitionFailed", "modelIntegrity" or "modelChanged".
    [[nodiscard]] std::string_view code() const;

    [[nodiscard]] static SpeechFailure invalidInput(std::string message) {
        return {Kind::invalidInput, std::move(message)};
    }
    [[nodiscard]] static SpeechFailure extraction(std::string message) {
        return {Kind::extraction, std::move(message)};
    }
    [[nodiscard]] static SpeechFailure engine(std::string message) { return {Kind::engine, std::move(message)}; }
    [[nodiscard]] static SpeechFailure integrity(std::string message) { return {Kind::integrity, std::move(message)}; }
    [[nodiscard]] static SpeechFailure modelChanged(std::string message) {
        return {Kind::modelChanged, std::move(message)};
    }

    friend bool operator==(const SpeechFailure&, const SpeechFailure&) = default;
};

// Any failure of a helper step: its own `SpeechFailure`, or an error of a file, library or the output that is
// not one (answered with "invalidInput" on an error line, "helperFailure" on a fatal line) and carries its
// description.
struct HelperError {
    bool isSpeechFailure = false;
    SpeechFailure failure;  // the failure, or kind invalidInput and the description of another error

    [[nodiscard]] static HelperError speech(SpeechFailure failure) { return {true, std::move(failure)}; }
    [[nodiscard]] static HelperError other(std::string description) {
        return {false, SpeechFailure::invalidInput(std::move(description))};
    }
    HelperError() = default;
    HelperError(SpeechFailure speechFailure) : isSpeechFailure(true), failure(std::move(speechFailure)) {}
    HelperError(bool speech, SpeechFailure value) : isSpeechFailure(speech), failure(std::move(value)) {}

    [[nodiscard]] const std::string& message() const { return failure.message; }
    friend bool operator==(const HelperError&, const HelperError&) = default;
};

template <class T> using HelperResult = std::expected<T, HelperError>;

}  // namespace tessary::speech_helper
