// tessary-speech-raviror: the fallback speech helper, the built-in engine over one pinned model file.
#include "fallback-speech/raviror_recognizer.hpp"
#include "speech-helper/speech_helper.hpp"

#ifdef TESSARY_RAVIROR_PINS_HEADER
#include TESSARY_RAVIROR_PINS_HEADER
#endif

int main(int argc, char** argv) {
    using namespace tessary::speech_helper;
#ifdef TESSARY_RAVIROR_PINS_HEADER
    const RavirorPins& pins = generatedImagePins();  // the test helper: pinned to the build's generated image
#else
    const RavirorPins& pins = shipping_raviror_pins();
#endif
    return run_speech_helper(
        argc, argv, "Usage: tessary-speech-raviror --model /absolute/raviror.vesk [--once|--prepare]",
        [&pins](const std::filesystem::path& model) { return RavirorRecognizer::create(model, pins); });
}
