/*
 * Derives the whole offer row from the model, the controller's state and the dismissed flag,
 * keeping nothing between calls. Visibility is settled first, then a second switch fills in texts,
 * progress and buttons, so a hidden row still carries full content. Separate functions map the
 * same state to what each button does, and must stay in step with the titles chosen here.
 */
#include "TessaryApp/library/models/picture_search_offer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tessary::app {

namespace {

using OfferKind = PictureSearchOffer::State::Kind;

// A fraction of a whole for a bar: 0 without a whole to measure against, else clamped to 0…1.
double fraction(std::int64_t part, std::int64_t whole) {
    // Also keeps a zero total from dividing: 10 bytes of 0 gives an empty bar.
    if (whole < 1) return 0;
    return std::clamp(static_cast<double>(part) / static_cast<double>(whole), 0.0, 1.0);
}

std::string format_number(double value, int places) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", places, value);
    return text.data();
}

}  // namespace

std::string byte_count_text(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    // Strict bounds send exactly 1000 on to the units as "1 KB"; small negative counts stay in
    // bytes.
    if (bytes > -1000 && bytes < 1000) return std::to_string(bytes) + " bytes";
    struct Unit {
        const char* name;
        double size;
        int places;
    };
    static constexpr std::array<Unit, 5> units{
        {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
    const double value = static_cast<double>(bytes);
    for (std::size_t index = 0; index < units.size(); ++index) {
        const Unit& unit = units[index];
        const double scaled = value / unit.size;
        // A value that rounds up to the next unit is shown in that unit ("1 MB", not "1000 KB").
        const double rounded = std::round(scaled * std::pow(10, unit.places)) / std::pow(10, unit.places);
        // 999,500 bytes is 999.5 KB, which rounds to 1000 and moves on to 0.9995 MB, shown as "1.0
        // MB". The last unit takes any size, so the loop always returns.
        if (std::fabs(rounded) < 1000 || index + 1 == units.size())
            return format_number(rounded, unit.places) + " " + unit.name;
    }
    return {};
}

PictureSearchOffer PictureSearchOffer::make(const std::optional<speech::PictureModel>& model, const State& state,
                                            bool dismissed, const std::string& shownPrimaryTitle) {
    PictureSearchOffer offer;
    // Returns before anything reads the model; the state plays no part in this row.
    if (!model) {
        // No picture model can be had: the row says so where picture search is looked for, until hidden.
        offer.visible = !dismissed;
        offer.title = kPictureSearchUnavailableTitle;
        offer.detail = kPictureSearchUnavailableDetail;
        offer.primary = {shownPrimaryTitle, false};
        offer.secondary = {"Hide", true};
        return offer;
    }
    const std::int64_t total = model->manifest.totalBytes();
    const std::string size = byte_count_text(total);
    // A dismissal hides only the offer to start a download. A download under way, paused, waiting,
    // failed or being verified shows even after one.
    switch (state.kind) {
    case OfferKind::unavailable:
    case OfferKind::ready: offer.visible = false; break;
    case OfferKind::notDownloaded: offer.visible = !dismissed; break;
    default: offer.visible = true; break;
    }
    // Starting values for every state: a case below changes only what differs, so a title it
    // doesn't set stays as given here.
    offer.primary = {shownPrimaryTitle, true};
    offer.secondary = {"", true};
    switch (state.kind) {
    case OfferKind::downloading:
        offer.title = "Downloading the picture model…";
        offer.detail =
            byte_count_text(state.received) + " of " + byte_count_text(state.total) + ". You can keep working.";
        // Measured against the total the state reports, the same one the detail text names.
        offer.progress = {true, true, fraction(state.received, state.total)};
        offer.primary.title = "Pause";
        offer.secondary.title = "Cancel Download";
        break;
    case OfferKind::paused:
        offer.title = "Download paused";
        offer.detail = byte_count_text(state.received) + " of " + size + " downloaded";
        // Uses the manifest's total instead of the state's, so a paused state with total 0 still
        // shows progress: 153,075,000 of 612,300,000 bytes gives 0.25.
        offer.progress = {true, true, fraction(state.received, total)};
        offer.primary.title = "Resume";
        offer.secondary.title = "Cancel Download";
        break;
    case OfferKind::failed:
        offer.title = "The picture model didn’t download";
        // The failure's own message is shown unchanged.
        offer.detail = state.message;
        offer.primary.title = "Try Again";
        offer.secondary.title = "Not Now";
        break;
    case OfferKind::waiting:
        offer.title = "Waiting for another app…";
        offer.detail = "Another app is downloading the same model. Tessary uses it once it finishes.";
        // The second flag is false because there is no measured share to show, so the bar spins.
        offer.progress = {true, false, 0};
        offer.primary.title = "Pause";
        offer.secondary.shown = false;
        break;
    case OfferKind::verifying:
        offer.title = "Checking the picture model…";
        offer.detail = "Making sure every file arrived intact";
        offer.progress = {true, false, 0};
        // Hides the button without touching its title, which stays the one already shown.
        offer.primary.shown = false;
        offer.secondary.shown = false;
        break;
    // The two states that are hidden share the offer's texts, so these cases differ only in
    // visibility.
    case OfferKind::notDownloaded:
    case OfferKind::unavailable:
    case OfferKind::ready:
        offer.title = "Search what your videos show";
        offer.detail =
            "Find moments by what’s in the picture, like “red car” or “beach at sunset”, as well as "
            "what’s said. Download the " +
            size + " picture model (" + model->displayName + ") once; it runs on this computer and nothing leaves it.";
        offer.primary.title = "Download";
        offer.secondary.title = "Not Now";
        break;
    }
    // Tests the final title, after the switch, so "Resume" and "Try Again" get no help text.
    if (offer.primary.title == "Download")
        offer.primaryHelp = "Downloads the " + size + " picture model so search also finds what videos show.";
    return offer;
}

// "Resume" and "Try Again" also ask for a download; there is no separate action for either.
PictureSearchOffer::Action PictureSearchOffer::primaryAction(State::Kind state) {
    return state == OfferKind::downloading || state == OfferKind::waiting ? Action::pause : Action::download;
}

// Discard is kept for states with a download to cancel. Everything else dismisses, including
// "Hide" on the row without a model.
PictureSearchOffer::Action PictureSearchOffer::secondaryAction(State::Kind state) {
    return state == OfferKind::downloading || state == OfferKind::paused ? Action::discard : Action::dismiss;
}

// Other states need no menu entry: a paused or failed download, for instance, keeps its row
// visible despite the dismissal.
bool picture_search_menu_wanted(bool hasSearchModel, bool offered, PictureSearchOffer::State::Kind state,
                                bool dismissed) {
    return hasSearchModel && offered && state == OfferKind::notDownloaded && dismissed;
}

}  // namespace tessary::app
