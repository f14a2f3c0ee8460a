// The C interface, exercised through its C functions only, as a loader would.
#include "editcore/ffi/tessary_ffi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes over a returned text: copies it and gives the buffer back to the library.
std::optional<std::string> take_optional(char* text) {
    // A null answer is a result of its own here, such as no recorded error, so it becomes nullopt;
    // building a std::string from it would be undefined.
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    tessary_buffer_free(text);
    return copy;
}

// Nothing is escaped and the key order is fixed, since the tests compare whole envelopes byte for
// byte; use it only for messages free of quotes and backslashes.
std::string error_text(std::string_view code, std::string_view message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
           R"("},"ok":false})";
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // An EXPECT is used because ASSERT macros need a function returning void; a missing file
    // therefore yields an empty string and the caller goes on.
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

// The last error left by creating a session from this text, or nullopt when creation succeeded.
std::optional<std::string> session_new_error(const char* text) {
    TessarySession* session = tessary_session_new(text);
    if (session != nullptr) {
        tessary_session_free(session);
        EXPECT_EQ(take_optional(tessary_last_error()), std::nullopt);
        return std::nullopt;
    }
    auto error = take_optional(tessary_last_error());
    EXPECT_TRUE(error.has_value());
    return error;
}

// 32 * 1024 * 1024 bytes; the limit itself is accepted and the first refused length is 33,554,433.
constexpr std::size_t kLimit = 33'554'432;

}  // namespace

TEST(TessaryFfi, AbiVersionIsOne) { EXPECT_EQ(tessary_abi_version(), 1); }

TEST(TessaryFfi, NullArgumentsAnswerTheirEnvelopes) {
    const std::string null_argument = error_text("null_argument", "Session and request must be non-null");
    // A null document is not an error: it gives a session, which the checks below need so that
    // only the request is null.
    TessarySession* session = tessary_session_new(nullptr);
    ASSERT_NE(session, nullptr);

    EXPECT_EQ(take_optional(tessary_snapshot(nullptr)), error_text("null_handle", "Session handle is null"));
    EXPECT_EQ(take_optional(tessary_apply(nullptr, "{}")), null_argument);
    EXPECT_EQ(take_optional(tessary_apply(session, nullptr)), null_argument);
    EXPECT_EQ(take_optional(tessary_agent(nullptr, "{}")), null_argument);
    EXPECT_EQ(take_optional(tessary_agent(session, nullptr)), null_argument);
    EXPECT_EQ(tessary_session_clone(nullptr), nullptr);
    tessary_session_free(nullptr);
    tessary_buffer_free(nullptr);

    tessary_session_free(session);
}

TEST(TessaryFfi, UntitledSessionLeavesNoError) { EXPECT_EQ(session_new_error(nullptr), std::nullopt); }

TEST(TessaryFfi, SessionFromDocumentAndItsErrors) {
    const std::string valid = read_file("testdata/one-clip-project.json");
    std::string oversized = "{}";
    // Trailing spaces are legal JSON whitespace, so padding changes only the length: the text of
    // kLimit bytes reaches the reader and fails on its missing field, while one more byte is
    // refused by size.
    oversized.resize(kLimit + 1, ' ');
    std::string at_limit = "{}";
    at_limit.resize(kLimit, ' ');

    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;
    };
    // Reader errors are pinned with their position. The last row edits a copy of the fixture,
    // replacing the 18 characters of the version member; the fixture must keep that exact spacing,
    // because find would otherwise return npos and replace would throw.
    const Case cases[] = {
        {"valid document", valid, std::nullopt},
        {"not UTF-8", "{\"title\":\"\xC0\xAF\"}", error_text("invalid_utf8", "Project JSON is not UTF-8")},
        {"empty text", "", error_text("invalid_json", "EOF while parsing a value at line 1 column 0")},
        {"empty object", "{}", error_text("invalid_json", "missing field `schemaVersion` at line 1 column 2")},
        {"exactly 32 MiB is read", at_limit,
         error_text("invalid_json", "missing field `schemaVersion` at line 1 column 2")},
        {"one byte over 32 MiB", oversized, error_text("invalid_project", "Project JSON exceeds 32 MiB")},
        {"validation error passes through",
         std::string(valid).replace(valid.find("\"schemaVersion\": 6"), 18, "\"schemaVersion\": 7"),
         error_text("unsupported_schema", "Only project schemaVersion 1, 2, 3, 4, 5 and 6 are supported")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session_new_error(c.text.c_str()), c.error);
    }
}

TEST(TessaryFfi, LastErrorIsPerThreadAndEmptiedByTheNextCreation) {
    ASSERT_EQ(tessary_session_new("\xFF"), nullptr);
    char* first = tessary_last_error();
    char* second = tessary_last_error();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both buffers are still held here; had the first been freed before the second call, the
    // allocator could have handed out the same address again.
    EXPECT_NE(first, second) << "each call returns its own buffer";
    EXPECT_STREQ(first, second);
    tessary_buffer_free(first);
    tessary_buffer_free(second);

    std::optional<std::string> other_thread = "unset";
    std::thread([&] { other_thread = take_optional(tessary_last_error()); }).join();
    EXPECT_EQ(other_thread, std::nullopt);

    // The error from the 0xFF text is still recorded at this point, since reading it does not
    // clear it; this successful creation must.
    TessarySession* session = tessary_session_new(nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(take_optional(tessary_last_error()), std::nullopt);
    tessary_session_free(session);
}

TEST(TessaryFfi, ErrorMessagesAreEscapedInTheEnvelope) {
    // The reader names the unknown key verbatim, so the key's quote, backslash and non-ASCII text reach
    // the message and must be escaped (or kept as raw UTF-8) by the envelope writer.
    ASSERT_EQ(tessary_session_new(R"({"a\"b\\c’":1})"), nullptr);
    const auto error = take_optional(tessary_last_error());
    ASSERT_TRUE(error.has_value());
    // The key decodes to a"b\c’, and the envelope must escape its quote and backslash again. Only
    // the start of the message is matched, leaving the list of expected fields open.
    EXPECT_NE(error->find(R"("message":"unknown field `a\"b\\c’`, expected one of)"), std::string::npos) << *error;
}

TEST(TessaryFfi, RequestChecksRunInOrder) {
    TessarySession* session = tessary_session_new(nullptr);
    ASSERT_NE(session, nullptr);
    std::string at_limit(kLimit, ' ');
    std::string over_limit(kLimit + 1, ' ');
    // 40 * 1024 * 1024 bytes breaks both rules, with the bad byte last: answering invalid_utf8
    // shows that the whole text is checked for encoding before its size is tested.
    std::string large_not_utf8(40u << 20, ' ');
    large_not_utf8.back() = '\xFF';

    struct Case {
        const char* name;
        const std::string* text;
        std::optional<std::string> error;  // nullopt: passes the boundary checks
    };
    const Case cases[] = {
        {"exactly 32 MiB passes the size test", &at_limit, std::nullopt},
        {"one byte over", &over_limit, error_text("invalid_request", "Request exceeds 32 MiB")},
        {"oversized and not UTF-8", &large_not_utf8, error_text("invalid_utf8", "Request JSON is not UTF-8")},
    };
    // Both entry points share the table. The lambda has no captures, so it converts to the
    // function pointer type and the list has a single element type.
    for (const auto call : {tessary_apply, static_cast<tessary_apply_fn>(
                                               [](TessarySession* s, const char* t) { return tessary_agent(s, t); })}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto answer = take_optional(call(session, c.text->c_str()));
            ASSERT_TRUE(answer.has_value());
            if (c.error) {
                EXPECT_EQ(answer, c.error);
            } else {
                // Blank text is no request, so an error may still come back; passing the boundary
                // means only that neither of these two codes appears.
                EXPECT_EQ(answer->find("invalid_request"), std::string::npos) << *answer;
                EXPECT_EQ(answer->find("invalid_utf8"), std::string::npos) << *answer;
            }
        }
    }
    tessary_session_free(session);
}

TEST(TessaryFfi, CloneIsASeparateHandle) {
    TessarySession* session = tessary_session_new(nullptr);
    ASSERT_NE(session, nullptr);
    TessarySession* copy = tessary_session_clone(session);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, session);
    // The source is freed before the copy is used: a copy that borrowed from it would then read
    // freed memory in the snapshot.
    tessary_session_free(session);
    // The copy outlives its source (the sanitizer build catches any sharing).
    const auto answer = take_optional(tessary_snapshot(copy));
    EXPECT_TRUE(answer.has_value());
    tessary_session_free(copy);
}

TEST(TessaryFfi, AgentRequestIsReadAsOneJsonValue) {
    TessarySession* session = tessary_session_new(nullptr);
    ASSERT_NE(session, nullptr);
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    // The column in the expected message is the 128th opening bracket, the first one past the
    // limit of 127 levels.
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> message;  // nullopt: read without a reading error
    };
    // Columns count from 1: in the trailing characters row the object ends at column 18, the space
    // is 19 and the stray x is 20. Whitespace after the value is allowed, as the last row shows.
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"open object", "{", "EOF while parsing an object at line 1 column 1"},
        {"byte-order mark is not skipped", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"trailing characters", "{\"method\":\"facts\"} x", "trailing characters at line 1 column 20"},
        {"127 levels", deepest, std::nullopt},
        {"128 levels", too_deep, "recursion limit exceeded at line 1 column 128"},
        {"repeated keys are no reading error", R"({"method":"a","method":"b"} )", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = take_optional(tessary_agent(session, c.text.c_str()));
        ASSERT_TRUE(answer.has_value());
        if (c.message) {
            EXPECT_EQ(answer, error_text("invalid_json", *c.message));
        } else {
            EXPECT_EQ(answer->find("invalid_json"), std::string::npos) << *answer;
        }
    }
    tessary_session_free(session);
}

TEST(TessaryFfi, ReadsOfOneHandleFromSeveralThreadsAgree) {
    // A snapshot, an agent request and a clone only read their handle, so callers may make them at once; each
    // thread's answers must be those a lone caller gets. A clone shares the texts and lists of its project with
    // the original, and is edited and freed on its thread while the others read the original.
    TessarySession* session = tessary_session_new(read_file("testdata/one-clip-project.json").c_str());
    ASSERT_NE(session, nullptr);
    const char* agent_request = R"({"method":"facts"})";
    const char* rename = R"({"projectId":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07","expectedRevision":3,)"
                         R"("operationId":"rename","commands":[{"type":"rename","title":"Renamed"}]})";
    const std::optional<std::string> snapshot = take_optional(tessary_snapshot(session));
    const std::optional<std::string> agent = take_optional(tessary_agent(session, agent_request));
    // The expected rename answer comes from a clone, so the shared session stays unedited and each
    // later clone applies the same request to the same state.
    TessarySession* lone = tessary_session_clone(session);
    const std::optional<std::string> renamed = take_optional(tessary_apply(lone, rename));
    tessary_session_free(lone);
    ASSERT_TRUE(snapshot && agent && renamed);
    // Without this check, eight threads agreeing on an error answer would pass.
    ASSERT_NE(renamed->find("Renamed"), std::string::npos) << *renamed;
    std::atomic<int> disagreements = 0;
    {
        // The jthread destructors join at the closing brace of this block, before the count is
        // read and the session is freed; the lambdas' references to locals rely on it.
        std::vector<std::jthread> readers;
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&] {
                for (int round = 0; round < 40; ++round) {
                    if (take_optional(tessary_snapshot(session)) != snapshot) ++disagreements;
                    if (take_optional(tessary_agent(session, agent_request)) != agent) ++disagreements;
                    TessarySession* copy = tessary_session_clone(session);
                    if (copy == nullptr || take_optional(tessary_snapshot(copy)) != snapshot) ++disagreements;
                    // Applied after the snapshot comparison, because the rename changes the copy.
                    // A null copy counts as two disagreements and is then passed to the free
                    // function, which accepts it.
                    if (copy == nullptr || take_optional(tessary_apply(copy, rename)) != renamed) ++disagreements;
                    tessary_session_free(copy);
                }
            });
    }
    EXPECT_EQ(disagreements, 0);
    tessary_session_free(session);
}
