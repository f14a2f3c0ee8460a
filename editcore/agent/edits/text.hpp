#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "editcore/agent/ops/binding.hpp"
#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/model/overlay.hpp"

// On-screen texts: titles and labels over the video. The agent sees each text once (t1, t2, ... by start)
// even where the edit core stores it as one overlay per clip it spans.
namespace tessary::agent::text {

using Outcome = std::expected<std::string, std::string>;

// One text as the agent names it, with the overlays that store it (at least one).
struct TextRecord {
    std::string id;
    double start = 0;    // seconds on the edited video
    double seconds = 0;  // how long it shows
    std::vector<timeline::Overlay> overlays;
};

// The text the plan knew under this id when it was made, else the current view's; "No text named <id>".
[[nodiscard]] std::expected<TextRecord, std::string> find_text(const plan::Plan& plan, const view::ProjectView& view,
                                                               std::string_view id);

// A start written as seconds (4.9, "4.9" or "4.9s"); none for a sentence id or anything else.
[[nodiscard]] std::optional<double> written_seconds(const parse::Value& start);
// A text's start: absent 0, a number of seconds, a text that reads as seconds ("12s"), else a sentence target
// whose first sentence's first word gives the time; "start must be seconds or a sentence id" for other values.
[[nodiscard]] std::expected<double, std::string> text_placement(const plan::Plan& plan, const view::ProjectView& view,
                                                                const std::optional<parse::Value>& start);

// Start and end in whole milliseconds for a text of `seconds` at `start` on a video `length` long (a
// negative start counts from the end); the sentence that says why it does not fit otherwise.
[[nodiscard]] std::expected<time::TimeRange, std::string> text_timing(const time::MediaTime& length, double start,
                                                                      double seconds);

struct StyleRequest {
    std::optional<double> size;
    std::optional<double> width;
    std::optional<std::string> position;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> scale;
};
// The transform with the request's position, x, y and scale; the first out-of-range value's sentence.
[[nodiscard]] std::expected<timeline::Transform, std::string> style_transform(const StyleRequest& request,
                                                                              timeline::Transform transform);

struct AddText {
    std::string text;
    double start = 0;
    double seconds = 3;
    ops::Typewriter typewriter;
    std::optional<std::string> position;
    StyleRequest style;  // size, width, x, y and scale; a position here gives way to `position`
};
// "Added text \"<text>\" at <start> s."; the first out-of-range style value's sentence.
[[nodiscard]] Outcome add_text(plan::Plan& plan, const AddText& request);

struct EditText {
    std::string id;
    std::optional<std::string> text;
    std::optional<double> start;
    std::optional<double> seconds;
    std::optional<std::string> position;
    std::optional<ops::Typewriter> typewriter;
};
// "Updated <id>." (also when nothing changed).
[[nodiscard]] Outcome edit_text(plan::Plan& plan, const view::ProjectView& view, const EditText& request);

// "Styled <id>.", or "<id> already looks like that." without committing.
[[nodiscard]] Outcome style_text(plan::Plan& plan, const view::ProjectView& view, std::string_view id,
                                 const StyleRequest& request);

}  // namespace tessary::agent::text
