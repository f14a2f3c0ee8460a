#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "TessaryApp/core/command_router.hpp"

namespace tessary::app {

// An editor responder for view tests: everything enabled unless told otherwise; reports one current preset.
class FakeEditor final : public CommandResponder {
public:
    bool respondsTo(std::string_view) const override { return true; }
    bool validate(const Command& command, CommandState& state) override {
        if (command.action == "chooseOutputFormat:")
            state.checked = currentPreset && command.representedObject == currentPreset;
        return enabled;
    }
    void perform(const Command& command) override { performed.push_back(command); }

    bool enabled = true;
    std::optional<std::string> currentPreset;
    std::vector<Command> performed;
};

// Renders `widget` as a person sees it and keeps the picture as "tessary-<name>.png" in the build's screenshots.
QImage keep_screenshot(QWidget& widget, const QString& name);

// How many different colours a rendering holds (sampled): a blank or unstyled rendering has very few.
int distinct_colours(const QImage& image);

}  // namespace tessary::app
