/*
 * Checks the canonical text of a request and its SHA-256 against written-out strings, then checks
 * that hashing in pieces gives the digest of the text hashed at once. Requests come from JSON
 * through `read`, so the reader, the member table and the writer are exercised together. The piece
 * tests use small piece sizes or a sink that records what it is handed, and the last test grows a
 * request to the exact byte limit and then one byte past it.
 */
#include "editcore/core/request/request_fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "editcore/core/digest/sha256.hpp"
#include "editcore/core/request/request_members.hpp"

namespace tessary::edit {
namespace {

// A text that does not read fails the test without ending it; the empty Request lets the remaining
// cases run.
Request read(std::string_view text) {
    auto request = read_request(text);
    EXPECT_TRUE(request) << (request ? "" : request.error().message);
    return request ? std::move(*request) : Request{};
}

// A project with every kind of record.
std::string fixture_project() {
    // The path is relative, so the test must run in the directory that holds `codec`. A file that
    // cannot be opened gives empty text, which the check below reports.
    std::ifstream file("codec/testdata/full-project.json", std::ios::binary);
    std::stringstream project;
    project << file.rdbuf();
    EXPECT_FALSE(project.str().empty());
    return project.str();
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
        // A failed result compares unequal to a string, so a refusal fails here as well.
        EXPECT_EQ(request_fingerprint(request), c.fingerprint);
    }
}

TEST(RequestFingerprint, TellsRequestsApart) {
    const Request base = read(R"(["p1",3,"op",[["remove","c1"]]])");
    const std::string fingerprint = request_fingerprint(base).value();
    // Each text departs from the base in one thing: revision, undo group, action name, clip id or
    // number of commands. The action name needs the object form, because the fifth position
    // belongs to `undoGroup` and may not be null.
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

// Hashed in pieces, the text is the one written whole: every record of a project, lists cut at every element.
TEST(RequestFingerprint, PiecesMakeTheWholeText) {
    const std::string requests[] = {
        R"(["p1",12,"op",[{"type":"adopt_external","project":)" + fixture_project() + "}]]",
        R"(["p",0,"op",[["remove","c1"],["cut_words","c",["a","b","c"]],["undo"]],"g"])",
    };
    for (const std::string& text : requests) {
        const Request request = read(text);
        const std::string whole = digest::hex_digest(digest::sha256(request_fingerprint_json(request)));
        // The small sizes force many hand-overs, while the second request is far shorter than 64
        // KiB and so covers a text that fits in one piece.
        for (const std::size_t piece : {1, 2, 13, 64 * 1024}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(request_fingerprint(request, piece), whole);
        }
    }
}

// A long list of records is handed over element by element, never as the whole text.
TEST(RequestFingerprint, PiecesEndAtListElements) {
    struct Pieces final : codec::PieceSink {
        Pieces() : PieceSink(1) {}
        void take(std::string& out) override {
            whole += out;
            longest = std::max(longest, out.size());
            // The writer goes on appending to the same string, so without this the next piece
            // would repeat the text already taken.
            out.clear();
        }
        std::string whole;
        std::size_t longest = 0;
    };
    std::string project = fixture_project();
    std::string corrections;
    for (int i = 0; i < 1000; ++i) corrections += R"(["c","t",["a"],"x"],)";
    // The 15 skips `"corrections":[` itself, so the new elements land at the head of the list. The
    // last of them ends in a comma, which is valid only because the fixture's own list has an
    // element to follow it.
    project.insert(project.find(R"("corrections":[)") + 15, corrections);
    const Request request = read(R"(["p1",12,"op",[{"type":"adopt_external","project":)" + project + "}]]");
    Pieces pieces;
    std::string out;
    codec::write_members_pieces(out, request, pieces);
    // What is left in `out` after the last cut is handed over by the caller; without this call the
    // end of the text would be lost.
    pieces.take(out);
    EXPECT_EQ(pieces.whole, request_fingerprint_json(request));
    EXPECT_GT(pieces.whole.size(), 50'000U);
    EXPECT_LT(pieces.longest, 600U);
}

TEST(RequestFingerprint, RefusesATextOverTheLimit) {
    Request request = read(R"(["p",0,"op",[]])");
    // The frame is 71 bytes including the one-byte id, so the id that fills a limit of 33,554,432
    // has 33,554,432 - 71 + 1 = 33,554,362 bytes.
    const std::size_t frame = request_fingerprint_json(request).size();
    // "p" grows to fill the text exactly up to the limit.
    request.project_id = std::string(kMaxCanonicalRequestBytes - frame + 1, 'p');
    EXPECT_TRUE(request_fingerprint(request));
    // With tiny pieces the length is summed over many calls of the sink, and the limit must fall
    // on the same byte.
    EXPECT_TRUE(request_fingerprint(request, 1));
    request.project_id.push_back('p');
    EXPECT_EQ(request_fingerprint(request),
              std::unexpected(CoreError::create("invalid_request", "Request exceeds 32 MiB")));
    EXPECT_EQ(request_fingerprint(request, 1),
              std::unexpected(CoreError::create("invalid_request", "Request exceeds 32 MiB")));
}

}  // namespace
}  // namespace tessary::edit
