/*
 * Builds the shown title and searchable text of a library row and converts the row to and from
 * JSON. Matching splits the query first and then folds each piece, while the row's text is folded
 * once per call. Encoding nests the analysis by parsing its own encoded text, and decoding
 * reverses that by writing the nested object out again. The first failing step ends a conversion,
 * so a caller gets a complete row or an error.
 */
#include "TessaryProject/library/library_item.hpp"

#include "TessaryProject/library/library_fold.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {

// Only an absent title falls back to the file name; one that is present but empty is shown as it
// is.
std::string LibraryItem::displayTitle() const { return title ? *title : asset.fileDisplayName(); }

LibraryItem LibraryItem::titled(std::optional<std::string> newTitle) const {
    LibraryItem copy = *this;
    copy.title = std::move(newTitle);
    return copy;
}

// Absent fields still leave their separators, so without a title the text starts with a space.
std::string LibraryItem::searchText() const {
    return title.value_or("") + " " + asset.name + " " + asset.projection.value_or("") + " " +
           (analysis ? analysis->metadata.descriptiveSearchText() : std::string()) + " " + transcriptText.value_or("");
}

bool LibraryItem::matches(std::string_view query) const {
    const std::vector<std::string> pieces = queryPieces(query);
    if (pieces.empty()) return true;
    const std::string folded = libraryFold(searchText());
    // Pieces hold no white space and the fields are joined by spaces, so a piece matches within
    // one field, though different pieces may match in different fields. A piece made only of
    // nonspacing marks folds to an empty string, which is found in every text.
    for (const std::string& piece : pieces)
        if (folded.find(libraryFold(piece)) == std::string::npos) return false;
    return true;
}

namespace {

using platform::JsonValue;

constexpr std::string_view kItemRecord = "library item";

// An optional text member: missing or null is absent, anything but a string is refused.
Result<std::optional<std::string>> optional_text(const JsonValue& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return std::unexpected(json_error(kItemRecord, key));
    return value->as_string();
}

}  // namespace

Result<std::string> LibraryItem::encoded() const {
    JsonValue::Object object{{"asset", model::to_json(asset)}, {"state", JsonValue(state)}};
    if (analysis) object.emplace("analysis", TRY(parse_store_json(TRY(analysis->encoded()), kItemRecord)));
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {{"message", &message},
                                                                               {"preparedAssetId", &preparedAssetId},
                                                                               {"transcriptText", &transcriptText},
                                                                               {"title", &title}};
    // The test is for presence, so an empty text is still written and reads back as present.
    for (const auto& [key, text] : texts)
        if (*text) object.emplace(key, JsonValue(**text));
    return write_compact(JsonValue(std::move(object)));
}

Result<LibraryItem> LibraryItem::decode(std::string_view text) {
    const JsonValue json = TRY(parse_store_json(text, kItemRecord));
    if (!json.is_object()) return std::unexpected(json_error(kItemRecord, "not an object"));
    LibraryItem item;
    const JsonValue* asset = json.find("asset");
    if (!asset || !asset->is_object()) return std::unexpected(json_error(kItemRecord, "asset"));
    // The asset is decoded from text, so its parsed value is written out again first.
    item.asset = TRY(from_model(model::decode<model::Asset>(TRY(write_compact(*asset)))));
    item.state = TRY(string_member(json, "state", kItemRecord));
    if (const JsonValue* analysis = json.find("analysis"); analysis && !analysis->is_null())
        item.analysis = TRY(LibraryAnalysis::decode(TRY(write_compact(*analysis))));
    item.message = TRY(optional_text(json, "message"));
    item.preparedAssetId = TRY(optional_text(json, "preparedAssetId"));
    item.transcriptText = TRY(optional_text(json, "transcriptText"));
    item.title = TRY(optional_text(json, "title"));
    return item;
}

}  // namespace tessary::project
