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

// The entry of `key` in a table sorted by key, or null.
template <class Entry, class Key> const Entry* find_entry(const std::vector<Entry>& table, const Key& key) {
    const auto found = std::ranges::lower_bound(table, key, {}, &Entry::key);
    return found != table.end() && found->key == key ? &*found : nullptr;
}

// Sorts `table` by key, then by `then`, and folds each run of entries of one key into the first with
// `fold(first, later)`, in that order.
template <class Entry, class Then, class Fold> void sort_and_fold(std::vector<Entry>& table, Then then, Fold fold) {
    std::ranges::sort(table, [&](const Entry& a, const Entry& b) {
        if (const auto order = a.key <=> b.key; order != 0) return order < 0;
        return std::less<>{}(then(a), then(b));
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (kept > 0 && table[kept - 1].key == table[i].key) {
            fold(table[kept - 1], table[i]);
        } else {
            table[kept++] = table[i];
        }
    }
    table.resize(kept);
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
    m_current.reserve(transcripts.size());
    for (const Transcript& transcript : transcripts)
        m_current.push_back(Current{Key(transcript.asset_id), &transcript});
    keep_current();
}

TranscriptIndex::TranscriptIndex(std::span<const Transcript> transcripts, std::span<const std::string_view> asset_ids)
    : m_transcripts(transcripts) {
    for (const Transcript& transcript : transcripts) {
        if (std::ranges::find(asset_ids, std::string_view(transcript.asset_id)) != asset_ids.end())
            m_current.push_back(Current{Key(transcript.asset_id), &transcript});
    }
    keep_current();
}

void TranscriptIndex::keep_current() {
    // The transcripts of one asset end up side by side in list order (their addresses), so that of the greatest
    // generation, the later one on a tie, is found by one walk as current_transcript_of finds it.
    sort_and_fold(
        m_current, [](const Current& entry) { return entry.transcript; },
        [](Current& current, const Current& later) {
            if (later.transcript->generation >= current.transcript->generation) current.transcript = later.transcript;
        });
}

const Transcript* TranscriptIndex::current(std::string_view asset_id) const {
    const Current* found = find_entry(m_current, Key(asset_id));
    return found == nullptr ? nullptr : found->transcript;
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
    const AtomEntry* entry = find_entry(atoms_of(*transcript), Key(atom_id));
    if (entry == nullptr) return unknown_pause();
    // With a repeated id the first atom of that id need not be the first pause of that id.
    if (entry->repeated) {
        if (const Atom* atom = first_pause_atom(*transcript, atom_id)) return atom;
        return unknown_pause();
    }
    if (transcript->atoms[entry->position].kind != AtomKind::pause) return unknown_pause();
    return &transcript->atoms[entry->position];
}

std::optional<std::size_t> TranscriptIndex::atom_position(const Transcript& transcript,
                                                          std::string_view atom_id) const {
    const AtomEntry* entry = find_entry(atoms_of(transcript), Key(atom_id));
    if (entry == nullptr) return std::nullopt;
    return entry->position;
}

const TranscriptIndex::AtomTable& TranscriptIndex::atoms_of(const Transcript& transcript) const {
    auto [it, inserted] = m_atoms.try_emplace(&transcript);
    if (!inserted) return it->second;
    AtomTable& table = it->second;
    table.reserve(transcript.atoms.size());
    for (std::size_t i = 0; i < transcript.atoms.size(); ++i)
        table.push_back(AtomEntry{Key(transcript.atoms[i].id), i, false});
    // The first atom of each id stays, noting whether more atoms hold it.
    sort_and_fold(
        table, [](const AtomEntry& entry) { return entry.position; },
        [](AtomEntry& first, const AtomEntry& /*later*/) { first.repeated = true; });
    return table;
}

}  // namespace tessary::timeline
