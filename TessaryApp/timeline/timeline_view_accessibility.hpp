#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QAccessible>
#include <QPointer>
#include <QRect>
#include <QString>

namespace tessary::app {

class TimelineView;

// One clip, overlay item or caption cue of the timeline as assistive technology sees it: a button with a name, a
// frame and a press action. The timeline keeps one element per item between queries, so an unchanged item keeps
// its identity; QAccessible's registry owns it. Once the timeline is gone, the element is invalid and its press
// does nothing.
class TimelineItemElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit TimelineItemElement(TimelineView* view);

    // What the timeline fills in on each query.
    QString name;
    QString help;
    QRect frame;  // in the timeline's coordinates
    bool selectable = false;
    bool selected = false;
    std::function<bool()> onPress;

    // Runs the press action: true when it did something, false without an action or a timeline.
    bool press();
    // The timeline is going away.
    void forgetView() { m_view = nullptr; }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TimelineView> m_view;
};

// The timeline's item elements for assistive clients: one button per clip, overlay item and caption cue, kept by
// key (the item's id, "cue/" and the cue's id) between queries so an unchanged item keeps its identity, and what
// their presses do: select the clip or overlay, or select a cue's words and seek to its start. A query releases
// the elements of items that are gone; the rest are released with the timeline.
class TimelineAccessibility {
public:
    explicit TimelineAccessibility(TimelineView& view);
    ~TimelineAccessibility();
    TimelineAccessibility(const TimelineAccessibility&) = delete;
    TimelineAccessibility& operator=(const TimelineAccessibility&) = delete;

    // The elements of the items on show, in order: clips, overlay items, caption cues.
    [[nodiscard]] std::vector<QAccessibleInterface*> children();
    // Counts the listings above: elements left out of a listing are released by it.
    [[nodiscard]] std::uint64_t listing() const { return m_listing; }

private:
    [[nodiscard]] QString label(const std::string& kind, const std::string& title, const std::string& id) const;
    bool pressClip(const std::string& id);
    bool pressOverlay(const std::string& id);
    bool pressCue(const std::string& id);

    TimelineView& m_view;
    std::map<std::string, TimelineItemElement*> m_items;  // registered with QAccessible, which owns them
    std::uint64_t m_listing = 0;
};

// Makes QAccessible describe every TimelineView with its item elements as children; safe to call repeatedly.
void install_timeline_accessibility();

}  // namespace tessary::app
