// tessary-speech: the default speech helper, the transducer recogniser over the pinned model folder.
#include "speech-helper/parakeet_recognizer.hpp"

#ifdef TESSARY_SPEECH_PINS_HEADER
#include TESSARY_SPEECH_PINS_HEADER
#endif

int main(int argc, char** argv) {
    using namespace tessary::speech_helper;
#ifdef TESSARY_SPEECH_PINS_HEADER
    return run_parakeet_helper(argc, argv,
                               scriptedPackModel());  // the test helper: pinned to the build's scripted pack
#else
    return run_parakeet_helper(argc, argv, shipping_parakeet_model());
#endif
}
