/*
 * These tests run picture records through make, write and read in a temporary cache folder and
 * compare the outcome with texts and numbers worked out by hand. Most of them change one thing in
 * a sound record, or in the shot list it is read with, and expect the read to give nothing. The
 * fixture always reads with the key "key" and the model "model-1", so a record that names another
 * source or model has to be refused. Expected embedding texts are built by half_bytes from raw bit
 * patterns, which keeps them independent of embeddingText.
 */
#include "TessaryProject/library/library_pictures.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "platform/base64.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;

// Whole milliseconds on a timescale of 1000. The result of create is dereferenced unchecked, so
// pass only values it accepts.
model::MediaTime ms(std::int64_t value) { return *model::MediaTime::create(value, 1000); }

// Each pair is the start and end of one shot in milliseconds; the other member of the signal stays
// empty.
std::vector<ShotSignal> shots(std::initializer_list<std::pair<std::int64_t, std::int64_t>> ranges) {
    std::vector<ShotSignal> list;
    for (const auto& [start, end] : ranges) list.push_back(ShotSignal{{ms(start), ms(end)}, {}});
    return list;
}

// Each value goes out least significant byte first, so 0x3c02 becomes the bytes 02 3c before the
// Base64 step.
std::string half_bytes(std::initializer_list<std::uint16_t> halves) {
    std::string bytes;
    for (std::uint16_t half : halves) {
        bytes.push_back(static_cast<char>(half & 0xff));
        bytes.push_back(static_cast<char>(half >> 8));
    }
    return platform::base64_encode(bytes);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary root.
// Within a test folder() prepares the same key again on each call, so a write and the read after
// it meet in one place.
class LibraryPicturesTest : public ::testing::Test {
protected:
    LibraryCacheFolder folder() const { return LibraryCacheFolder::prepare(m_root.path(), "key").value(); }
    // A failed write is reported but does not stop the helper; the read still runs and its result
    // goes back to the caller.
    std::optional<std::vector<PictureSearchFrame>> readBack(const LibraryPictures& record,
                                                            const std::vector<ShotSignal>& list,
                                                            model::MediaTime duration = ms(10'000)) const {
        EXPECT_TRUE(record.write(folder()));
        return LibraryPictures::read(folder(), "key", "model-1", list, duration);
    }

    test_support::TemporaryFolder m_root{"tessary-pictures"};
    const std::vector<ShotSignal> m_shots = shots({{0, 4000}, {4000, 10'000}});
};

TEST_F(LibraryPicturesTest, StoresHalfPrecisionInTheCompactSortedFormAndReadsUnitVectorsBack) {
    // 1 + 3/2048 lies halfway between two half-precision values: it goes to the even one, 0x3c02.
    EXPECT_EQ(embeddingText(std::vector<float>{1.00146484375f}), half_bytes({0x3c02}));
    // 70000 is above 65504, the largest finite half, so it is stored as infinity (0x7c00).
    // Encoding does not refuse it; RefusesBadFrames shows that reading does.
    EXPECT_EQ(embeddingText(std::vector<float>{-2.0f, 70000.0f}), half_bytes({0xc000, 0x7c00}));
    EXPECT_EQ(embeddingFromText(half_bytes({0x3c00, 0xc000}), 2), (std::vector<float>{1.0f, -2.0f}));

    // The second frame covers both time rules: -0.2 s is raised to 0, and 4.0625 s is exactly
    // 4062.5 ms, a true half that goes away from zero to 4063.
    const auto record =
        LibraryPictures::make("key", "model-1", m_shots, {{0.0, 2.0, {3.0f, 4.0f}}, {-0.2, 4.0625, {0.0f, 2.0f}}});
    // The file holds the components as offered, 3 and 4 as 0x4200 and 0x4400; scaling to unit
    // length happens only on reading.
    EXPECT_EQ(record.encoded().value(),
              "{\"dimension\":2,\"frames\":[{\"embedding\":\"" + half_bytes({0x4200, 0x4400}) +
                  "\",\"end\":2000,\"start\":0},{\"embedding\":\"" + half_bytes({0x0000, 0x4000}) +
                  "\",\"end\":4063,\"start\":0}],\"model\":\"model-1\",\"shotsDigest\":\"" +
                  LibraryPictures::shotsDigestOf(m_shots) + "\",\"sourceIdentity\":\"key\",\"version\":2}");
    const auto frames = readBack(record, m_shots);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].range, (model::TimeRange{ms(0), ms(2000)}));
    // The length of {3, 4} is 5, which gives 3/5 and 4/5. Neither is exact in a float, hence the
    // tolerance.
    EXPECT_NEAR((*frames)[0].embedding[0], 0.6f, 1e-6);
    EXPECT_NEAR((*frames)[0].embedding[1], 0.8f, 1e-6);
    EXPECT_EQ((*frames)[1].embedding, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(record.searchFrames(ms(10'000)), frames);
}

TEST_F(LibraryPicturesTest, BuildingKeepsTheFirst600AndLeavesBadFramesOut) {
    std::vector<PictureFrame> offered;
    for (int i = 0; i < 601; ++i) offered.push_back({double(i), double(i) + 0.5, {1.0f, 0.0f}});
    offered[3].embedding = {1.0f};  // another length
    offered[4].end = std::numeric_limits<double>::infinity();
    auto record = LibraryPictures::make("key", "model-1", m_shots, offered);
    // 600 frames are considered and the two spoilt ones drop out, leaving 598. Were later frames
    // taken in their place, the count would be 599.
    EXPECT_EQ(record.frames.size(), 598u);  // the 601st is never looked at
    EXPECT_EQ(record.frames.back().start, 599'000);

    // With no frame there is no first embedding to take a length from, so the dimension stays 0;
    // with no shot the digest covers zero bytes.
    record = LibraryPictures::make("key", "model-1", {}, {});
    EXPECT_EQ(record.dimension, 0);
    EXPECT_TRUE(record.frames.empty());
    EXPECT_EQ(record.shotsDigest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(LibraryPicturesTest, RefusesRecordsNotMadeForTheSourceModelAndShots) {
    const LibraryPictures good = LibraryPictures::make("key", "model-1", m_shots, {{0.0, 2.0, {1.0f, 0.0f}}});
    // `change` alters the record before it is written, while `shotsNow` is the list given to the
    // read. The digest in the record comes from m_shots, so a different `shotsNow` alone must make
    // it unreadable.
    struct Case {
        const char* name;
        std::function<void(LibraryPictures&)> change;
        std::vector<ShotSignal> shotsNow;
        bool readable;
    };
    // The limits are tested one step beyond: 4097 against 4096 and 601 against 600. The 601 frames
    // are copies of a good one, and equal starts are allowed, so only their number is wrong.
    const Case cases[] = {
        {"unchanged", [](LibraryPictures&) {}, m_shots, true},
        {"no frames, dimension 0", [](LibraryPictures& r) { r.frames.clear(), r.dimension = 0; }, m_shots, true},
        {"dimension 0 with a frame", [](LibraryPictures& r) { r.dimension = 0; }, m_shots, false},
        {"dimension 4097", [](LibraryPictures& r) { r.dimension = 4097; }, m_shots, false},
        {"601 frames", [](LibraryPictures& r) { r.frames.assign(601, r.frames.front()); }, m_shots, false},
        {"version 1", [](LibraryPictures& r) { r.version = 1; }, m_shots, false},
        {"version 3", [](LibraryPictures& r) { r.version = 3; }, m_shots, false},
        {"another model", [](LibraryPictures& r) { r.model = "model-2"; }, m_shots, false},
        {"another source", [](LibraryPictures& r) { r.sourceIdentity = "other"; }, m_shots, false},
        {"a boundary moved by 1 ms", [](LibraryPictures&) {}, shots({{0, 4001}, {4001, 10'000}}), false},
        {"a shot added", [](LibraryPictures&) {}, shots({{0, 4000}, {4000, 8000}, {8000, 10'000}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a fresh copy keeps the changes of one case out of the next; each write
        // replaces the file of the case before.
        LibraryPictures record = good;
        c.change(record);
        EXPECT_EQ(readBack(record, c.shotsNow).has_value(), c.readable);
    }
}

TEST_F(LibraryPicturesTest, RefusesBadFrames) {
    using Frame = LibraryPictures::Frame;
    // Two components, 1 and 0, make four bytes and so eight Base64 characters with padding.
    const std::string unit = half_bytes({0x3c00, 0x0000});
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        bool readable;
    };
    // Each refused case breaks one rule. "AAA*AAA=" has the same eight characters as a valid text,
    // so only the asterisk can be the reason, and the five and three byte texts are valid Base64
    // of the wrong size.
    const Case cases[] = {
        {"equal starts", {{0, 1000, unit}, {0, 2000, unit}}, true},
        {"a start going back", {{500, 1000, unit}, {400, 2000, unit}}, false},
        {"start equal to end", {{1000, 1000, unit}}, false},
        {"negative start", {{-1, 1000, unit}}, false},
        {"end 1 ms past the duration", {{9000, 10'001, unit}}, true},
        {"end 2 ms past the duration", {{9000, 10'002, unit}}, false},
        {"a line break in the embedding", {{0, 1000, unit.substr(0, 4) + "\n" + unit.substr(4)}}, false},
        {"an invalid character", {{0, 1000, "AAA*AAA="}}, false},
        {"one byte more", {{0, 1000, platform::base64_encode(std::string("\0\x3c\0\0\0", 5))}}, false},
        {"one byte fewer", {{0, 1000, platform::base64_encode(std::string("\0\x3c\0", 3))}}, false},
        {"all zero", {{0, 1000, half_bytes({0, 0})}}, false},
        {"an infinity", {{0, 1000, half_bytes({0x7c00, 0x3c00})}}, false},
        {"a NaN", {{0, 1000, half_bytes({0x7e00, 0x3c00})}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frames are set by hand because make would correct or drop some of them, for example
        // by raising a negative start to 0.
        LibraryPictures record = LibraryPictures::make("key", "model-1", m_shots, {});
        record.dimension = 2;
        record.frames = c.frames;
        const auto frames = readBack(record, m_shots);
        EXPECT_EQ(frames.has_value(), c.readable);
        // Accepting the extra millisecond is not enough: the end must also be brought back from
        // 10'001 to the duration.
        if (frames && std::string_view(c.name) == "end 1 ms past the duration") {
            EXPECT_EQ(frames->front().range.end, ms(10'000));
        }
    }
}

TEST_F(LibraryPicturesTest, ALinkOrFolderNamedLikeTheRecordReadsAsNothing) {
    const LibraryPictures record = LibraryPictures::make("key", "model-1", m_shots, {{0.0, 2.0, {1.0f, 0.0f}}});
    const fs::path path = folder().path() / "pictures.json";
    const fs::path real = m_root.path() / "real.json";
    test_support::write_file(real, record.encoded().value());
    // The target holds a record that would read well under the proper name, so the link itself is
    // the only reason for a refusal.
    fs::create_symlink(real, path);
    EXPECT_FALSE(LibraryPictures::read(folder(), "key", "model-1", m_shots, ms(10'000)));
    // This removes the link and not its target, which frees the name for the folder; the last
    // check confirms that the target is still there.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_FALSE(LibraryPictures::read(folder(), "key", "model-1", m_shots, ms(10'000)));
    EXPECT_TRUE(fs::exists(real));
}

}  // namespace
}  // namespace tessary::project
