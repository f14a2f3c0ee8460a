#pragma once

#include <memory>

#include <QObject>

#include "TessaryProject/speech/picture_model_controller.hpp"

namespace tessary::app {

// The picture model controller on the main thread: its change and readiness callbacks, which come from its
// threads, become the signals the offer row and the editor listen to.
class PictureModelBinding : public QObject {
    Q_OBJECT
public:
    explicit PictureModelBinding(std::unique_ptr<speech::PictureModelController> controller, QObject* parent = nullptr);
    // Stops the controller's work (waiting for it) before the signals go.
    ~PictureModelBinding() override;

    // The application's one binding: the offered model in the launch's shared store (none when no model is
    // offered), the dismissal in the application's defaults. Lives as long as the application object.
    [[nodiscard]] static PictureModelBinding& shared();

    [[nodiscard]] speech::PictureModelController& controller() const { return *m_controller; }

signals:
    // The state changed or the offer was dismissed ("com.tessary.pictureModelControllerDidChange").
    void changed();
    // The model was installed ("com.tessary.pictureModelBecameReady").
    void modelBecameReady();

private:
    std::unique_ptr<speech::PictureModelController> m_controller;
};

}  // namespace tessary::app
