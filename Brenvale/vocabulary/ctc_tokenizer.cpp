/*
 * Turns text into token ids by handing it to a BPE tokenizer read from a model folder, and words
 * the errors when that folder or its file cannot be used. Loading without a path finds the default
 * folder and continues in the overload that takes one.
 */
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"

#include "Brenvale/model-hub/model_cache.hpp"

namespace tessary::brenvale {

std::string CtcTokenizerError::errorDescription() const {
    switch (kind) {
    case Kind::tokenizerNotFound: return "tokenizer.json not found at " + directory.string();
    case Kind::missingFile: return "Missing required file '" + fileName + "' in " + directory.string();
    case Kind::initializationFailed: return "Failed to initialize HuggingFace tokenizer: " + underlying;
    case Kind::applicationSupportNotFound: return std::string(kNoPerUserModelFolder);
    }
    return {};
}

CtcTokenizer::LoadResult CtcTokenizer::load() {
    const auto folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
    if (!folder)
        return std::unexpected(CtcTokenizerError{CtcTokenizerError::Kind::applicationSupportNotFound, {}, {}, {}});
    return load(*folder);
}

CtcTokenizer::LoadResult CtcTokenizer::load(const std::filesystem::path& directory) {
    std::error_code status;
    // The `error_code` overload does not throw; a path that cannot be checked counts as not found.
    if (!std::filesystem::exists(directory / "tokenizer.json", status))
        return std::unexpected(CtcTokenizerError{CtcTokenizerError::Kind::tokenizerNotFound, directory, {}, {}});
    auto bpe = BpeTokenizer::load(directory);
    if (!bpe)
        return std::unexpected(CtcTokenizerError{
            CtcTokenizerError::Kind::initializationFailed, directory, {}, bpe.error().errorDescription()});
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<const CtcTokenizer>(new CtcTokenizer(std::move(*bpe)));
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    // The last argument asks for the leading word-boundary mark; `encodeWithoutBoundary` differs
    // only in that.
    return m_bpeTokenizer->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return m_bpeTokenizer->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<std::int64_t>> variants{encode(text)};
    std::vector<std::int64_t> bare = encodeWithoutBoundary(text);
    // The ids are compared, not the text, so callers never get the same token list twice.
    if (bare != variants.front()) variants.push_back(std::move(bare));
    return variants;
}

}  // namespace tessary::brenvale
