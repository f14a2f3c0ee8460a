#include "editcore/core/request/request_fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::edit {
namespace {

Request read(std::string_view text) {
    auto request = read_request(text);
    EXPECT_TRUE(request) << (request ? "" : request.error().message);
    return request ? std::move(*request) : Request{};
}

TEST(RequestFingerprint, CanonicalTextAndDigest) {
    struct Case {
        const char* name;
        std::string text;
        std::string canonical;
        std::string fingerprint;  // SHA-256 of the canonical text
    };
    const Case cases[] = {
        {"one remove",
         R"({"projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[{"type":"remove","id":"c1"}]})",
         R"({"projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[{"type":"remove","id":"c1"}]})",
         "9d4802e030d1ae228d7623c981e3737f8955ff5bedbfc9b359200a9125a55cc2"},
        {"action name given first",
         R"({"actionName":"Tidy","projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[["remove","c1"]]})",
         R"({"projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[{"type":"remove","id":"c1"}],"actionName":"Tidy"})",
         "e6d223ac8cff8a03987294e9a326bde4632fb0c72d85c19a7fb3a4dafda90601"},
        {"group, escapes and several commands",
         "[\"p\\u00e9\",0,\"op\\n\",[{\"unitIds\":[\"u\\u001f\"],\"type\":\"cut_units\"},[\"set_volume\",\"c1\",1],"
         "{\"type\":\"set_typewriter\",\"id\":\"t\"}],\"g\"]",
         "{\"projectId\":\"pé\",\"expectedRevision\":0,\"operationId\":\"op\\n\",\"commands\":[{\"type\":\"cut_units\","
         "\"unitIds\":[\"u\\u001f\"]},{\"type\":\"set_volume\",\"id\":\"c1\",\"volume\":1.0},{\"type\":\"set_"
         "typewriter\","
         "\"id\":\"t\",\"charactersPerSecond\":null}],\"undoGroup\":\"g\"}",
         "4661d89bfa98ed0563577bddb5138f9e9943d9b0bc759d202c5716db7c4db876"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Request request = read(c.text);
        EXPECT_EQ(request_fingerprint_json(request), c.canonical);
        EXPECT_EQ(request_fingerprint(request), c.fingerprint);
    }
}

TEST(RequestFingerprint, TellsRequestsApart) {
    const Request base = read(R"(["p1",3,"op",[["remove","c1"]]])");
    const std::string fingerprint = request_fingerprint(base).value();
    const char* differing[] = {
        R"(["p1",4,"op",[["remove","c1"]]])",
        R"(["p1",3,"op",[["remove","c1"]],"g"])",
        R"({"projectId":"p1","expectedRevision":3,"operationId":"op","commands":[["remove","c1"]],"actionName":"Delete"})",
        R"(["p1",3,"op",[["remove","c2"]]])",
        R"(["p1",3,"op",[["remove","c1"],["remove","c1"]]])",
    };
    for (const char* text : differing) {
        SCOPED_TRACE(text);
        EXPECT_NE(request_fingerprint(read(text)), fingerprint);
    }
    const char* same[] = {
        R"({"commands":[{"id":"c1","type":"remove"}],"operationId":"op","expectedRevision":3,"projectId":"p1"})",
        "[ \"p\\u0031\" , 3 , \"op\" , [ { \"type\" : \"remove\" , \"id\" : \"c1\" } ] ]",
    };
    for (const char* text : same) {
        SCOPED_TRACE(text);
        EXPECT_EQ(request_fingerprint(read(text)), fingerprint);
    }
}

TEST(RequestFingerprint, RefusesATextOverTheLimit) {
    Request request = read(R"(["p",0,"op",[]])");
    const std::size_t frame = request_fingerprint_json(request).size();
    // "p" grows to fill the text exactly up to the limit.
    request.project_id = std::string(kMaxCanonicalRequestBytes - frame + 1, 'p');
    EXPECT_TRUE(request_fingerprint(request));
    request.project_id.push_back('p');
    EXPECT_EQ(request_fingerprint(request),
              std::unexpected(CoreError::create("invalid_request", "Request exceeds 32 MiB")));
}

}  // namespace
}  // namespace tessary::edit
