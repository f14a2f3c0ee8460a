#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"

namespace tessary::app {

class TranscriptEditing;
class TranscriptEditingHost;
struct TranscriptCallbacks;

// Typing in the transcript: text typed, composed or pasted over a range opens a caption draft over the words it
// touches (or goes into the one open), the draft shows in place of those words as it is typed, and it is sent as
// one correction or thrown away. The caption rules refuse a draft's text with a notice; the draft stays open then.
class TranscriptTyping {
public:
    TranscriptTyping(TranscriptEditing& model, TranscriptCallbacks& callbacks, TranscriptEditingHost& host);
    TranscriptTyping(const TranscriptTyping&) = delete;
    TranscriptTyping& operator=(const TranscriptTyping&) = delete;

    // Typing, composing and pasting: routes the change into the open draft or opens one. False when nothing
    // changed.
    bool replaceText(TextRange range, std::u16string string, TextRange marked, bool unmarked, TextRange selected,
                     bool collapse);
    bool beginDraft(std::vector<int> items);
    void applyToDraft(TextRange range, const std::u16string& string, TextRange marked, bool unmarked,
                      TextRange selected, bool collapse);
    // Sends the open draft; false when the caption rules refuse its text (the draft stays open).
    bool commitDraft();
    void discardDraft();
    // Pasted text becomes one committed caption correction; false when nothing could take it.
    bool pasteText(std::u16string_view text);

private:
    [[nodiscard]] const TranscriptDocument::Run& run(int index) const;

    TranscriptEditing& m_model;
    TranscriptCallbacks& m_callbacks;
    TranscriptEditingHost& m_host;
};

}  // namespace tessary::app
