/*
 * Turns an import status into the text shown for it, and picks one text to show when several
 * assets are still being worked on. A failed status goes through captionFailureNotice. The other
 * states use their own message or a fixed table, and each result ends in
 * EditorStyle::statusSentence. The functions keep no state between calls.
 */
#include "TessaryApp/kit/models/import_status_text.hpp"

#include <array>
#include <utility>

#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryMedia/metadata_text.hpp"

namespace tessary::app {

bool is_working_import_state(std::string_view state) {
    return state == "queued" || state == "hashing" || state == "identifying" || state == "extracting" ||
           state == "transcribing";
}

FailureNotice captionFailureNotice(const project::ImportStatus& status) {
    return FailureNotice::transcription(status.code, status.message.value_or(""));
}

std::string captionFailure(const project::ImportStatus& status) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 11> kStateTexts{{
        {"queued", "Waiting to transcribe…"},
        {"hashing", "Preparing clip…"},
        {"identifying", "Preparing clip…"},
        {"extracting", "Reading audio…"},
        {"transcribing", "Transcribing on this computer…"},
        {"ready", "Captions ready"},
        {"complete", "Captions ready"},
        {"silent", "No speech detected"},
        {"noSpeech", "No speech detected"},
        {"noAudio", "No audio in this clip"},
        {"cancelled", "Transcription cancelled"},
    }};
    std::string text;
    if (status.state == "failed") {
        text = captionFailureNotice(status).message;
    } else if (status.message) {
        // Only the presence of a message counts, so an empty one still replaces the fixed text.
        text = *status.message;
    } else {
        // Starting from the state itself gives a state absent from the table, such as
        // "needsPreparation", something to show.
        text = status.state;
        for (const auto& [state, fixed] : kStateTexts)
            if (state == status.state) text = fixed;
    }
    return EditorStyle::statusSentence(text);
}

std::optional<std::string> first_working_text(const std::map<std::string, std::string>& working) {
    std::optional<std::pair<std::string, std::string>> first;  // (composed key, text as shown)
    for (const auto& [asset, text] : working) {
        // Composed, canonically equivalent texts are one key; UTF-8 byte order is code point order.
        std::string key = media::canonical_text(text);
        // The strict comparison keeps the earlier entry on equal keys, so the lowest asset id
        // decides which spelling is returned.
        if (!first || key < first->first) first = std::pair{std::move(key), text};
    }
    if (!first) return std::nullopt;
    return first->second;
}

}  // namespace tessary::app
