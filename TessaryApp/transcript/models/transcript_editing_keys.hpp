#pragma once

namespace tessary::app {

class TranscriptEditing;
class TranscriptEditingHost;
struct TranscriptCallbacks;

// The keys that do more than type, carried out over the editing model: Delete and Backspace (cut whole words, edit
// parts of words, join words, remove a caption break), Return (send the draft, restore cut words, or break the
// caption) and Escape (throw the draft away, else collapse the selection). What Delete means where is read by
// delete_key_action; this sends the edit, or beeps.
class TranscriptEditingKeys {
public:
    TranscriptEditingKeys(TranscriptEditing& model, TranscriptCallbacks& callbacks, TranscriptEditingHost& host);
    TranscriptEditingKeys(const TranscriptEditingKeys&) = delete;
    TranscriptEditingKeys& operator=(const TranscriptEditingKeys&) = delete;

    // Delete (`forward`) or Backspace.
    void deleteKey(bool forward);
    // Return: commits the open draft, else restores the selected (or focused) cut words, else toggles a caption
    // break at the caret.
    void returnKey();
    // Escape: discards the open draft, else collapses the selection; true when the draft was discarded.
    bool cancelEditing();

private:
    TranscriptEditing& m_model;
    TranscriptCallbacks& m_callbacks;
    TranscriptEditingHost& m_host;
};

}  // namespace tessary::app
