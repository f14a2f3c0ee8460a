#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "editcore/core/error.hpp"
#include "editcore/core/model/hashed_index.hpp"
#include "editcore/core/model/transcript.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::timeline {

// The current transcript of an asset: among the transcripts naming it, the one with the greatest
// generation, the later one in the list on a tie; none when no transcript names the asset.
[[nodiscard]] const Transcript* current_transcript_of(std::span<const Transcript> transcripts,
                                                      std::string_view asset_id);

// The current transcript of the asset, required to carry `transcript_id`; else stale_transcript.
[[nodiscard]] Result<const Transcript*> require_current_transcript(std::span<const Transcript> transcripts,
                                                                   std::string_view asset_id,
                                                                   std::string_view transcript_id);

// The first pause atom with `atom_id` in the asset's current transcript, which must carry `transcript_id`:
// the errors of require_current_transcript, or unknown_pause.
[[nodiscard]] Result<const Atom*> find_pause_atom(std::span<const Transcript> transcripts, std::string_view asset_id,
                                                  std::string_view transcript_id, std::string_view atom_id);

// What an index may take for granted of its transcripts' atom ids: nothing, or that each transcript's are unique (the
// transcripts passed validation), so that an atom holding an id is the one atom of that id.
enum class AtomIds { may_repeat, unique };

// Answers the same lookups as the functions above in logarithmic time, for callers that make many of
// them over one list of transcripts (validation, the kept ranges of every clip). It borrows the list, which
// must outlive it and stay unchanged; it is scratch state of one call, not shared between threads.
class TranscriptIndex {
public:
    explicit TranscriptIndex(std::span<const Transcript> transcripts);
    // The same for lookups of the assets `asset_ids` names only (a check of a few clips of a long project): an
    // asset it leaves out has no current transcript here. With unique atom ids, a lookup told where its atom most
    // likely lies reads that atom first, and indexes the transcript's atoms only when it is not there.
    TranscriptIndex(std::span<const Transcript> transcripts, std::span<const std::string_view> asset_ids,
                    AtomIds ids = AtomIds::may_repeat);

    [[nodiscard]] std::span<const Transcript> transcripts() const { return m_transcripts; }
    [[nodiscard]] const Transcript* current(std::string_view asset_id) const;
    [[nodiscard]] Result<const Transcript*> require_current(std::string_view asset_id,
                                                            std::string_view transcript_id) const;
    // `near`, when given, is a time the pause most likely holds (where a pause edit's kept part starts).
    [[nodiscard]] Result<const Atom*> find_pause_atom(std::string_view asset_id, std::string_view transcript_id,
                                                      std::string_view atom_id,
                                                      std::optional<time::MediaTime> near = std::nullopt) const;
    // The position in `transcript.atoms` of the first atom with this id, or none. `transcript` must be one
    // of the indexed transcripts. `guess`, when given, is where it most likely lies.
    [[nodiscard]] std::optional<std::size_t> atom_position(const Transcript& transcript, std::string_view atom_id,
                                                           std::optional<std::size_t> guess = std::nullopt) const;
    // Whether a lookup reads the atom at its guess first (the ids are unique): a guess is worth working out.
    [[nodiscard]] bool trusts_guesses() const noexcept { return m_ids == AtomIds::unique; }
    // The last atom of the transcript starting at or before `time` when its atoms are in time order (some atom
    // otherwise, or 0 for none): a guess of where an atom of an edit starting at `time` lies.
    [[nodiscard]] static std::size_t atom_starting_by(const Transcript& transcript, const time::MediaTime& time);

private:
    // The first position of one atom id in a transcript; `repeated` when more atoms hold the id.
    struct AtomSlot {
        std::size_t position = 0;
        bool repeated = false;
    };
    using AtomTable = HashedIndex<AtomSlot>;
    const AtomTable& atoms_of(const Transcript& transcript) const;
    // Finishes m_current, which holds every transcript naming one of its assets, keeping each asset's current one.
    void keep_current();

    // The position of the atom holding `atom_id` at `guess`, when the ids are unique; none tells nothing.
    [[nodiscard]] std::optional<std::size_t> at_guess(const Transcript& transcript, std::string_view atom_id,
                                                      std::optional<std::size_t> guess) const;

    std::span<const Transcript> m_transcripts;
    AtomIds m_ids = AtomIds::may_repeat;
    HashedIndex<const Transcript*> m_current;                          // asset id to current transcript
    mutable std::unordered_map<const Transcript*, AtomTable> m_atoms;  // built on first use per transcript
};

}  // namespace tessary::timeline
