/*
 * Checks the catalogue by feeding it small JSON documents built from strings. One helper makes a
 * model object and another wraps such objects in a catalogue, so a case spells out little more
 * than what it breaks. Accepted input is followed through lookup, manifest and a round trip.
 * Refused input is split by kind: rule failures are compared with an exact error, reader failures
 * are recognised by their JSON error.
 */
#include "QuorvelModels/model_catalog.hpp"

#include "QuorvelModels/testing/test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::model_store {
namespace {

using testing::kRevision;

// A valid model object; `overrides` repeats keys, and the JSON reader keeps the last value of a key.
std::string model_json(const std::string& id, const std::string& overrides = "") {
    // Overrides start with their own comma and land after the fixed fields: ,"runtime":"onnx"
    // gives the object a second runtime key, and that one counts.
    std::string fields =
        R"("id":")" + id + R"(","runtime":"llama.cpp-gguf","repo":"acme/tiny-model","revision":")" + kRevision +
        R"(","files":[{"path":"w.gguf","bytes":5,"sha256":")" + std::string(64, 'a') +
        R"(","url":"https://hub.example/w.gguf"}],"license":"Apache-2.0","minimumMemoryBytes":1024,"notes":"n")";
    return "{" + fields + overrides + "}";
}

std::string catalog_json(const std::vector<std::string>& models, int version = 1) {
    std::string list;
    // The comma goes before each model except the first, so an empty vector gives [] and two
    // models give [m1,m2].
    for (const std::string& model : models) list += (list.empty() ? "" : ",") + model;
    return R"({"version":)" + std::to_string(version) + R"(,"models":[)" + list + "]}";
}

TEST(ModelCatalog, DecodesValidatesAndFinds) {
    auto empty = ModelCatalog::decode(catalog_json({}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->entry("a"), nullptr);

    // The ids cover inner dashes, a single letter, and a digit start with a dot inside.
    auto catalog =
        ModelCatalog::decode(catalog_json({model_json("gemma-4-e4b"), model_json("a"), model_json("1.2-x")}));
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message();
    const ModelCatalog::Entry* found = catalog->entry("a");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->minimumMemoryBytes, 1024u);
    auto manifest = found->manifest();
    ASSERT_TRUE(manifest.has_value());
    // The slash in acme/tiny-model becomes two dashes in the entry name, with the revision after
    // the @.
    EXPECT_EQ(manifest->entryName(), "acme--tiny-model@" + kRevision);
    // Both sides are Results, so this fails on a decode error as well as on a changed field.
    EXPECT_EQ(ModelCatalog::decode(catalog->encode()), catalog);
}

TEST(ModelCatalog, RuleRefusals) {
    const auto bad = [](std::string what) { return Error(ModelStoreError::invalidManifest(std::move(what))); };
    struct Case {
        const char* name;
        std::string json;
        Error want;
    };
    const Case cases[] = {
        {"version 0", catalog_json({}, 0), bad("unsupported catalog version 0")},
        {"version 2", catalog_json({}, 2), bad("unsupported catalog version 2")},
        {"uppercase id", catalog_json({model_json("Gemma")}), bad("invalid or duplicate catalog id Gemma")},
        {"underscore id", catalog_json({model_json("a_b")}), bad("invalid or duplicate catalog id a_b")},
        {"leading dot", catalog_json({model_json(".a")}), bad("invalid or duplicate catalog id .a")},
        {"leading dash", catalog_json({model_json("-a")}), bad("invalid or duplicate catalog id -a")},
        {"empty id", catalog_json({model_json("")}), bad("invalid or duplicate catalog id ")},
        {"duplicate id", catalog_json({model_json("a"), model_json("b"), model_json("a")}),
         bad("invalid or duplicate catalog id a")},
        {"uppercase revision", catalog_json({model_json("a", R"(,"revision":")" + std::string(40, 'A') + "\"")}),
         bad("revision must be a full lowercase commit")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = ModelCatalog::decode(c.json);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.want);
    }
    // The empty licence and zero memory size do not get in the way here: create looks at the
    // version, id, repo, revision and files.
    auto absolute = ModelCatalog::create(1, {{"a",
                                              ModelCatalog::Runtime::liteRTLM,
                                              "acme/x",
                                              kRevision,
                                              {ModelFile{"/w", 1, std::string(64, 'a'), "https://h/w"}},
                                              "",
                                              0,
                                              ""}});
    ASSERT_FALSE(absolute.has_value());
    EXPECT_EQ(absolute.error(), Error(ModelStoreError::unsafePath("/w")));
}

TEST(ModelCatalog, ReaderRefusals) {
    const std::string without_notes = model_json("a");
    // The second case cuts the object at notes, its last key, and closes it again, leaving
    // well-formed JSON that lacks one key. The others give an unknown runtime, a negative size and
    // an unfinished document.
    const std::string cases[] = {
        catalog_json({model_json("a", R"(,"runtime":"onnx")")}),
        catalog_json({without_notes.substr(0, without_notes.find(R"(,"notes")")) + "}"}),
        catalog_json({model_json("a", R"(,"minimumMemoryBytes":-1)")}),
        "{",
    };
    for (const std::string& json : cases) {
        SCOPED_TRACE(json);
        auto decoded = ModelCatalog::decode(json);
        ASSERT_FALSE(decoded.has_value());
        // A non-null json() tells a reader failure from a broken catalogue rule.
        EXPECT_NE(decoded.error().json(), nullptr) << decoded.error().message();
    }
}

}  // namespace
}  // namespace tessary::model_store
