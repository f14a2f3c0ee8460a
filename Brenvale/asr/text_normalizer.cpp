#include "Brenvale/asr/text_normalizer.hpp"

#include "Brenvale/model-hub/app_logger.hpp"

namespace tessary::brenvale {

namespace {
const AppLogger& normalizer_logger() {
    static const AppLogger logger("ITN");  // made once, thread-safely, in the default subsystem of that moment
    return logger;
}
}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer normalizer;
    return normalizer;
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    (void)maxSpanTokens;  // no engine, so no span to limit
    return std::string(text);
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    (void)spoken;
    (void)written;
    normalizer_logger().warning("addRule ignored: NemoTextProcessing engine not linked");
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    (void)spoken;
    return false;
}

}  // namespace tessary::brenvale
