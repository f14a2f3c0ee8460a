#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/codec/record_writer.hpp"

namespace tessary::codec {
namespace {

std::string full_project() {
    std::ifstream file("codec/testdata/full-project.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every read either fails with invalid_json or gives a project whose canonical text reads back to itself.
void expect_sound(const std::string& text) {
    auto project = read_project_document(text);
    if (!project) {
        EXPECT_EQ(project.error().code, "invalid_json") << project.error().message;
        EXPECT_NE(project.error().message.find(" at line "), std::string::npos) << project.error().message;
        return;
    }
    const std::string canonical = to_canonical_json(*project);
    auto again = read_project_document(canonical);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *project);
    EXPECT_TRUE(to_canonical_json(*again) == canonical);
}

TEST(DocumentRobustness, EveryTruncationFails) {
    const std::string text = full_project();
    ASSERT_GT(text.size(), 1000U);
    for (std::size_t length = 0; length + 1 < text.size(); ++length) {
        // A copy of exactly `length` bytes, so a read past its end is caught by the address sanitizer.
        const std::string prefix = text.substr(0, length);
        auto project = read_project_document(prefix);
        ASSERT_FALSE(project) << length;
        ASSERT_EQ(project.error().code, "invalid_json") << length;
    }
}

TEST(DocumentRobustness, ByteChangesNeverBreakTheReader) {
    const std::string text = full_project();
    for (std::size_t i = 0; i < text.size(); i += 5) {
        for (const char replacement : {'"', '}', '\\', '9', '\xC3', '\0'}) {
            std::string changed = text;
            changed[i] = replacement;
            SCOPED_TRACE(i);
            expect_sound(changed);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace tessary::codec
