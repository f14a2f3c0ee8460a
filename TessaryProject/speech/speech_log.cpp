#include "TessaryProject/speech/speech_log.hpp"

#include "TessaryProject/import/import_log.hpp"

namespace tessary::speech {
namespace {

project::LogChannel& channel() {
    static project::LogChannel speech("speech");
    return speech;
}

}  // namespace

void speech_log(std::string_view message) { channel().write(message); }

void models_log(std::string_view message) {
    static project::LogChannel models("models");
    models.write(message);
}

void set_speech_log_observer(std::function<void(std::string_view)> observer) {
    channel().setObserver(std::move(observer));
}

}  // namespace tessary::speech
