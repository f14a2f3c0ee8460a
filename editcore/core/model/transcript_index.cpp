/*
 * Finds the transcript of an asset that is in force and the place of an atom in it, once by
 * scanning the list and once through tables that give the same answers. The index folds the list
 * to one transcript per asset when it is built, but makes a transcript's atom table only when a
 * lookup first needs it. Both ways compare the transcript id with the current one before looking
 * for an atom, so an edit of a superseded transcript fails as stale, not as an unknown pause. The
 * pointers returned lead into the caller's list and last no longer than its elements.
 */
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

// Tests id and kind together, so an atom of another kind with the same id is passed over and a
// later pause holding it is still found.
const Atom* first_pause_atom(const Transcript& transcript, std::string_view atom_id) {
    for (const Atom& atom : transcript.atoms) {
        if (atom.id == atom_id && atom.kind == AtomKind::pause) return &atom;
    }
    return nullptr;
}

}  // namespace

const Transcript* current_transcript_of(std::span<const Transcript> transcripts, std::string_view asset_id) {
    const Transcript* best = nullptr;
    for (const Transcript& transcript : transcripts) {
        // The >= lets a later transcript replace an equal one: generations 3, 5, 5 give the third
        // entry, where > would give the second.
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
    m_current.reserve(transcripts.size());
    // The loop variable must stay a reference: its address is stored, and the address of a copy
    // would dangle after each round.
    for (const Transcript& transcript : transcripts) m_current.add(transcript.asset_id, &transcript);
    keep_current();
}

TranscriptIndex::TranscriptIndex(std::span<const Transcript> transcripts, std::span<const std::string_view> asset_ids,
                                 AtomIds ids)
    : m_transcripts(transcripts), m_ids(ids) {
    for (const Transcript& transcript : transcripts) {
        if (std::ranges::find(asset_ids, std::string_view(transcript.asset_id)) != asset_ids.end())
            m_current.add(transcript.asset_id, &transcript);
    }
    keep_current();
}

void TranscriptIndex::keep_current() {
    // The transcripts of one asset fold in list order, so that of the greatest generation, the later one on a
    // tie, stays, as current_transcript_of finds it.
    m_current.finish([](const Transcript*& current, const Transcript* later) {
        if (later->generation >= current->generation) current = later;
    });
}

const Transcript* TranscriptIndex::current(std::string_view asset_id) const {
    // The table stores pointers, so find gives a pointer to a pointer. Null means the asset was
    // never added, either because no transcript names it or because asset_ids left it out.
    const Transcript* const* found = m_current.find(asset_id);
    return found == nullptr ? nullptr : *found;
}

Result<const Transcript*> TranscriptIndex::require_current(std::string_view asset_id,
                                                           std::string_view transcript_id) const {
    const Transcript* transcript = current(asset_id);
    if (transcript == nullptr || transcript->id != transcript_id) return stale_transcript();
    return transcript;
}

Result<const Atom*> TranscriptIndex::find_pause_atom(std::string_view asset_id, std::string_view transcript_id,
                                                     std::string_view atom_id,
                                                     std::optional<time::MediaTime> near) const {
    const Transcript* transcript = TRY(require_current(asset_id, transcript_id));
    // The one atom of the id, a pause: the one found. Anything else is the index's to answer.
    if (const auto found = near && trusts_guesses()
                               ? at_guess(*transcript, atom_id, atom_starting_by(*transcript, *near))
                               : std::nullopt;
        found && transcript->atoms[*found].kind == AtomKind::pause)
        return &transcript->atoms[*found];
    // Reached when there was no guess to trust, or the atom at the guess held another id or was no
    // pause. The first such lookup pays for indexing the whole transcript.
    const AtomSlot* entry = atoms_of(*transcript).find(atom_id);
    if (entry == nullptr) return unknown_pause();
    // With a repeated id the first atom of that id need not be the first pause of that id.
    if (entry->repeated) {
        // With a word "a" at 0 and a pause "a" at 1, the slot says position 0, so only a scan
        // finds the pause.
        if (const Atom* atom = first_pause_atom(*transcript, atom_id)) return atom;
        return unknown_pause();
    }
    if (transcript->atoms[entry->position].kind != AtomKind::pause) return unknown_pause();
    return &transcript->atoms[entry->position];
}

std::optional<std::size_t> TranscriptIndex::atom_position(const Transcript& transcript, std::string_view atom_id,
                                                          std::optional<std::size_t> guess) const {
    // A hit here is also the first atom of the id, since guesses are read only when ids are
    // unique.
    if (const auto found = at_guess(transcript, atom_id, guess)) return found;
    const AtomSlot* entry = atoms_of(transcript).find(atom_id);
    if (entry == nullptr) return std::nullopt;
    return entry->position;
}

std::optional<std::size_t> TranscriptIndex::at_guess(const Transcript& transcript, std::string_view atom_id,
                                                     std::optional<std::size_t> guess) const {
    // The bound is tested before the atom is read. An empty transcript needs this, as
    // atom_starting_by gives 0 for it.
    if (!trusts_guesses() || !guess || *guess >= transcript.atoms.size() || transcript.atoms[*guess].id != atom_id)
        return std::nullopt;
    return guess;
}

// Searches by halves for the first atom starting after the time, then steps back one. With starts
// 0, 2, 5 and time 3, low ends at 2 and the result is 1.
std::size_t TranscriptIndex::atom_starting_by(const Transcript& transcript, const time::MediaTime& time) {
    std::size_t low = 0;
    std::size_t high = transcript.atoms.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (transcript.atoms[middle].range.start <= time)
            low = middle + 1;
        else
            high = middle;
    }
    // Without the test for 0 the unsigned subtraction would wrap to a huge position.
    return low == 0 ? 0 : low - 1;
}

// Tables are keyed by the transcript's address, so a copy of an indexed transcript would get a
// table of its own. The reference returned stays valid while tables of other transcripts are
// added, because std::unordered_map does not move its elements when it rehashes.
const TranscriptIndex::AtomTable& TranscriptIndex::atoms_of(const Transcript& transcript) const {
    auto [it, inserted] = m_atoms.try_emplace(&transcript);
    // Insertion, not emptiness, tells whether the table was made, so a transcript with no atoms is
    // not indexed again.
    if (!inserted) return it->second;
    AtomTable& table = it->second;
    table.reserve(transcript.atoms.size());
    for (std::size_t i = 0; i < transcript.atoms.size(); ++i) table.add(transcript.atoms[i].id, AtomSlot{i, false});
    // The first atom of each id stays, noting whether more atoms hold it.
    table.finish([](AtomSlot& first, const AtomSlot& /*later*/) { first.repeated = true; });
    return table;
}

}  // namespace tessary::timeline
