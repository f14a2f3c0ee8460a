#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessary::app {

// One export run's progress as shown: the exporter reports per stage (measuring loudness, then writing);
// measuring fills the first tenth of the bar and writing the rest, and neither stage nor fraction moves back.
struct ExportProgress {
    enum class Stage { measuring = 0, writing = 1 };
    struct Shown {
        std::string label;
        double fraction = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    std::uint64_t id = next_id();  // identifies the run; reports of another run are ignored by the export flow
    std::optional<Stage> stage;
    double fraction = 0;
    bool measured = false;

    // The label and overall fraction to show for a report, or nothing when the report would move backwards.
    // A non-finite fraction counts as 0; fractions are clamped to 0…1.
    [[nodiscard]] std::optional<Shown> advance(Stage reported, double reported_fraction);

private:
    static std::uint64_t next_id();
};

}  // namespace tessary::app
