#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TessaryProject/speech/picture_model.hpp"
#include "TessaryProject/speech/picture_model_controller.hpp"

namespace tessary::app {

// A byte count as file sizes are shown: "Zero KB", "1 byte", "999 bytes", "12 KB", "1.5 MB", "1.23 GB"
// (decimal units; kilobytes whole, megabytes to one place, larger units to two).
[[nodiscard]] std::string byte_count_text(std::int64_t bytes);

// What the picture-search offer row at the top of the library's search results shows for the picture model
// controller's state: visibility, texts, the progress bar and the two buttons.
struct PictureSearchOffer {
    using State = speech::PictureModelController::State;

    struct Progress {
        bool shown = false;
        bool determinate = true;  // else an animating spinner bar
        double value = 0;         // 0…1
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Button {
        std::string title;
        bool shown = true;
        friend bool operator==(const Button&, const Button&) = default;
    };
    // What a button press asks of the controller.
    enum class Action { download, pause, discard, dismiss };

    bool visible = false;
    std::string title;   // also the row's accessibility label
    std::string detail;  // also the row's accessibility value
    Progress progress;
    Button primary;
    Button secondary;
    std::optional<std::string> primaryHelp;  // the accessibility help of "Download"

    friend bool operator==(const PictureSearchOffer&, const PictureSearchOffer&) = default;

    // The row for a state. Without a model none can be had: the row says so, with "Hide" alone, until hidden.
    // `shownPrimaryTitle` is the primary button's current title, which a state that hides the button leaves as
    // it was.
    [[nodiscard]] static PictureSearchOffer make(const std::optional<speech::PictureModel>& model, const State& state,
                                                 bool dismissed, const std::string& shownPrimaryTitle);

    // "Pause" while downloading or waiting, else "Download".
    [[nodiscard]] static Action primaryAction(State::Kind state);
    // "Cancel Download" while downloading or paused, else "Not Now".
    [[nodiscard]] static Action secondaryAction(State::Kind state);
};

// Whether the library's search field offers "Search What Videos Show…", which brings a dismissed offer back:
// a picture search model and an offered model exist, nothing is downloaded and the offer was dismissed.
[[nodiscard]] bool picture_search_menu_wanted(bool hasSearchModel, bool offered, PictureSearchOffer::State::Kind state,
                                              bool dismissed);

inline constexpr const char* kPictureSearchMenuTitle = "Search What Videos Show…";
// What the search says while no picture model can be had.
inline constexpr const char* kPictureSearchUnavailableTitle = "Searching what videos show isn’t available";
inline constexpr const char* kPictureSearchUnavailableDetail =
    "The picture model it needs can’t be downloaded: its files aren’t pinned in this build of Tessary. Search "
    "finds what’s said in your videos.";
inline constexpr const char* kPictureSearchMenuTip = "Shows the picture model download in the search results";

}  // namespace tessary::app
