/*
 * Finds the words that open a new caption within a clip by walking the plan's words and its
 * time-sorted cues side by side. The builder takes elements one at a time and needs them in
 * timeline order, since its cue position only moves forward. What it gathers is then sorted by id
 * hash, the order that lookups search by. The ids are views into the snapshot's strings, so the
 * result holds the snapshot too.
 */
#include "TessaryApp/transcript/models/cue_starts.hpp"

#include <algorithm>
#include <functional>

namespace tessary::app {

CueStarts::Builder::Builder(std::shared_ptr<const model::Snapshot> snapshot) {
    m_snapshot = std::move(snapshot);
    if (!m_snapshot) return;
    const std::vector<model::CaptionCue>& captions = m_snapshot->renderPlan.transcriptParts().captions;
    m_cues.reserve(captions.size());
    for (const model::CaptionCue& cue : captions) m_cues.push_back(&cue);
    std::ranges::stable_sort(m_cues,
                             [](const auto* a, const auto* b) { return a->timeline.start < b->timeline.start; });
    // The breaks sorted once, so each start costs a halving search rather than a pass over every break.
    if (const auto& listed = m_snapshot->project.captionBreaks; listed && !m_cues.empty()) {
        m_breaks.reserve(listed->size());
        for (const model::CaptionBreak& b : *listed) m_breaks.emplace_back(b.transcriptId, b.atomId);
        std::ranges::sort(m_breaks);
    }
}

void CueStarts::Builder::add(const model::TranscriptElement& e) {
    if (m_cue >= m_cues.size() || e.kind != "word" || !(e.timeline.start < e.timeline.end)) return;
    // The middle decides, so a word that straddles two cues counts for one: with cues 0 to 2 and 2
    // to 4, a word from 1.8 to 2.4 has its middle at 2.1 and belongs to the second.
    const double middle = (e.timeline.start.seconds() + e.timeline.end.seconds()) / 2;
    while (m_cue < m_cues.size() && middle >= m_cues[m_cue]->timeline.end.seconds()) ++m_cue;
    if (m_cue >= m_cues.size() || middle < m_cues[m_cue]->timeline.start.seconds()) return;
    // Later words of a cue add nothing, so the segment remembered is that of the word that opened
    // it.
    if (m_previousCue && *m_previousCue == m_cue) return;
    if (m_previousSegment && *m_previousSegment == e.segmentId) {
        const bool byBreak =
            !e.atomIds.empty() && std::ranges::binary_search(m_breaks, Break(e.transcriptId, e.atomIds.front()));
        m_starts.push_back(Start{std::hash<std::string_view>{}(e.id), e.id, byBreak});
    }
    m_previousSegment = &e.segmentId;
    m_previousCue = m_cue;
}

CueStarts CueStarts::Builder::finish() && {
    // An id met twice keeps what it was given last. Sorted by the ids' hashes, which reads no id's characters
    // unless two hashes meet: most of them lie far apart in a long plan's memory.
    CueStarts made;
    made.m_snapshot = std::move(m_snapshot);
    std::vector<Start>& starts = m_starts;
    // Stable, so entries with the same id stay in plan order and the loop below leaves the last
    // one.
    std::ranges::stable_sort(starts, Start::before);
    std::vector<Start> unique;
    unique.reserve(starts.size());
    for (const Start& start : starts) {
        if (!unique.empty() && unique.back().hash == start.hash && unique.back().id == start.id)
            unique.back() = start;
        else
            unique.push_back(start);
    }
    made.m_starts = std::move(unique);
    return made;
}

CueStarts::CueStarts(std::shared_ptr<const model::Snapshot> snapshot) {
    Builder builder(std::move(snapshot));
    // The parameter was moved into the builder, so the snapshot is read back from there.
    if (const std::shared_ptr<const model::Snapshot>& made = builder.m_snapshot; made && !builder.m_cues.empty())
        for (const model::TranscriptElement& e : made->renderPlan.transcriptParts().elements) builder.add(e);
    *this = std::move(builder).finish();
}

bool CueStarts::Start::before(const Start& a, const Start& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.id < b.id;
}

std::optional<bool> CueStarts::find(std::string_view id) const {
    const Start wanted{std::hash<std::string_view>{}(id), id, false};
    const auto found = std::ranges::lower_bound(m_starts, wanted, Start::before);
    // lower_bound gives the first entry not before the wanted one, which may be another id or the
    // end.
    if (found == m_starts.end() || found->hash != wanted.hash || found->id != id) return std::nullopt;
    return found->byBreak;
}

}  // namespace tessary::app
