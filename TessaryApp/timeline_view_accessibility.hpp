#pragma once

#include <functional>
#include <string>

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

// Makes QAccessible describe every TimelineView with its item elements as children; safe to call repeatedly.
void install_timeline_accessibility();

}  // namespace tessary::app
