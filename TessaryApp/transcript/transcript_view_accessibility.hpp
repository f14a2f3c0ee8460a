#pragma once

#include <string>

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

namespace tessary::app {

class TranscriptView;

// One element assistive clients see in the transcript: a laid-out item (a word or cut passage as a button, a
// pause as a group), one edge of a pause (a slider), a clip heading or a message. It holds only its key and reads
// every property from the view when asked, so an element reused across layouts describes its item as it is now.
// A retired element (its key left the layout) is invalid: disabled, without actions, and pressing or stepping it
// does nothing.
class TranscriptAccessibleElement : public QAccessibleInterface,
                                    public QAccessibleActionInterface,
                                    public QAccessibleValueInterface {
public:
    TranscriptAccessibleElement(TranscriptView* view, std::string key);

    [[nodiscard]] const std::string& key() const { return m_key; }
    void retire() { m_retired = true; }
    // What a press does: select and seek a word, restore a cut passage, rename a clip. False when it did nothing.
    bool press();
    // Moves a pause edge by `delta` seconds; false when it did not move.
    bool step(double delta);
    // Runs the named custom action ("Edit Caption", "Use Original Caption", "Cut this word"); false when none ran.
    bool perform(const QString& name);

    // QAccessibleInterface
    [[nodiscard]] bool isValid() const override;
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override;
    [[nodiscard]] QAccessibleInterface* parent() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int childCount() const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
    [[nodiscard]] QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleActionInterface
    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString& name) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // QAccessibleValueInterface (pause edges only)
    [[nodiscard]] QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {}
    [[nodiscard]] QVariant maximumValue() const override;
    [[nodiscard]] QVariant minimumValue() const override;
    [[nodiscard]] QVariant minimumStepSize() const override;

private:
    QPointer<TranscriptView> m_view;
    std::string m_key;
    bool m_retired = false;
};

// The transcript view's own interface: its elements, in reading order, are its children, and it offers one
// action restoring the selected cut passages while any are selected.
class TranscriptAccessible : public QAccessibleWidget {
public:
    explicit TranscriptAccessible(TranscriptView* view);

    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int childCount() const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    [[nodiscard]] TranscriptView* view() const;
};

// Installed once: the transcript view's interface for assistive clients.
void install_transcript_accessibility();

}  // namespace tessary::app
