// tessary-speech: the default speech helper, the transducer recogniser over the pinned model folder.
#include "speech-helper/parakeet_recognizer.hpp"
#include "speech-helper/speech_helper.hpp"

#ifdef TESSARY_SPEECH_PINS_HEADER
#include TESSARY_SPEECH_PINS_HEADER
#endif

int main(int argc, char** argv) {
    using namespace tessary::speech_helper;
#ifdef TESSARY_SPEECH_PINS_HEADER
    const PinnedModel& pins = scriptedPackModel();  // the test helper: pinned to the build's scripted pack
#else
    const PinnedModel& pins = shipping_parakeet_model();
#endif
    return run_speech_helper(
        argc, argv, "Usage: tessary-speech --model /absolute/parakeet-ultra [--once|--prepare]",
        [&pins](const std::filesystem::path& model) { return ParakeetRecognizer::create(model, pins); });
}
