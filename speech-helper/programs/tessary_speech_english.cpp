// tessary-speech-english: the built-in English speech helper, pocketsphinx over Debian's pinned US English model.
#include "speech-helper/pocketsphinx_recognizer.hpp"

int main(int argc, char** argv) {
    using namespace tessary::speech_helper;
    return run_pocketsphinx_helper(argc, argv, shipping_pocketsphinx_pins());
}
