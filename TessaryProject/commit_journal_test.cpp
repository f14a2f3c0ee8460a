/*
 * Checks that a journal written in pieces joins into one record that decodes to the same values,
 * and that a failed write ends the writing. journal_of builds a record with chosen sizes for the
 * two Base64 fields, and pieces_of collects what write_journal hands over. The sizes are chosen
 * around kJournalPiece, where cutting and padding could go wrong.
 */
#include "TessaryProject/commit_journal.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base64.hpp"

namespace tessary::project {
namespace {

Journal journal_of(std::size_t projectBytes, std::size_t requestBytes) {
    Journal journal;
    journal.projectId = "P-1";
    journal.expectedRevision = 41;
    journal.beforeHash = std::string(64, 'a');
    journal.afterHash = std::string(64, 'b');
    journal.afterProject.resize(projectBytes);
    // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0 and byte 256 is 1, so
    // a block lost or swapped at a cut shows in the comparison.
    for (std::size_t i = 0; i < projectBytes; ++i) journal.afterProject[i] = static_cast<char>(i * 7 + i / 251);
    journal.request = std::string(requestBytes, 'r');
    journal.receipt = OperationReceipt{"P-1", "op", std::string(64, 'c'), 42};
    return journal;
}

std::vector<std::string> pieces_of(const Journal& journal) {
    std::vector<std::string> pieces;
    auto written = write_journal(journal, [&](std::string_view piece) -> Result<void> {
        // Copied, because the view points into a buffer that is reused for the next piece.
        pieces.emplace_back(piece);
        return {};
    });
    EXPECT_TRUE(written);
    return pieces;
}

// The pieces are cut at fixed sizes wherever the Base64 of the project falls: at the start of a piece, across a
// boundary, ending exactly on one, padded or not, and the request's after it.
TEST(JournalPieces, JoinIntoTheRecordAtEverySizeAroundAPieceBoundary) {
    const std::size_t group = kJournalPiece / 4 * 3;  // the project bytes whose Base64 fills one piece
    // The head before the project's Base64 is 228 characters long. At group - 200 bytes the Base64
    // takes 261880 characters and leaves 36 of the first piece for what follows; at group it runs
    // 228 characters into the second. group - 1 ends in one padding character, group + 1 in two.
    const std::size_t sizes[] = {0, 1, 2, 3, group - 200, group - 1, group, group + 1, 3 * group + 2};
    for (const std::size_t size : sizes) {
        for (const std::size_t request : {std::size_t{0}, std::size_t{5}, group}) {
            SCOPED_TRACE(std::to_string(size) + " project bytes, " + std::to_string(request) + " request bytes");
            const Journal journal = journal_of(size, request);
            const std::vector<std::string> pieces = pieces_of(journal);
            ASSERT_FALSE(pieces.empty());
            std::string text;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i + 1 < pieces.size()) {
                    EXPECT_EQ(pieces[i].size(), kJournalPiece) << "piece " << i;
                }
                EXPECT_LE(pieces[i].size(), kJournalPiece);
                text += pieces[i];
            }
            // Compared with the encoding made in one call, so padding in the middle of the field
            // would fail here.
            EXPECT_NE(text.find("\"afterProject\":\"" + platform::base64_encode(journal.afterProject) + "\""),
                      std::string::npos);
            // The digest's digits, written in their place once known.
            EXPECT_EQ(text.substr(journal_after_hash_place(journal), journal.afterHash.size()), journal.afterHash);
            auto decoded = decode_journal(text);
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(decoded->afterProject, journal.afterProject);
            EXPECT_EQ(decoded->request, journal.request);
            EXPECT_EQ(decoded->receipt, journal.receipt);
            EXPECT_EQ(decoded->expectedRevision, journal.expectedRevision);
        }
    }
}

TEST(JournalPieces, AFailedWriteStopsTheRecord) {
    // The Base64 of this project fills more than five pieces, so plenty is left to write after the
    // second call fails.
    const Journal journal = journal_of(4 * kJournalPiece, 0);
    int calls = 0;
    auto written = write_journal(journal, [&](std::string_view) -> Result<void> {
        if (++calls == 2) return std::unexpected(StoreError{"write_failed", "Full."});
        return {};
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "write_failed");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tessary::project
