/*
 * Checks range clamping, the choice between in-place reading and conversion, and what remains on
 * disk after success or failure. Small WAV files are assembled byte by byte so that single header
 * properties can be varied. The fixture points TMPDIR at a private folder before each test, which
 * makes leftover temporary files visible, and restores it afterwards. Because a converted file has
 * no name, it is looked up through the process's own descriptor table.
 */
#include "Brenvale/audio/audio_sample_source.hpp"
#include "Brenvale/audio/audio_source_factory.hpp"
#include "Brenvale/audio/audio_wav.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace tessary::brenvale {
namespace {

// The destination is filled with -1, so each -1 in the expected result marks a slot the copy must
// not touch.
TEST(SampleSources, CopiesAreClamped) {
    const ArrayAudioSampleSource source(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t count;
        std::vector<float> want;
    };
    const Case cases[] = {{"tail", 7, 10, {7, 8, 9, -1, -1}},
                          {"negative offset starts at 0", -5, 4, {0, 1, 2, 3, -1}},
                          {"nothing asked", 3, 0, {-1, -1, -1, -1, -1}},
                          {"past the end", 10, 3, {-1, -1, -1, -1, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> destination(5, -1.0f);
        // The count is capped at the destination's 5 slots. "tail" thus asks for 5 samples from 7,
        // gets the 3 that exist, and leaves two slots alone.
        ASSERT_TRUE(source.copySamples(destination.data(), c.offset, std::min<std::int64_t>(c.count, 5)));
        EXPECT_EQ(destination, c.want);
    }
}

// A WAV from parts: the chunks given after "RIFF....WAVE".
std::string riff(const std::string& chunks) {
    std::string bytes = "RIFF";
    // The RIFF size covers "WAVE" and the chunks but not the first 8 bytes. The in-place reader
    // does not look at it, which lets a case append a chunk outside it.
    const std::uint32_t size = static_cast<std::uint32_t>(chunks.size() + 4);
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    return bytes + "WAVE" + chunks;
}
// `declared` puts a size in the header that differs from the real body, to imitate a damaged or
// unfinished file. The pad byte after an odd body is left out of the size, as the chunk walk
// expects.
std::string chunk(const char* id, const std::string& body, std::optional<std::uint32_t> declared = std::nullopt) {
    std::string bytes = id;
    const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(body.size()));
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    bytes += body;
    if (body.size() % 2) bytes += '\0';
    return bytes;
}
// Bytes 8 to 13, the byte rate and block alignment, stay zero because the in-place reader ignores
// them. Giving `subFormat` grows the body to the 40 bytes of the extensible form and puts the real
// tag at offset 24.
std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::optional<std::uint16_t> subFormat = std::nullopt) {
    std::string body(16, '\0');
    std::memcpy(body.data(), &tag, 2);
    std::memcpy(body.data() + 2, &channels, 2);
    std::memcpy(body.data() + 4, &rate, 4);
    std::memcpy(body.data() + 14, &bits, 2);
    if (subFormat) {
        body.resize(40, '\0');
        std::memcpy(body.data() + 24, &*subFormat, 2);
    }
    return chunk("fmt ", body);
}

// The tests change an environment variable of the whole process, so they must not run at the same
// time as others in one process.
class SourceFactory : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::make_unique<test_support::TemporaryFolder>("audio-sources");
        // The factory's temporary files go here, so the test sees every one of them.
        std::filesystem::create_directories(m_folder->path() / "tmp");
        // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
        // empty optional records that the variable was not set, so TearDown unsets it instead of
        // leaving an empty value.
        m_oldTmp = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", (m_folder->path() / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (m_oldTmp)
            ::setenv("TMPDIR", m_oldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    [[nodiscard]] std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder->path() / "tmp"))
            files.push_back(entry.path());
        return files;
    }
    std::unique_ptr<test_support::TemporaryFolder> m_folder;
    std::optional<std::string> m_oldTmp;
};

TEST_F(SourceFactory, SixteenBitMonoWavIsReadInPlace) {
    // The length is given because the bytes contain zeros, which would otherwise end the string
    // early. Read as little-endian 16-bit values they are -32768, 32767 and 0.
    const std::string samples("\x00\x80\xff\x7f\x00\x00", 6);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::int64_t> count;  // none: converted instead
    };
    // The first five must be read in place: an upper-case extension, odd-sized chunks that need
    // padding, an extensible header, a data size larger than the file, and no samples at all. The
    // last three differ in rate, channel count or chunk order and must not be.
    const Case cases[] = {
        {"talk.WAV", riff(fmt(1, 1, 16000, 16) + chunk("data", samples)), 3},
        {"list-and-odd.wav",
         riff(chunk("LIST", "abc") + fmt(1, 1, 16000, 16) + chunk("junk", "x") + chunk("data", samples)), 3},
        {"extensible.wav", riff(fmt(0xFFFE, 1, 16000, 16, 1) + chunk("data", samples)), 3},
        {"overlong-data.wav", riff(fmt(1, 1, 16000, 16)) + chunk("data", samples, 1000).substr(0, 8 + 6), 3},
        {"empty-data.wav", riff(fmt(1, 1, 16000, 16) + chunk("data", "")), 0},
        {"44k.wav", riff(fmt(1, 1, 44100, 16) + chunk("data", samples)), std::nullopt},
        {"stereo.wav", riff(fmt(1, 2, 16000, 16) + chunk("data", samples + samples.substr(0, 2))), std::nullopt},
        {"data-first.wav", riff(chunk("data", samples) + fmt(1, 1, 16000, 16)), std::nullopt},
    };
    const AudioSourceFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = m_folder->write(c.name, c.bytes);
        auto made = factory.makeDiskBackedSource(path, 16000);
        if (!c.count) {
            // Not servable in place; these tiny headers are no decodable audio either, or convert elsewhere.
            if (made) {
                EXPECT_EQ(made->source.encoding(), DiskBackedAudioSampleSource::Encoding::float32);
                made->source.cleanup();
            }
            continue;
        }
        ASSERT_TRUE(made) << made.error().errorDescription();
        EXPECT_EQ(made->source.encoding(), DiskBackedAudioSampleSource::Encoding::pcm16);
        EXPECT_EQ(made->source.sampleCount(), *c.count);
        // An in-place source must name no temporary file, or cleanup could delete the caller's own
        // recording.
        EXPECT_FALSE(made->source.temporaryFileURL());
        if (*c.count == 3) {
            float read[3] = {};
            ASSERT_TRUE(made->source.copySamples(read, 0, 3));
            // Exact comparison works because scaling a 16-bit value by a power of two loses
            // nothing in a float.
            EXPECT_EQ(read[0], -1.0f);
            EXPECT_EQ(read[1], 32767.0f / 32768.0f);
            EXPECT_EQ(read[2], 0.0f);
        }
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

// The sample count is fixed when the source is made, so shrinking the file afterwards does not
// change the clamp. Sample 8000 lies at least 16000 bytes in, far beyond the 1000 bytes left, so
// the read itself has to report the failure.
TEST_F(SourceFactory, ATruncatedWavGivesAReadErrorNotAFault) {
    const std::vector<float> second(16000, 0.25f);
    const auto bytes = AudioWAV::data(second, 16000, false);
    const auto path = m_folder->write("cut.wav", std::string(bytes.begin(), bytes.end()));
    auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    ASSERT_TRUE(made);
    std::filesystem::resize_file(path, 1000);
    std::vector<float> window(16000);
    EXPECT_FALSE(made->source.copySamples(window.data(), 8000, 8000));
}

// The file this process holds open in `folder` with no name left, found by its descriptor: the name it was made
// with, and its status.
struct HeldFile {
    std::string name;
    struct stat status {};
};
std::optional<HeldFile> held_unnamed_file(const std::filesystem::path& folder) {
    // Linux adds this suffix to the link target under /proc/self/fd once the open file has lost
    // its name.
    constexpr std::string_view kGone = " (deleted)";
    // The trailing slash keeps a sibling folder whose name merely starts the same from matching.
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || !target.starts_with(prefix) || !target.ends_with(kGone)) continue;
        HeldFile held;
        held.name = std::filesystem::path(target.substr(0, target.size() - kGone.size())).filename().string();
        // Calling stat on the /proc entry reaches the open file itself, which works although its
        // former path no longer exists.
        if (::stat(entry.path().c_str(), &held.status) == 0) return held;
    }
    return std::nullopt;
}

TEST_F(SourceFactory, OtherAudioIsConvertedIntoAnUnnamedTemporaryFile) {
    // 1 s of 44.1 kHz 16-bit WAV made by hand: every sample 0.5.
    const std::vector<float> second(44100, 0.5f);
    auto bytes = AudioWAV::data(second, 44100, false);
    const auto path = m_folder->write("other.wav", std::string(bytes.begin(), bytes.end()));
    auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    ASSERT_TRUE(made) << made.error().errorDescription();
    const DiskBackedAudioSampleSource& source = made->source;
    EXPECT_EQ(source.encoding(), DiskBackedAudioSampleSource::Encoding::float32);
    // One second at 44100 Hz should become about 16000 samples; the tolerance allows one sample of
    // rounding in the resampler.
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 16000.0, 1.0);
    // Unnamed as soon as it was made: nothing is left in the temporary folder for a crash to leave behind, and
    // the source has no file to name or remove. Its descriptor alone holds the samples.
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(source.temporaryFileURL());
    const auto held = held_unnamed_file(m_folder->path() / "tmp");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->name.starts_with("brenvale-streaming-") && held->name.ends_with(".raw")) << held->name;
    // A link count of zero with the descriptor still open shows that the name is gone while the
    // data lives on.
    EXPECT_EQ(held->status.st_nlink, 0u);
    // Four bytes a sample with nothing over also shows that the file has no header.
    EXPECT_EQ(static_cast<std::uintmax_t>(held->status.st_size), static_cast<std::uintmax_t>(4 * source.sampleCount()));
    EXPECT_EQ(held->status.st_mode & 07777, 0600u);
    float middle = 0;
    ASSERT_TRUE(source.copySamples(&middle, 8000, 1));
    // The input went through 16-bit storage and a resampler, so the value is only close to 0.5.
    // The sample is taken from the middle, away from the ends of the signal.
    EXPECT_NEAR(middle, 16383.0f / 32768.0f, 1e-3);
    // Called twice to show that cleanup can be repeated and that reads through the descriptor
    // still give the same value.
    source.cleanup();
    source.cleanup();
    EXPECT_TRUE(temporaryFiles().empty());
    float again = 0;
    ASSERT_TRUE(source.copySamples(&again, 8000, 1));
    EXPECT_EQ(again, middle);
}

// Neither name ends in .wav, so both calls create the temporary file before decoding fails. The
// empty folder at the end therefore tests the early unlink.
TEST_F(SourceFactory, FailuresLeaveNoTemporaryFile) {
    const auto garbage = m_folder->write("noise.mp3", "this is not audio");
    auto failed = AudioSourceFactory().makeDiskBackedSource(garbage, 16000);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(
        failed.error().errorDescription().starts_with("Processing failed: Streaming audio source creation failed: "))
        << failed.error().errorDescription();
    auto missing = AudioSourceFactory().makeDiskBackedSource(m_folder->path() / "missing.flac", 16000);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Streaming audio source creation failed: "));
    EXPECT_TRUE(temporaryFiles().empty());
}

}  // namespace
}  // namespace tessary::brenvale
