#include "TessaryApp/transcript/transcript_word_marks.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <QWidget>

#include "TessaryApp/kit/models/agent_change_marks.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"
#include "TessaryApp/transcript/transcript_accessible_elements.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"

namespace tessary::app {

TranscriptWordMarks::TranscriptWordMarks(QWidget& view, const TranscriptLayout& layout, const TranscriptEditing& model,
                                         TranscriptAccessibleElements& accessibility)
    : m_view(view), m_layout(layout), m_model(model), m_accessibility(accessibility) {}

void TranscriptWordMarks::setHighlightedAtoms(std::set<std::string> atoms) {
    m_highlightedAtoms = std::move(atoms);
    m_view.update();
}

void TranscriptWordMarks::setAgentMarkedWords(std::set<std::string> keys) {
    if (keys == m_agentMarkedWords) return;
    m_agentMarkedWords = std::move(keys);
    m_view.update();
    m_accessibility.rebuild();  // marked words are described as changed by the agent
}

bool TranscriptWordMarks::isAgentMarked(const model::TranscriptElement& element) const {
    // The marks name an atom as one main segment shows it, so a repeated passage is marked per showing.
    return !m_agentMarkedWords.empty() &&
           std::ranges::any_of(AgentChangeSet::wordKeys(element),
                               [&](const std::string& key) { return m_agentMarkedWords.contains(key); });
}

void TranscriptWordMarks::showPendingCut(const std::vector<std::string>& ids) {
    m_pendingCuts.insert(ids.begin(), ids.end());
    updateItems(ids);
}

void TranscriptWordMarks::endPendingCut(const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        if (const auto found = m_pendingCuts.find(id); found != m_pendingCuts.end()) m_pendingCuts.erase(found);
    updateItems(ids);
}

void TranscriptWordMarks::updateItems(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    const std::vector<QRectF>& rects = m_layout.rects();
    // One pass over the items, not the lookup by id: that index is made anew after every layout, so each cut
    // (struck at once, then answered after a new snapshot) would hash every item of a long transcript twice on
    // the way to its repaint. A few ids are compared as they are; a long selection's go in a set first.
    constexpr std::size_t kCompared = 8;
    std::unordered_set<std::string_view> wanted;
    if (ids.size() > kCompared) wanted.insert(ids.begin(), ids.end());
    const std::size_t laidOut = std::min(rects.size(), m_model.items.size());
    for (std::size_t i = 0; i < laidOut; ++i) {
        const std::string& id = m_model.items[i].id;
        if (ids.size() > kCompared ? wanted.contains(id) : std::ranges::find(ids, id) != ids.end())
            m_view.update(rects[i].toAlignedRect());
    }
}

}  // namespace tessary::app
