/*
 * Passes the picture model controller's callbacks on as Qt signals and builds the one binding the
 * application shares. Each callback posts a queued call to the binding, which then emits changed
 * or modelBecameReady from its own thread's event loop, so a listener does not run inside the
 * controller's call.
 */
#include "TessaryApp/library/picture_model_binding.hpp"

#include <QCoreApplication>

#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::app {

PictureModelBinding::PictureModelBinding(std::unique_ptr<speech::PictureModelController> controller, QObject* parent)
    : QObject(parent), m_controller(std::move(controller)) {
    // The controller's threads end before this object does (see the destructor).
    m_controller->setOnChange([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit changed(); }, Qt::QueuedConnection);
    });
    m_controller->setOnModelReady([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit modelBecameReady(); }, Qt::QueuedConnection);
    });
}

// Reset by hand because the controller's callbacks hold a plain this: the controller has to be
// gone while the QObject they post to is still whole.
PictureModelBinding::~PictureModelBinding() { m_controller.reset(); }

PictureModelBinding& PictureModelBinding::shared() {
    // Built on the first call and held by pointer, so no static destructor deletes it: the
    // application object does, as its parent. The QCoreApplication therefore has to exist before
    // the first call.
    static PictureModelBinding* const binding = [] {
        const auto& model = speech::PictureModelStore::offered();
        const std::string key(speech::OfferDismissal::key);
        speech::OfferDismissal dismissal{[key] { return AppDefaults::current().boolValue(key); },
                                         [key](bool dismissed) {
                                             // Taking a dismissal back removes the key instead of
                                             // storing false, so the defaults then read as if the
                                             // offer had not been dismissed.
                                             if (dismissed)
                                                 AppDefaults::current().setBool(key, true);
                                             else
                                                 AppDefaults::current().remove(key);
                                         }};
        auto controller = std::make_unique<speech::PictureModelController>(
            model, model ? speech::SpeechModelStore::current() : std::nullopt, std::move(dismissal));
        return new PictureModelBinding(std::move(controller), QCoreApplication::instance());
    }();
    return *binding;
}

}  // namespace tessary::app
