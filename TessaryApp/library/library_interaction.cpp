/*
 * Starting a reveal replaces one still pending, so a copy kept from the earlier import no longer
 * matches and cannot end the later one.
 */
#include "TessaryApp/library/library_interaction.hpp"

namespace tessary::app {

void LibraryInteraction::note() {
    m_importReveal.reset();
    m_token = QUuid::createUuid();
}

LibraryInteraction::ImportReveal LibraryInteraction::beginImportReveal() {
    m_importReveal = ImportReveal{QUuid::createUuid()};
    return *m_importReveal;
}

bool LibraryInteraction::endImportReveal(const ImportReveal& reveal) {
    if (!matchesImportReveal(reveal)) return false;
    m_importReveal.reset();
    return true;
}

}  // namespace tessary::app
