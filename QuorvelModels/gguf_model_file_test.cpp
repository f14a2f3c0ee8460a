/*
 * Builds one temporary folder with acceptable files, near misses and items that are not files,
 * then runs the check over a table of paths. Each row gives the expected refusal kind, or none for
 * acceptance. The sentences are tested for the name and advice they contain, and one is compared
 * in full.
 */
#include "QuorvelModels/gguf_model_file.hpp"

#include "QuorvelModels/testing/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;

class GgufFile : public testing::TempFolder {};

// What a user may pick as a chat model: only a readable regular file that begins with "GGUF" is taken, and
// each refusal names the file and what to do.
TEST_F(GgufFile, OnlyAFileThatBeginsWithTheMagicIsTaken) {
    using Kind = GgufRefusal::Kind;
    // The length 8 keeps the zero bytes; without it the string would end after \x03, at five
    // bytes.
    testing::write_file(m_temp / "model.gguf", std::string("GGUF\x03\0\0\0", 8) + "tensors");
    testing::write_file(m_temp / "magic-only.gguf", "GGUF");
    testing::write_file(m_temp / "short.gguf", "GGU");
    testing::write_file(m_temp / "empty.gguf", "");
    testing::write_file(m_temp / "lower.gguf", "gguf0000");
    testing::write_file(m_temp / "picture.png", "\x89PNG\r\n\x1a\n");
    fs::create_directories(m_temp / "folder.gguf");
    fs::create_symlink(m_temp / "model.gguf", m_temp / "linked.gguf");
    fs::create_symlink(m_temp / "gone.gguf", m_temp / "dangling.gguf");
    // The pipe has no writer, so a blocking open for reading would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo((m_temp / "pipe.gguf").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        std::optional<Kind> refused;
    };
    // The rows cover both sides of each boundary: four bytes pass and three do not, and a link is
    // judged by its target. The last row puts a file in a folder's place, which makes `stat` fail
    // with ENOTDIR rather than ENOENT.
    const Case cases[] = {
        {"model", m_temp / "model.gguf", std::nullopt},
        {"the magic alone", m_temp / "magic-only.gguf", std::nullopt},
        {"a link to a model", m_temp / "linked.gguf", std::nullopt},
        {"shorter than the magic", m_temp / "short.gguf", Kind::notGguf},
        {"empty", m_temp / "empty.gguf", Kind::notGguf},
        {"lower-case magic", m_temp / "lower.gguf", Kind::notGguf},
        {"another format", m_temp / "picture.png", Kind::notGguf},
        {"a folder", m_temp / "folder.gguf", Kind::notAFile},
        {"a pipe, which would block a reader", m_temp / "pipe.gguf", Kind::notAFile},
        {"no such file", m_temp / "nothing.gguf", Kind::missing},
        {"a dangling link", m_temp / "dangling.gguf", Kind::missing},
        {"below a file", m_temp / "model.gguf" / "x", Kind::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GgufRefusal> refusal = gguf_model_file_refusal(c.path);
        EXPECT_EQ(refusal.has_value(), c.refused.has_value());
        // A mismatch was already recorded above; skipping here keeps the dereferences below valid
        // and lets the remaining rows run.
        if (!refusal || !c.refused) continue;
        EXPECT_EQ(refusal->kind, *c.refused);
        // A `notGguf` sentence shows just the file name, while the other kinds show the whole
        // path, so the text searched for depends on the expected kind.
        EXPECT_NE(refusal->sentence.find(c.refused == Kind::notGguf ? c.path.filename().string() : c.path.string()),
                  std::string::npos)
            << refusal->sentence;
        EXPECT_NE(refusal->sentence.find(": choose "), std::string::npos) << refusal->sentence;
    }
    // Compared word for word, including the curly quotes, which the looser searches in the loop
    // would not notice changing.
    EXPECT_EQ(gguf_model_file_refusal(m_temp / "picture.png")->sentence,
              "picture.png isn\u2019t a GGUF model (it doesn\u2019t begin with \u201cGGUF\u201d), so llama-server "
              "can\u2019t run it: choose a chat model file in GGUF form (.gguf).");
}

}  // namespace
}  // namespace tessary::model_store
