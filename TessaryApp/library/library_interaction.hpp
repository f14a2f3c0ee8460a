#pragma once

#include <optional>

#include <QUuid>

namespace tessary::app {

// The user's hand in the library pane, for work begun before it: a token every interaction with the pane renews,
// so that work can tell it was overtaken, and the one import whose result may still be revealed, which any
// interaction ends.
class LibraryInteraction {
public:
    // The import whose result may still be revealed.
    struct ImportReveal {
        QUuid token;
        friend bool operator==(const ImportReveal&, const ImportReveal&) = default;
    };

    [[nodiscard]] const QUuid& token() const { return m_token; }
    // The user did something in the pane: a pending import reveal ends and a new token is taken.
    void note();
    // An import into the library begins while the pane shows: its result may select once it is listed.
    [[nodiscard]] ImportReveal beginImportReveal();
    [[nodiscard]] const std::optional<ImportReveal>& importReveal() const { return m_importReveal; }
    [[nodiscard]] bool matchesImportReveal(const ImportReveal& reveal) const { return m_importReveal == reveal; }
    // Ends the pending reveal when it is `reveal`; false (and nothing ends) when `reveal` is stale.
    bool endImportReveal(const ImportReveal& reveal);

private:
    QUuid m_token = QUuid::createUuid();
    std::optional<ImportReveal> m_importReveal;
};

}  // namespace tessary::app
