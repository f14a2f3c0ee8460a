/*
 * Keeps the library pane's picture search in step with the picture model and the open library.
 * attachPictureModel shows the offer row, subscribes to the binding and runs updatePictureSearch,
 * which the binding's signals run again later; that method settles the field's menu first and then
 * turns the results' search operation on or off. Once the model becomes ready, the library is also
 * asked to index its pictures. setLibrary and setPictureModel leave the pane as it is, so
 * attachPictureModel or updatePictureSearch has to follow them.
 */
#include "TessaryApp/library/picture_search_hooks.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "TessaryApp/library/library_search_view.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/models/picture_search_offer.hpp"
#include "TessaryApp/library/picture_model_binding.hpp"
#include "TessaryProject/speech/picture_model.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::app {

PictureSearchHooks::PictureSearchHooks(LibraryView& view, QObject* parent)
    : PictureSearchHooks(view, &PictureModelBinding::shared(),
                         speech::PictureModelStore::searchModel(PictureModelBinding::shared().controller().model(),
                                                                speech::SpeechModelStore::current()),
                         parent) {}

PictureSearchHooks::PictureSearchHooks(LibraryView& view, PictureModelBinding* binding,
                                       std::optional<PictureSearchModel> model, QObject* parent)
    : QObject(parent), m_view(&view), m_binding(binding), m_model(std::move(model)) {}

void PictureSearchHooks::setPictureModel(PictureModelBinding* binding, std::optional<PictureSearchModel> model) {
    // The old binding's signals are cut here, and this object hears nothing from the new one until
    // attachPictureModel connects it.
    disconnect(m_changed);
    disconnect(m_ready);
    m_binding = binding;
    m_model = std::move(model);
}

void PictureSearchHooks::setLibrary(std::shared_ptr<PictureLibrary> library) { m_library = std::move(library); }

void PictureSearchHooks::attachPictureModel() {
    if (!m_view || !m_binding) return;
    // The offer row while a model is offered and searchable; the row that says none can be had otherwise.
    const bool offered = m_binding->controller().model().has_value();
    // A model that is offered but has no search model gets no row from here, since downloading it
    // would not make pictures searchable. With no model offered, m_model does not matter: the row
    // then carries the message.
    if (offered ? m_model.has_value() : true) m_view->search().results()->showOffer(m_binding);
    m_view->search().field()->setPictureSearchNote(
        offered ? std::string() : kPictureSearchUnavailableTitle + std::string(": ") + kPictureSearchUnavailableDetail);
    // Dropped before they are made again, as a second connection would run the update twice for
    // each signal. On the first call both handles are empty and this does nothing.
    disconnect(m_changed);
    disconnect(m_ready);
    m_changed = connect(m_binding, &PictureModelBinding::changed, this, &PictureSearchHooks::updatePictureSearch);
    m_ready =
        connect(m_binding, &PictureModelBinding::modelBecameReady, this, &PictureSearchHooks::pictureModelBecameReady);
    updatePictureSearch();
}

void PictureSearchHooks::updatePictureSearch() {
    updateSearchMenu();
    if (!m_view) return;
    LibrarySearchResults& results = *m_view->search().results();
    if (m_library && m_model && m_model->isAvailable()) {
        // Setting the operation again would rerun the query, and this method runs on each change
        // signal of the controller.
        if (results.showsSearch()) return;
        // The operation keeps the model and the library of this moment.
        results.setShowsSearch(make_picture_search(*m_model, m_library));
    } else if (results.showsSearch()) {
        results.setShowsSearch(std::nullopt);
    }
}

void PictureSearchHooks::updateSearchMenu() {
    if (!m_view || !m_binding) return;
    LibrarySearchField& field = *m_view->search().field();
    const speech::PictureModelController& controller = m_binding->controller();
    const bool wanted = picture_search_menu_wanted(m_model.has_value(), controller.model().has_value(),
                                                   controller.state().kind, controller.isOfferDismissed());
    // Acts only when the menu's presence and the wish for it differ, so repeated change signals do
    // not rebuild a menu that is already there.
    if (field.searchMenuTemplate() && !wanted) {
        field.setSearchMenuTemplate(nullptr);
    } else if (!field.searchMenuTemplate() && wanted) {
        auto* menu = new QMenu(QStringLiteral("Search"));
        menu->setToolTipsVisible(true);
        QAction* item = menu->addAction(QString::fromUtf8(kPictureSearchMenuTitle));
        item->setToolTip(QString::fromUtf8(kPictureSearchMenuTip));
        connect(item, &QAction::triggered, this, &PictureSearchHooks::offerPictureSearchAgain);
        // The field becomes the menu's parent and deletes the old one when it is given another or
        // null, so nothing is freed here.
        field.setSearchMenuTemplate(menu);
    }
}

void PictureSearchHooks::offerPictureSearchAgain() {
    if (!m_binding) return;
    m_binding->controller().takeBackDismissal();  // the change empties the menu and shows the offer
    if (m_view) m_view->search().field()->takeFocus();
}

void PictureSearchHooks::pictureModelBecameReady() {
    updatePictureSearch();
    if (m_library) m_library->indexPictures([] {});
}

void PictureSearchHooks::refreshLibrarySearch() {
    // Without an operation there is no picture query to rerun, so the library is not asked.
    if (!m_view || !m_library || !m_view->search().results()->showsSearch()) return;
    // The answer may come on any thread; the application object outlives it and brings it to the main thread,
    // where this object is looked for.
    m_library->picturesRevision([self = QPointer(this), asked = std::weak_ptr(m_library)](std::int64_t revision) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, asked, revision] {
                // A library replaced meanwhile answers for nothing.
                if (!self || !self->m_view || asked.lock() != self->m_library || !self->m_library) return;
                LibrarySearchResults& results = *self->m_view->search().results();
                // With 7 stored, an answer of 7 leaves the list alone, while 8 is stored and
                // reruns the query.
                if (revision == results.picturesRevision) return;
                // Noted even when no query is active, as text typed later starts a run of its own
                // through the field.
                results.picturesRevision = revision;
                if (results.showsSearch() && !search_tokens(results.query()).empty()) results.refresh();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tessary::app
