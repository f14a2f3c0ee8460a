/*
 * Turns the JSON description of a model pack into a typed config, writes it back, and lists the
 * functions the backbone can run. `load` reads and parses the file, passes the tree to `decode`,
 * and then checks the few values a usable pack must have. `decode` goes through `Reader` and the
 * small typed getters, and `TRY` returns at the first failure, so an error names one key path. The
 * getters hand out pointers into the parsed tree, which must outlive them, while the finished
 * config owns copies.
 */
#include "Brenvale/lfm3/lfm3_pack_config.hpp"

#include "Brenvale/lfm3/lfm3_files.hpp"
#include "base/try.hpp"

#include <cmath>
#include <set>

namespace tessary::brenvale {
namespace {

using platform::JsonValue;

// `what` is placed in the middle of a sentence, so it must be a clause without a full stop.
LFM3AudioError decodingError(const std::string& what) {
    return LFM3AudioError::passedThrough(LFM3AudioError::Kind::decodingFailed,
                                         "The data couldn't be read because " + what + ".");
}

// Reads the members of one JSON object by their exact keys; the first failure is kept with its key path.
class Reader {
public:
    // Keeps a reference to the value, not a copy, so the JSON tree must live longer than the
    // reader.
    Reader(const JsonValue& value, std::string path) : m_value(value), m_path(std::move(path)) {}

    // For an optional member, a missing key and an explicit null both give a null pointer. For a
    // required one, a missing key is an error, but a null is returned as found, and the caller's
    // type check then refuses it, for example as "is not a string".
    [[nodiscard]] LFM3Result<const JsonValue*> member(std::string_view key, bool required) const {
        if (!m_value.is_object()) return std::unexpected(decodingError(where("") + " is not an object"));
        const JsonValue* found = m_value.find(key);
        if (found == nullptr || (found->is_null() && !required)) {
            if (required)
                return std::unexpected(decodingError("the key \"" + std::string(key) + "\" is missing" +
                                                     (m_path.empty() ? "" : " in " + m_path)));
            return nullptr;
        }
        return found;
    }
    // Joins the path and the key for messages: "rope.full" and "theta" give "rope.full.theta". An
    // empty key names the object itself.
    [[nodiscard]] std::string where(std::string_view key) const {
        const std::string path = m_path.empty() ? std::string(key)
                                 : key.empty()  ? m_path
                                                : m_path + "." + std::string(key);
        return path.empty() ? "the top level" : path;
    }

private:
    const JsonValue& m_value;
    std::string m_path;
};

LFM3AudioError mismatch(const std::string& where, std::string_view wanted) {
    return decodingError(where + " is not " + std::string(wanted));
}

// Accepts whole numbers in either JSON form: 2048 and 2048.0 both give 2048, while 2048.5 is
// refused.
LFM3Result<std::int64_t> integerOf(const JsonValue& value, const std::string& where) {
    if (value.is_integer()) {
        // An unsigned value above the signed maximum would not fit the result, so it is refused
        // before the conversion.
        if (value.is_unsigned() && value.as_uint64() > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(mismatch(where, "a 64-bit integer"));
        return value.as_int64();
    }
    if (value.is_double()) {
        const double number = value.as_double();
        // The bound lies just under 2^63 (about 9.223e18), which keeps the cast defined. It also
        // stops infinity, which equals its own truncation; NaN fails the first comparison.
        if (std::trunc(number) == number && std::abs(number) < 9.2e18) return static_cast<std::int64_t>(number);
    }
    return std::unexpected(mismatch(where, "an integer"));
}

LFM3Result<std::int64_t> integerAt(const Reader& reader, std::string_view key) {
    // A required member is never a null pointer on success, so it can be dereferenced below.
    const JsonValue* value = TRY(reader.member(key, true));
    return integerOf(*value, reader.where(key));
}

LFM3Result<std::optional<std::int64_t>> optionalIntegerAt(const Reader& reader, std::string_view key) {
    const JsonValue* value = TRY(reader.member(key, false));
    // Absence is a success with an empty optional; a value of the wrong type is still an error.
    if (value == nullptr) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(integerOf(*value, reader.where(key))));
}

LFM3Result<std::string> stringAt(const Reader& reader, std::string_view key) {
    const JsonValue* value = TRY(reader.member(key, true));
    if (!value->is_string()) return std::unexpected(mismatch(reader.where(key), "a string"));
    return value->as_string();
}

// The result points into the JSON tree. It is null only when the array is optional and absent, so
// callers that require it may dereference it directly.
LFM3Result<const JsonValue::Array*> arrayAt(const Reader& reader, std::string_view key, bool required) {
    const JsonValue* value = TRY(reader.member(key, required));
    if (value == nullptr) return static_cast<const JsonValue::Array*>(nullptr);
    if (!value->is_array()) return std::unexpected(mismatch(reader.where(key), "an array"));
    return &value->as_array();
}

// `path` serves only the messages: with "stages[0].functions[2]" a bad name is reported as
// "stages[0].functions[2].name is not a string".
LFM3Result<LFM3AudioPackConfig::Function> decodeFunction(const JsonValue& json, const std::string& path) {
    const Reader reader(json, path);
    LFM3AudioPackConfig::Function function;
    function.name = TRY(stringAt(reader, "name"));
    function.q = TRY(integerAt(reader, "q"));
    function.span = TRY(optionalIntegerAt(reader, "span"));
    function.role = TRY(stringAt(reader, "role"));
    // An absent list leaves `calls` unset, while an empty one sets it to an empty vector.
    // `backboneFunctions` treats the two differently, so they must not be merged.
    if (const JsonValue::Array* calls = TRY(arrayAt(reader, "calls", false))) {
        std::vector<std::string> names;
        for (const JsonValue& call : *calls) {
            if (!call.is_string()) return std::unexpected(mismatch(reader.where("calls"), "an array of strings"));
            names.push_back(call.as_string());
        }
        function.calls = std::move(names);
    }
    return function;
}

}  // namespace

// Checks presence and types only and ignores keys it doesn't know; which values are acceptable is
// decided in `load`. Members are read in a fixed order, so with several faults the first in this
// order is the one reported.
LFM3Result<LFM3AudioPackConfig> LFM3AudioPackConfig::decode(const JsonValue& json) {
    const Reader top(json, "");
    LFM3AudioPackConfig config;
    config.hiddenSize = TRY(integerAt(top, "hidden_size"));
    config.vocabSize = TRY(integerAt(top, "vocab_size"));
    config.headDim = TRY(integerAt(top, "head_dim"));
    config.cacheLen = TRY(integerAt(top, "cache_len"));
    config.fifoLen = TRY(integerAt(top, "fifo_len"));
    config.slidingWindow = TRY(integerAt(top, "sliding_window"));

    const JsonValue* rope = TRY(top.member("rope", true));
    if (!rope->is_object()) return std::unexpected(mismatch("rope", "an object"));
    // Takes tables of whatever name; that "full" and "sliding" are among them is checked in
    // `load`.
    for (const auto& [name, table] : rope->as_object()) {
        const Reader reader(table, "rope." + name);
        const JsonValue* theta = TRY(reader.member("theta", true));
        if (!theta->is_number()) return std::unexpected(mismatch(reader.where("theta"), "a number"));
        config.rope[name] = Rope{theta->as_number(), TRY(integerAt(reader, "pairs"))};
    }

    // If this member is not an object, the reader reports it at the first lookup, so it needs no
    // check here.
    const Reader embedding(*TRY(top.member("embedding", true)), "embedding");
    config.embedding.file = TRY(stringAt(embedding, "file"));
    for (const JsonValue& size : *TRY(arrayAt(embedding, "shape", true)))
        config.embedding.shape.push_back(TRY(integerOf(size, "embedding.shape")));

    const JsonValue::Array* stages = TRY(arrayAt(top, "stages", true));
    // Indexed rather than ranged so that messages can give the position. The order of the stages
    // is kept and matters, as `backboneFunctions` uses the last one.
    for (std::size_t i = 0; i < stages->size(); ++i) {
        const std::string path = "stages[" + std::to_string(i) + "]";
        const Reader reader((*stages)[i], path);
        Stage stage;
        stage.package = TRY(stringAt(reader, "package"));
        const JsonValue::Array* functions = TRY(arrayAt(reader, "functions", true));
        for (std::size_t f = 0; f < functions->size(); ++f)
            stage.functions.push_back(
                TRY(decodeFunction((*functions)[f], path + ".functions[" + std::to_string(f) + "]")));
        config.stages.push_back(std::move(stage));
    }

    const Reader prefill(*TRY(top.member("prefill", true)), "prefill");
    for (const JsonValue& bucket : *TRY(arrayAt(prefill, "buckets", true)))
        config.prefill.buckets.push_back(TRY(integerOf(bucket, "prefill.buckets")));
    const JsonValue* padFirst = TRY(prefill.member("pad_first", true));
    if (!padFirst->is_bool()) return std::unexpected(mismatch("prefill.pad_first", "a boolean"));
    config.prefill.padFirst = padFirst->as_bool();

    // The section as a whole may be missing or null, but once it is there all three of its numbers
    // are required.
    if (const JsonValue* topk = TRY(top.member("topk", false))) {
        const Reader reader(*topk, "topk");
        config.topk =
            TopK{TRY(integerAt(reader, "k")), TRY(integerAt(reader, "chunks")), TRY(integerAt(reader, "chunk_size"))};
    }
    const Reader head(*TRY(top.member("head", true)), "head");
    config.head.package = TRY(stringAt(head, "package"));
    return config;
}

// Writes the keys that `decode` reads, so a new field has to be added to both.
JsonValue LFM3AudioPackConfig::encode() const {
    JsonValue::Object top;
    top["hidden_size"] = hiddenSize;
    top["vocab_size"] = vocabSize;
    top["head_dim"] = headDim;
    top["cache_len"] = cacheLen;
    top["fifo_len"] = fifoLen;
    top["sliding_window"] = slidingWindow;
    JsonValue::Object ropes;
    for (const auto& [name, table] : rope)
        ropes[name] = JsonValue::Object{{"theta", table.theta}, {"pairs", table.pairs}};
    top["rope"] = std::move(ropes);
    JsonValue::Array shape;
    for (std::int64_t size : embedding.shape) shape.emplace_back(size);
    top["embedding"] = JsonValue::Object{{"file", embedding.file}, {"shape", std::move(shape)}};
    JsonValue::Array stageList;
    for (const Stage& stage : stages) {
        JsonValue::Array functions;
        for (const Function& function : stage.functions) {
            JsonValue::Object entry{{"name", function.name}, {"q", function.q}, {"role", function.role}};
            // Unset optional members are left out rather than written as null; an empty but set
            // `calls` is written as an empty array, so the difference survives a round trip.
            if (function.span) entry["span"] = *function.span;
            if (function.calls) {
                JsonValue::Array calls;
                for (const std::string& call : *function.calls) calls.emplace_back(call);
                entry["calls"] = std::move(calls);
            }
            functions.emplace_back(std::move(entry));
        }
        stageList.emplace_back(JsonValue::Object{{"package", stage.package}, {"functions", std::move(functions)}});
    }
    top["stages"] = std::move(stageList);
    JsonValue::Array buckets;
    for (std::int64_t bucket : prefill.buckets) buckets.emplace_back(bucket);
    top["prefill"] = JsonValue::Object{{"buckets", std::move(buckets)}, {"pad_first", prefill.padFirst}};
    // Without a value the key is omitted, which `decode` reads back as no section.
    if (topk)
        top["topk"] = JsonValue::Object{{"k", topk->k}, {"chunks", topk->chunks}, {"chunk_size", topk->chunkSize}};
    top["head"] = JsonValue::Object{{"package", head.package}};
    return top;
}

LFM3Result<LFM3AudioPackConfig> LFM3AudioPackConfig::load(const std::filesystem::path& path) {
    std::error_code error;
    // The overload with an error code doesn't throw; if the path can't be examined it returns
    // false, and the file is reported as not found.
    if (!std::filesystem::exists(path, error))
        return std::unexpected(LFM3AudioError::modelNotFound(path.filename().string()));
    // A read failure is passed on unchanged, while text that isn't JSON becomes a decoding failure
    // below.
    const std::string bytes = TRY(lfm3::readFile(path));
    auto json = platform::parse_json(bytes);
    if (!json) return std::unexpected(decodingError("it isn't in the correct format: " + json.error().message));
    LFM3AudioPackConfig config = TRY(decode(*json));
    // These checks separate a well-formed config from one this backbone can use, and they give
    // `invalidModel` instead of a decoding failure. The stages are tested because `decode` accepts
    // an empty list.
    if (config.hiddenSize != 2048 || !config.rope.contains("full") || !config.rope.contains("sliding") ||
        config.stages.empty())
        return std::unexpected(LFM3AudioError::invalidModel("unexpected backbone pack config"));
    return config;
}

// Lists each distinct chain of calls through the stages once, in the order of the last stage's
// functions.
std::vector<LFM3AudioPackConfig::BackboneFunction> LFM3AudioPackConfig::backboneFunctions() const {
    std::vector<BackboneFunction> table;
    // A config that came straight from `decode` may have no stages, and `back()` on an empty
    // vector is undefined.
    if (stages.empty()) return table;
    std::set<std::string> seen;
    for (const Function& function : stages.back().functions) {
        if (function.role != "decode" && function.role != "prefill") continue;
        // Without an explicit list the function has the same name in each stage: with two stages,
        // "f" becomes "f", "f" and the key "f|f".
        std::vector<std::string> calls =
            function.calls.value_or(std::vector<std::string>(stages.size(), function.name));
        std::string key;
        for (std::size_t i = 0; i < calls.size(); ++i) key += (i == 0 ? "" : "|") + calls[i];
        // The first function with a given chain wins. A later one is dropped even if its `q` or
        // `span` differs, so the order in the config decides.
        if (!seen.insert(key).second) continue;
        // A function without a span of its own gets the full cache length. `calls` is moved only
        // now, after the key was built from it.
        table.push_back({function.q, function.span.value_or(cacheLen), std::move(calls)});
    }
    return table;
}

}  // namespace tessary::brenvale
