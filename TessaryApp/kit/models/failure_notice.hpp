#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/kit/models/command_action.hpp"

// The one sentence and one follow-up action the editor shows when an operation fails. Error codes never reach
// the user: low-level conditions (a full disk, a refused permission) are recognised first anywhere in the
// error's chain, then the error's code is mapped per operation to a sentence written for people.
namespace tessary::app {

struct FailureNotice {
    enum class Recovery {
        retryExport,
        retryPreview,
        retryTranscription,
        locate,
        revealSource,
        importMedia,
        chooseExportDestination,
        openProject,
        newProject,
        dismiss,
    };
    using Context = editor::OperationKind;

    std::string message;
    Recovery recovery = Recovery::dismiss;
    bool isTransient = false;
    // The file or folder the failure is about (its error's), shown beside the sentence; empty when none.
    std::string file = {};

    friend bool operator==(const FailureNotice&, const FailureNotice&) = default;

    // The notice for an error met in a context.
    [[nodiscard]] static FailureNotice make(const editor::OperationError& error, Context context);

    [[nodiscard]] static FailureNotice edit(const std::optional<std::string>& code, const std::string& message);
    [[nodiscard]] static FailureNotice export_(const std::optional<std::string>& code);
    [[nodiscard]] static FailureNotice importMedia(const std::optional<std::string>& code, const std::string& message);
    // For the contexts openProject and newProject.
    [[nodiscard]] static FailureNotice project(const std::optional<std::string>& code, Context context);
    [[nodiscard]] static FailureNotice transcription(const std::optional<std::string>& code,
                                                     const std::string& message);
    [[nodiscard]] static FailureNotice preview(const std::optional<std::string>& code);
    [[nodiscard]] static FailureNotice locate(const std::optional<std::string>& code);

    // The sentence and recovery of `make`, without the file.
    [[nodiscard]] static FailureNotice worded(const editor::OperationError& error, Context context);

    // An error's own sentence when it reads as plain text (short, no identifiers or technical words), ending
    // in punctuation and tidied as a status sentence; nothing otherwise.
    [[nodiscard]] static std::optional<std::string> presentableMessage(const std::string& message);
};

// The editor controller action that carries out a recovery.
[[nodiscard]] Action recovery_action(FailureNotice::Recovery recovery);

// What a caption job's notice says when the speech service could not align a transcript's words with the
// sound (the job failed with the service's unaligned-words sentence).
inline constexpr const char* kUnalignedWordsNotice = "Couldn’t line up the captions with the sound";
// A transcription that found no speech model to use: what is true, and how the captions come.
inline constexpr const char* kNoSpeechModelNotice =
    "No speech model is installed yet. Captions will appear once it’s ready.";

}  // namespace tessary::app
