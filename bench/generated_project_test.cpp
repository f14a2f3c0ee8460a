/*
 * Checks generated projects in two ways: by counting fragments of the text and comparing runs, and
 * by opening an edit core session on the text, which must not come back null.
 */
#include "bench/generated_project.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "editcore/ffi/tessary_ffi.h"

namespace {

// Counts matches that do not overlap; `part` must not be empty, or the search would never move on.
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

}  // namespace

TEST(GeneratedProject, HasTheAskedShapeAndIsDeterministic) {
    // 1003 does not divide by 7, so the word count also covers the two left over.
    const tessary::bench::ProjectShape shape{.words = 1003, .clips = 7, .words_per_pause = 10, .seed = 3};
    const std::string text = tessary::bench::generate_project_json(shape);
    EXPECT_EQ(count(text, R"("kind":"word")"), 1003u);
    EXPECT_EQ(count(text, R"("occurrenceId")"), 7u);
    EXPECT_EQ(text, tessary::bench::generate_project_json(shape));
    EXPECT_NE(text,
              tessary::bench::generate_project_json({.words = 1003, .clips = 7, .words_per_pause = 10, .seed = 4}));
}

TEST(GeneratedProject, IsAcceptedByTheEditCore) {
    struct Case {
        const char* name;
        tessary::bench::ProjectShape shape;
    };
    // Two words over five clips leave three clips with empty atom lists.
    const Case cases[] = {
        {"benchmark shape", {}},
        {"no pauses", {.words = 50, .clips = 3, .words_per_pause = 0}},
        {"clips without words", {.words = 2, .clips = 5}},
        {"empty project", {.words = 0, .clips = 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = tessary::bench::generate_project_json(c.shape);
        TessarySession* session = tessary_session_new(text.c_str());
        if (session == nullptr) {
            char* error = tessary_last_error();
            // Not fatal, so the remaining cases still run; the message is streamed before its
            // buffer is freed.
            ADD_FAILURE() << (error ? error : "no last error");
            tessary_buffer_free(error);
        }
        tessary_session_free(session);
    }
}
