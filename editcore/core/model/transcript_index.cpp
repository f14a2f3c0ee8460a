#include "editcore/core/model/transcript_index.hpp"

#include <algorithm>

#include "base/try.hpp"

namespace tessary::timeline {
namespace {

std::unexpected<CoreError> stale_transcript() {
    return fail("stale_transcript", "Edit refers to a missing or superseded transcript");
}

std::unexpected<CoreError> unknown_pause() {
    return fail("unknown_pause", "Pause atom does not exist in this clip's current transcript");
}

const Atom* first_pause_atom(const Transcript& transcript, std::string_view atom_id) {
    for (const Atom& atom : transcript.atoms) {
        if (atom.id == atom_id && atom.kind == AtomKind::pause) return &atom;
    }
    return nullptr;
}

// Notes `transcript` as its asset's current one when it is the first met or of a generation at least as great.
template <class Current> void note_current(Current& current, const Transcript& transcript) {
    auto [it, inserted] = current.try_emplace(transcript.asset_id, &transcript);
    if (!inserted && transcript.generation >= it->second->generation) it->second = &transcript;
}

}  // namespace

const Transcript* current_transcript_of(std::span<const Transcript> transcripts, std::string_view asset_id) {
    const Transcript* best = nullptr;
    for (const Transcript& transcript : transcripts) {
        if (transcript.asset_id == asset_id && (best == nullptr || transcript.generation >= best->generation))
            best = &transcript;
    }
    return best;
}

Result<const Transcript*> require_current_transcript(std::span<const Transcript> transcripts, std::string_view asset_id,
                                                     std::string_view transcript_id) {
    const Transcript* current = current_transcript_of(transcripts, asset_id);
    if (current == nullptr || current->id != transcript_id) return stale_transcript();
    return current;
}

Result<const Atom*> find_pause_atom(std::span<const Transcript> transcripts, std::string_view asset_id,
                                    std::string_view transcript_id, std::string_view atom_id) {
    const Transcript* transcript = TRY(require_current_transcript(transcripts, asset_id, transcript_id));
    const Atom* atom = first_pause_atom(*transcript, atom_id);
    if (atom == nullptr) return unknown_pause();
    return atom;
}

TranscriptIndex::TranscriptIndex(std::span<const Transcript> transcripts) : m_transcripts(transcripts) {
    for (const Transcript& transcript : transcripts) note_current(m_current, transcript);
}

TranscriptIndex::TranscriptIndex(std::span<const Transcript> transcripts, std::span<const std::string_view> asset_ids)
    : m_transcripts(transcripts) {
    for (const Transcript& transcript : transcripts) {
        if (std::ranges::find(asset_ids, std::string_view(transcript.asset_id)) != asset_ids.end())
            note_current(m_current, transcript);
    }
}

const Transcript* TranscriptIndex::current(std::string_view asset_id) const {
    auto it = m_current.find(asset_id);
    return it == m_current.end() ? nullptr : it->second;
}

Result<const Transcript*> TranscriptIndex::require_current(std::string_view asset_id,
                                                           std::string_view transcript_id) const {
    const Transcript* transcript = current(asset_id);
    if (transcript == nullptr || transcript->id != transcript_id) return stale_transcript();
    return transcript;
}

Result<const Atom*> TranscriptIndex::find_pause_atom(std::string_view asset_id, std::string_view transcript_id,
                                                     std::string_view atom_id) const {
    const Transcript* transcript = TRY(require_current(asset_id, transcript_id));
    const AtomTable& table = atoms_of(*transcript);
    // With a repeated id the first atom of that id need not be the first pause of that id.
    if (table.repeated.contains(atom_id)) {
        if (const Atom* atom = first_pause_atom(*transcript, atom_id)) return atom;
        return unknown_pause();
    }
    auto it = table.first_position.find(atom_id);
    if (it == table.first_position.end() || transcript->atoms[it->second].kind != AtomKind::pause)
        return unknown_pause();
    return &transcript->atoms[it->second];
}

std::optional<std::size_t> TranscriptIndex::atom_position(const Transcript& transcript,
                                                          std::string_view atom_id) const {
    const AtomTable& table = atoms_of(transcript);
    auto it = table.first_position.find(atom_id);
    if (it == table.first_position.end()) return std::nullopt;
    return it->second;
}

const TranscriptIndex::AtomTable& TranscriptIndex::atoms_of(const Transcript& transcript) const {
    auto [it, inserted] = m_atoms.try_emplace(&transcript);
    if (inserted) {
        AtomTable& table = it->second;
        table.first_position.reserve(transcript.atoms.size());
        for (std::size_t i = 0; i < transcript.atoms.size(); ++i) {
            if (!table.first_position.try_emplace(transcript.atoms[i].id, i).second)
                table.repeated.insert(transcript.atoms[i].id);
        }
    }
    return it->second;
}

}  // namespace tessary::timeline
