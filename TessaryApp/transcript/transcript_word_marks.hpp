#pragma once

#include <set>
#include <string>
#include <vector>

#include "project-model/snapshot.hpp"

class QWidget;

namespace tessary::app {

class TranscriptAccessibleElements;
class TranscriptEditing;
class TranscriptLayout;

// What the transcript's words are marked with beside their text: the highlighted words (a search of the reel or
// the preview names their atoms), the words an agent changed, and the cuts sent and not answered yet. Each change
// repaints what it marks in the view; the agent's marks also change what assistive clients are told.
class TranscriptWordMarks {
public:
    TranscriptWordMarks(QWidget& view, const TranscriptLayout& layout, const TranscriptEditing& model,
                        TranscriptAccessibleElements& accessibility);
    TranscriptWordMarks(const TranscriptWordMarks&) = delete;
    TranscriptWordMarks& operator=(const TranscriptWordMarks&) = delete;

    // Words to highlight, by atom id.
    void setHighlightedAtoms(std::set<std::string> atoms);
    [[nodiscard]] const std::set<std::string>& highlightedAtoms() const { return m_highlightedAtoms; }
    // Words an agent changed (segment id "/" atom id), described and drawn as such.
    void setAgentMarkedWords(std::set<std::string> keys);
    [[nodiscard]] const std::set<std::string>& agentMarkedWords() const { return m_agentMarkedWords; }
    [[nodiscard]] bool isAgentMarked(const model::TranscriptElement& element) const;
    // A cut was sent for these items and is not answered yet: its words are drawn struck where they stand, so a
    // Delete shows at once. `endPendingCut` drops the mark once the store has answered (the answer is shown by
    // then), whether it cut or refused.
    void showPendingCut(const std::vector<std::string>& ids);
    void endPendingCut(const std::vector<std::string>& ids);
    [[nodiscard]] const std::multiset<std::string>& pendingCutIDs() const { return m_pendingCuts; }

private:
    void updateItems(const std::vector<std::string>& ids);  // repaints the laid-out items of these ids

    QWidget& m_view;
    const TranscriptLayout& m_layout;
    const TranscriptEditing& m_model;
    TranscriptAccessibleElements& m_accessibility;
    std::set<std::string> m_highlightedAtoms;
    std::set<std::string> m_agentMarkedWords;
    std::multiset<std::string> m_pendingCuts;  // one entry per cut in flight, so overlapping cuts end apart
};

}  // namespace tessary::app
