#pragma once

#include <optional>
#include <string>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app {

class TranscriptEditing;
class TranscriptEditingHost;

// The input method's side of the transcript: committed text, the preedit text composed in place (marked in the
// open caption draft) and the composing range in document positions. Both go into the draft as typing does, in
// the range the input method names, else over the marked text, else over the selection.
class TranscriptInputMethod {
public:
    TranscriptInputMethod(TranscriptEditing& model, TranscriptEditingHost& host);
    TranscriptInputMethod(const TranscriptInputMethod&) = delete;
    TranscriptInputMethod& operator=(const TranscriptInputMethod&) = delete;

    // Commits text: typing it, with nothing left marked.
    void insertText(const std::u16string& text, std::optional<TextRange> replacement = std::nullopt);
    // Composes text: typed and marked, with `selected` (relative to it) the caret or selection inside it.
    void setMarkedText(const std::u16string& text, TextRange selected,
                       std::optional<TextRange> replacement = std::nullopt);
    // Keeps the composed text as typed.
    void unmarkText();
    [[nodiscard]] bool isComposing() const;
    [[nodiscard]] std::optional<TextRange> markedRange() const;

private:
    TranscriptEditing& m_model;
    TranscriptEditingHost& m_host;
};

}  // namespace tessary::app
