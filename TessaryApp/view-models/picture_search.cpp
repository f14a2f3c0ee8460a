#include "TessaryApp/view-models/picture_search.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::app {

std::vector<std::string> search_tokens(std::string_view text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    folded.foldCase();
    UErrorCode status = U_ZERO_ERROR;
    // Compatibility decomposition folds widths and splits letters from their accents.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfkd->normalize(folded, status);
        if (U_SUCCESS(status)) folded = std::move(decomposed);
    }
    std::vector<std::string> tokens;
    icu::UnicodeString token;
    const auto finish = [&] {
        if (token.isEmpty()) return;
        std::string utf8;
        token.toUTF8String(utf8);
        tokens.push_back(std::move(utf8));
        token.remove();
    };
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK || c == U'\'' || c == U'\u2019') continue;
        if (u_isalnum(c))
            token.append(c);
        else
            finish();
    }
    finish();
    return tokens;
}

std::optional<PictureSearchModel> PictureSearchModel::installed(const std::optional<speech::PictureModel>& offered,
                                                                const std::optional<model_store::ModelStore>& store) {
    if (!offered) return std::nullopt;
    PictureSearchModel model;
    model.identity = offered->manifest.entryName();
    model.minimumScore = offered->minimumScore;
    model.isAvailable = [store, manifest = offered->manifest] {
        return store && store->installedEntry(manifest).has_value();
    };
    // FIXME: load the model's text encoder once a picture-embedding runtime exists; until then picture search
    // finds nothing.
    model.load = [] { return std::shared_ptr<PictureEncoder>(); };
    return model;
}

PictureSearchOperation make_picture_search(PictureSearchModel model, std::shared_ptr<PictureLibrary> library) {
    return [model = std::move(model), library = std::move(library)](const std::string& query,
                                                                    int limit) -> std::optional<PictureHits> {
        const std::shared_ptr<PictureEncoder> encoder = model.load ? model.load() : nullptr;
        if (!encoder || !library) return std::nullopt;
        const std::optional<std::vector<float>> embedding = encoder->embed(query);
        if (!embedding) return std::nullopt;
        return library->searchPictures(*embedding, limit, model.minimumScore);
    };
}

}  // namespace tessary::app
