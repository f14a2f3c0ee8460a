#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "TessaryProject/library/library_item.hpp"

class QLabel;
class QWidget;

namespace tessary::ui {
class HoverButton;
}

namespace tessary::app {

class LibraryPosters;

// The selected source's facts in the library pane's footer: one line ("1:05.0 · 1920 × 1080 · 12 MB") cut at its
// end when the pane is narrow, and beside the source's name a passive icon whose tip holds what the file
// recorded (camera, date, formats…). The pane lays both out and says which source they describe.
class LibraryFactsLine final : public QObject {
    Q_OBJECT
public:
    using SourcePath = std::function<std::optional<std::filesystem::path>(const project::LibraryItem& item)>;

    // The line and the icon are made as children of `pane`, the line in the footer's small font.
    explicit LibraryFactsLine(QWidget* pane);

    [[nodiscard]] QLabel* facts() const { return m_facts; }
    [[nodiscard]] ui::HoverButton* infoIcon() const { return m_infoIcon; }

    // The facts of an item with its file's size once `posters` knows it; until then a read of the size starts
    // (never for a missing or changed file, nor for one `sourcePath` cannot find) and the line names no size.
    void showFacts(const project::LibraryItem& item, LibraryPosters& posters, const SourcePath& sourcePath);
    // The icon's tip for an item, its capture date in the locale and time zone given (empty: the system's).
    void showDetails(const project::LibraryItem& item, const std::string& locale, const std::string& timeZone);

private:
    QLabel* m_facts;
    ui::HoverButton* m_infoIcon;
};

}  // namespace tessary::app
