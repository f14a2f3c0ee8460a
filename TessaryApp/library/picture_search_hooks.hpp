#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "TessaryApp/library/models/picture_search.hpp"

namespace tessary::app {

class LibraryView;
class PictureModelBinding;

// The editor's picture-search wiring of the library pane: the picture model's offer row at the top of the
// search results, picture search on exactly while a library exists and the model's files are present, the
// search field's menu item that brings a dismissed offer back, indexing once the model becomes ready, and a
// rerun of an active picture query when the library's pictures changed. Main thread only.
class PictureSearchHooks : public QObject {
    Q_OBJECT
public:
    // Over the application's picture model binding and the search model of its offered model.
    PictureSearchHooks(LibraryView& view, QObject* parent = nullptr);
    PictureSearchHooks(LibraryView& view, PictureModelBinding* binding, std::optional<PictureSearchModel> model,
                       QObject* parent = nullptr);

    // The picture model binding and search model offered from now on (tests give their own).
    void setPictureModel(PictureModelBinding* binding, std::optional<PictureSearchModel> model);

    // The open project's library; none without one.
    void setLibrary(std::shared_ptr<PictureLibrary> library);
    [[nodiscard]] const std::shared_ptr<PictureLibrary>& library() const { return m_library; }

    // When a project's services are installed: the offer in the results, one subscription to each of the
    // binding's signals however often it is called, and picture search brought up to date.
    void attachPictureModel();
    // Turns the results' picture search on or off, with the search menu.
    void updatePictureSearch();
    // "Search What Videos Show…": takes the dismissal back, shows the offer again and focuses the search field.
    void offerPictureSearchAgain();
    // After the library pane's items were replaced: reruns an active picture query when the library's pictures
    // changed since the results last ran it.
    void refreshLibrarySearch();

private:
    void pictureModelBecameReady();
    void updateSearchMenu();

    QPointer<LibraryView> m_view;
    QPointer<PictureModelBinding> m_binding;
    std::optional<PictureSearchModel> m_model;
    std::shared_ptr<PictureLibrary> m_library;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_ready;
};

}  // namespace tessary::app
