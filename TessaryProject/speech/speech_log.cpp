#include "TessaryProject/speech/speech_log.hpp"

#include "TessaryProject/import/import_log.hpp"

namespace tessary::speech {
namespace {

project::LogChannel& channel() {
    static project::LogChannel speech("speech");
    return speech;
}

}  // namespace

void speechLog(std::string_view message) { channel().write(message); }

void modelsLog(std::string_view message) {
    static project::LogChannel models("models");
    models.write(message);
}

void setSpeechLogObserver(std::function<void(std::string_view)> observer) {
    channel().setObserver(std::move(observer));
}

}  // namespace tessary::speech
