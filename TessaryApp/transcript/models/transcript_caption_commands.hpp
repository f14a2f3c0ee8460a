#pragma once

#include <optional>
#include <vector>

#include "TessaryApp/editor/edit_commands.hpp"
#include "project-model/project.hpp"

namespace tessary::app {

class TranscriptEditing;
class TranscriptEditingHost;
struct TranscriptCallbacks;

// The transcript's caption commands carried out over the editing model's selection: hiding words from captions or
// showing them again, going back to the recognised words, restoring cut words and toggling a caption break at the
// caret. Which words each acts on is read by the free functions of transcript_caption_targets, so the menus, the
// keys and the context menu agree; this sends the edit through the callbacks, or beeps when there is nothing to act
// on.
class TranscriptCaptionCommands {
public:
    TranscriptCaptionCommands(TranscriptEditing& model, TranscriptCallbacks& callbacks, TranscriptEditingHost& host);
    TranscriptCaptionCommands(const TranscriptCaptionCommands&) = delete;
    TranscriptCaptionCommands& operator=(const TranscriptCaptionCommands&) = delete;

    // The selected words' items (or, given the clicked item, the words it is one of), in order.
    [[nodiscard]] std::vector<int> selectedWordItems(std::optional<int> item = std::nullopt) const;
    // Use Original Caption: the corrections under the selected words go back to the recognised words.
    [[nodiscard]] std::vector<editor::RevertTarget> originalCaptionTargets() const;
    void revertSelectedCaptions();
    // Hide from Captions, or Show in Captions when every target is a hidden word.
    [[nodiscard]] std::vector<model::TranscriptElement> hideTargets() const;
    [[nodiscard]] bool hideTargetsAreHidden() const;
    void toggleHideInCaptions();
    // Restore: the selected cut words (one per cut), else the focused cut word; false when there is none.
    [[nodiscard]] std::vector<model::TranscriptElement> selectedDeletedElements() const;
    [[nodiscard]] int selectedDeletedRunCount() const;
    bool restoreSelectedDeleted();
    // A caption break before the word at the caret, on or off; the caret moves to that word.
    void toggleCaptionBreakAtCaret();

private:
    TranscriptEditing& m_model;
    TranscriptCallbacks& m_callbacks;
    TranscriptEditingHost& m_host;
};

}  // namespace tessary::app
