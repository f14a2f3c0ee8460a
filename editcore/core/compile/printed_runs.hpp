#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"

namespace tessary::compile {

// Where a printed text holds the words, or the elements, of one piece whose units were made from a frozen form:
// the run of their objects, commas between them. Units of one form print alike wherever they are placed but for their
// "timeline" values, so a later plan placing that form again copies the run instead of printing it.
struct PrintedRun {
    const FrozenUnits* form = nullptr;
    // Tells a form made later at the same address from this one: compared by owner, it never matches another.
    std::weak_ptr<const FrozenUnits> owner;
    time::MediaTime start;
    std::size_t begin = 0;  // counted from the first byte of the whole text printed
    std::size_t size = 0;
    std::uint64_t check = 0;  // of the run's bytes, so that a text changed since is not copied from
    // Each unit's "timeline" value in the run, its first byte and the one past it: a later plan placing the form at
    // another start copies the run with these printed anew.
    std::vector<std::uint32_t> holes;
    // The units' own times as the form holds them, noted when the run was printed from the form or first moved: every
    // later plan moving it places these without reading the form's units.
    std::shared_ptr<const std::vector<time::TimeRange>> own_times;
    // While the text is printed, the "timeline" values of a run that was moved, one after another: a clip's words
    // print the values of its elements, and copy them from here rather than from far back in the text.
    std::string values;
};

// Where a printed text holds the atoms of one transcript. A transcript's atoms are shared by every copy of the
// project until an edit changes them, and print alike wherever they are: a later text holding the same atoms copies
// the run.
struct PrintedAtoms {
    const void* atoms = nullptr;
    std::weak_ptr<const void> owner;  // tells atoms made later at the same address from these
    std::size_t begin = 0;            // counted from the first byte of the whole text printed
    std::size_t size = 0;
    std::uint64_t check = 0;  // of the run's bytes
};

// The runs of one printed text, in the order printed.
struct PrintedRuns {
    std::vector<PrintedRun> words;
    std::vector<PrintedRun> elements;
    std::vector<PrintedAtoms> atoms;
};

// A check of a run's bytes, a small part of the cost of copying them: a run whose check differs from the one noted
// when it was printed has changed since.
[[nodiscard]] std::uint64_t printed_run_check(std::string_view bytes);
// Appends `bytes` to `out` and gives their check (printed_run_check's value), made as they are copied: one pass
// where checking and then copying a run would read it twice.
[[nodiscard]] std::uint64_t append_checked(std::string& out, std::string_view bytes);

// What printing a plan may copy from, and where it notes the runs of what it prints; either may be left out.
struct RunReuse {
    std::string_view earlier;                   // a whole text printed before, as it is now
    const PrintedRuns* earlier_runs = nullptr;  // the runs `earlier` held when it was printed
    PrintedRuns* printed = nullptr;             // given the runs of the text printed now (emptied first)
};

}  // namespace tessary::compile
