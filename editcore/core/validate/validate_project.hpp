#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::validate {

// The one gate every project the edit core holds has passed: its schema version and feature gates, every
// field, reference, range and limit, and the reel length, checked in one fixed order. Success, or the
// first failing rule's error; the project is only read.
[[nodiscard]] Result<void> validate_project(const timeline::Project& project);

// The same answer, given `valid`, a project that has passed the gate (or none): the rules that read only
// parts `project` has equal to `valid`'s are not run again. Transcripts are the bulk of a long project and
// most edits leave them and the assets as they were. When they changed, an atom list `project` shares with
// `valid` (the very same atoms, not an equal copy) is not checked again by the rules that read the list alone;
// every rule that reads it with another part (its transcript's asset) still runs.
[[nodiscard]] Result<void> validate_project(const timeline::Project& project, const timeline::Project* valid);

// The same answer, skipping only what the form above skips for shared atom lists, never the rules of parts that
// are merely equal to `valid`'s: a check of a step's answer that must not lean on parts being equal.
enum class AtomListsOf { valid_project };
[[nodiscard]] Result<void> validate_project(const timeline::Project& project, AtomListsOf,
                                            const timeline::Project* valid);

// The same answer for a project whose transcripts and assets the caller has found equal to those of a project
// that passed the gate: the rules that read only those are not run again.
enum class SourcesOf { valid_project };
[[nodiscard]] Result<void> validate_project(const timeline::Project& project, SourcesOf);

// The gate for a project edited step by step, where a step changed nothing but the omissions and pause edits of
// some clips (and perhaps raised the schema version) of a project that passed the gate: the answer
// validate_project gives, from the only rules that read what such a step changes (those clips' edits, in `main`
// order, then the reel's length). Every other rule reads only what the step left as it was, and passed before.
// Between steps it keeps every clip's length, so a step costs what it changed.
class ClipEditsGate {
public:
    // With the length of every clip of the project as it is now, when known (as take_lengths gave them).
    explicit ClipEditsGate(std::vector<time::MediaTime> lengths = {}) : m_lengths(std::move(lengths)) {}

    // validate_project(project), for a project that passed it (or this gate) before the clips at `changed`
    // (ascending positions in `main`) changed their omissions and pause edits; nothing else may have changed
    // but a higher schema version.
    [[nodiscard]] Result<void> check(const timeline::Project& project, std::span<const std::size_t> changed);

    // Forgets the clips' lengths: to be called whenever the project changed in another way.
    void forget() noexcept { m_lengths.clear(); }
    // The length of every clip of the project that passed last, or none when unknown; forgotten here.
    [[nodiscard]] std::vector<time::MediaTime> take_lengths() noexcept { return std::exchange(m_lengths, {}); }

private:
    std::vector<time::MediaTime> m_lengths;  // of every clip of the project that passed last; empty when unknown
};

}  // namespace tessary::validate
