/*
 * Checks the audio helpers: WAV encoding, the logarithm, mel features, file and buffer conversion,
 * the array pool and the search for non-finite samples. Numeric results are held against slow but
 * plain references, such as a direct DFT in double precision or the library's `std::log`, or
 * against values that follow by hand from the input. Files for the conversion test are made on the
 * spot, one byte by byte and the others by running ffmpeg, which must therefore be present with
 * the encoders used. The helpers keep no state between tests.
 */
#include "Brenvale/audio/aligned_arrays.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/audio/audio_wav.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/audio/log_in_place.hpp"
#include "platform/child_process.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>

namespace tessary::brenvale {
namespace {

// Runs Debian's ffmpeg quietly; true when it succeeded.
bool ffmpeg(const std::vector<std::string>& arguments) {
    platform::SpawnRequest request;
    request.program = BRENVALE_TEST_FFMPEG;
    // `-nostdin` keeps ffmpeg from waiting on the terminal and `-y` lets it overwrite. The
    // caller's arguments follow these, with the output path last.
    request.arguments = {"-v", "error", "-nostdin", "-y"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.group = platform::ProcessGroup::inherit;
    const auto status = platform::run_to_end(request);
    // A program that could not be run and one that ended with a non-zero status both count as
    // failure.
    return status && *status == 0;
}

// Reads one little-endian 16-bit sample after the 44-byte header. The cast restores the sign:
// bytes 01 C0 give 0xC001 = 49153, which becomes -16383. The index is not checked, so callers make
// sure of the size first.
std::int16_t sample_at(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    return static_cast<std::int16_t>(bytes[44 + 2 * index] | (bytes[45 + 2 * index] << 8));
}

TEST(AudioWav, HeaderAndSamples) {
    const std::vector<std::uint8_t> empty = AudioWAV::data({}, 16000, true);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "RIFF");
    // The RIFF size field leaves out its own first 8 bytes, so a file with no samples says 44 - 8
    // = 36.
    EXPECT_EQ(empty[4], 36);
    EXPECT_EQ(std::string(empty.begin() + 36, empty.begin() + 40), "data");
    EXPECT_EQ(empty[24] | (empty[25] << 8), 16000);
    // Byte rate for mono 16-bit samples: 16000 * 2.
    EXPECT_EQ(empty[28] | (empty[29] << 8) | (empty[30] << 16), 32000);
    struct Case {
        const char* name;
        bool normalize;
        std::vector<std::int16_t> want;
    };
    // Samples scale by 32767 and lose their fraction: 0.5 gives 16383.5, stored as 16383. Values
    // beyond 1 clamp, and NaN comes out as 32767. With normalising, the peak 2 turns 0.5 into 0.25
    // and so 8191; the NaN must not become the peak, or the other samples would be lost.
    const std::vector<float> samples{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, NAN};
    for (const Case& c : {Case{"plain", false, {16383, -16383, 32767, -32767, 32767, 32767}},
                          Case{"normalised by the peak 2", true, {8191, -8191, 16383, -16383, 32767, 32767}}}) {
        SCOPED_TRACE(c.name);
        const auto bytes = AudioWAV::data(samples, 16000, c.normalize);
        ASSERT_EQ(bytes.size(), 44u + 12u);
        EXPECT_EQ(bytes[40], 12);
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(sample_at(bytes, i), c.want[i]) << i;
    }
    // The byte rate comes from the unrounded rate: 22050.7 * 2 = 41401.4 is not what two truncated
    // halves give, so the field reads 44101 while twice the stored rate would be 44100.
    const auto fractional = AudioWAV::data({}, 22050.7, false);
    EXPECT_EQ(fractional[24] | (fractional[25] << 8), 22050);
    EXPECT_EQ(fractional[28] | (fractional[29] << 8), 44101);
    // Silence has a peak of 0, and dividing by it would make NaN of every sample.
    const auto zeros = AudioWAV::data({0, 0}, 16000, true);
    EXPECT_EQ(sample_at(zeros, 0), 0);
}

// The mel chain written plainly in double precision with a direct DFT: the reference for every layout.
std::vector<std::vector<double>> reference_mel(const std::vector<float>& signal, std::int64_t frames,
                                               std::int64_t offset, const std::vector<float>& window,
                                               const std::vector<std::vector<float>>& bank, int nFFT) {
    // Indexed by frame, then band. Frames advance by 160 samples.
    std::vector<std::vector<double>> mel(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        std::vector<double> frame(static_cast<std::size_t>(nFFT), 0.0);
        for (std::size_t k = 0; k < window.size(); ++k) {
            // `offset` shifts the window both in the signal and inside the FFT frame, so the rest
            // of the frame stays zero. Positions outside the signal count as silence.
            const std::int64_t at = i * 160 + static_cast<std::int64_t>(k) + offset;
            if (at >= 0 && at < static_cast<std::int64_t>(signal.size()))
                frame[static_cast<std::size_t>(offset) + k] =
                    static_cast<double>(signal[static_cast<std::size_t>(at)]) * window[k];
        }
        // Each bin's power once per frame, for every row of the bank.
        std::size_t bins = 0;
        // Rows may differ in length, so the longest decides how many bins are computed.
        for (const auto& row : bank) bins = std::max(bins, row.size());
        std::vector<double> power(bins);
        for (std::size_t bin = 0; bin < bins; ++bin) {
            double re = 0, im = 0;
            for (int n = 0; n < nFFT; ++n) {
                // A direct sum costs bins times nFFT steps per frame, which is slow but leaves no
                // fast-transform shortcuts to get wrong.
                const double angle = -2 * std::numbers::pi * static_cast<double>(bin) * n / nFFT;
                re += frame[static_cast<std::size_t>(n)] * std::cos(angle);
                im += frame[static_cast<std::size_t>(n)] * std::sin(angle);
            }
            power[bin] = re * re + im * im;
        }
        for (const auto& row : bank) {
            double energy = 0;
            for (std::size_t bin = 0; bin < row.size(); ++bin) energy += row[bin] * power[bin];
            // The added constant keeps the logarithm finite when a band has no energy.
            mel[static_cast<std::size_t>(i)].push_back(std::log(energy + 5.9604645e-08));
        }
    }
    return mel;
}

// Distance in representable floats between two finite values of one sign.
std::int64_t ulps_apart(float a, float b) {
    // Floats of one sign are ordered like their bit patterns, so 1.0f and the next float up differ
    // by 1. Widening to 64 bits first keeps the subtraction from overflowing. Zeros of opposite
    // sign would seem far apart.
    return std::abs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) - std::bit_cast<std::int32_t>(b));
}

TEST(LogInPlace, WithinOneUlpOfTheLibraryAndTheSameAtItsEdges) {
    // Sums across the exponent range and on both sides of the polynomial's split at √½ and of 1.
    std::vector<float> sums;
    // Steps by a constant factor, so each power of two gets about the same number of values, some
    // 1.76 million in all. It starts just above the smallest normal float, and the last step still
    // stays finite.
    for (float x = 1.2e-38f; x < 3.0e38f; x *= 1.0001f) sums.push_back(x);
    // Takes every float within 2,000 steps of each centre, 4,001 per centre, where the geometric
    // sweep would skip most neighbours.
    for (const float centre : {0.70710677f, 1.0f, 1.4142135f, 2.0f})
        for (int step = -2000; step <= 2000; ++step)
            sums.push_back(std::bit_cast<float>(std::bit_cast<std::int32_t>(centre) + step));
    std::vector<float> logs(sums);
    // A guard of 0 makes this a plain logarithm. The function overwrites its input, so `sums` is
    // kept for the comparison.
    logInPlace(logs.data(), static_cast<std::int64_t>(logs.size()), 0.0f);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < sums.size(); ++i) worst = std::max(worst, ulps_apart(logs[i], std::log(sums[i])));
    EXPECT_LE(worst, 1);

    struct Case {
        const char* name;
        float value;
        float guard;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // Zeros of either sign give minus infinity, a negative value gives NaN, and infinity stays
    // infinite. In the last case guard and value add up to exactly 0, so the sum decides the
    // result and not the value alone.
    for (const Case& c :
         {Case{"zero", 0.0f, 0.0f}, Case{"negative zero", -0.0f, 0.0f}, Case{"negative", -2.0f, 0.0f},
          Case{"subnormal", 1e-40f, 0.0f}, Case{"largest", 3.4028235e38f, 0.0f}, Case{"infinite", infinity, 0.0f},
          Case{"NaN", std::nanf(""), 0.0f}, Case{"zero with the mel guard", 0.0f, 5.9604645e-08f},
          Case{"guard cancelling the value", -5.9604645e-08f, 5.9604645e-08f}}) {
        SCOPED_TRACE(c.name);
        // A special value among ordinary ones, as in a block of features.
        std::vector<float> values{1.5f, c.value, 0.25f};
        logInPlace(values.data(), 3, c.guard);
        // The guard is added in single precision before the logarithm, as the function must do for
        // exact equality to hold.
        const float want = std::log(c.guard + c.value);
        // NaN compares unequal to itself, so EXPECT_EQ could not pass for it.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(values[1]));
        else
            EXPECT_EQ(values[1], want);
        // The neighbours show that handling a special value does not disturb the ordinary ones
        // beside it; they are allowed the usual one step.
        EXPECT_LE(ulps_apart(values[0], std::log(c.guard + 1.5f)), 1);
        EXPECT_LE(ulps_apart(values[2], std::log(c.guard + 0.25f)), 1);
    }
}

TEST(MelSpectrogram, LayoutsMatchAPlainDoublePrecisionReference) {
    AudioMelSpectrogram::Parameters parameters;
    parameters.nMels = 16;  // a small bank keeps the direct DFT of the reference quick
    auto mel = AudioMelSpectrogram::create(parameters);
    ASSERT_TRUE(mel);
    // A fixed seed gives the same noise on every run with a given library.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(1200);
    for (float& sample : audio) sample = noise(random);
    // Stands for the sample just before `audio`, which pre-emphasis needs for the first one.
    const float last = 0.25f;
    // The reference signal: centre padding of 256 and pre-emphasis.
    std::vector<float> padded(audio.size() + 512, 0.0f);
    padded[256] = audio[0] - last * 0.97f;
    for (std::size_t k = 1; k < audio.size(); ++k) padded[256 + k] = audio[k - 1] * -0.97f + audio[k];
    // 1312 / 160 rounds down to 8, so there are 9 frames.
    const std::int64_t frames = (1200 + 512 - 400) / 160 + 1;
    // The offset 56 is (512 - 400) / 2: it centres the 400-sample window in the 512-point frame.
    const auto want = reference_mel(padded, frames, 56, mel->getHannWindow(), mel->getFilterbank(), 512);
    const auto flat = mel->computeFlat(audio, last);
    const auto transposed = mel->computeFlatTransposed(audio, last);
    ASSERT_EQ(flat.melLength, frames);
    ASSERT_EQ(transposed.numFrames, frames);
    // Bands whose energy is below about 1.7 times the guard are left out of the comparison; there
    // the logarithm depends mostly on the guard.
    const double floor = std::log(5.9604645e-08) + 1;
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::int64_t b = 0; b < 16; ++b) {
            const double expected = want[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)];
            if (expected < floor) continue;
            // The flat layout holds all frames of one band together, the transposed one all bands
            // of one frame.
            EXPECT_NEAR(flat.mel[static_cast<std::size_t>(b * frames + i)], expected, 1e-4) << i << " " << b;
            EXPECT_NEAR(transposed.mel[static_cast<std::size_t>(i * 16 + b)], expected, 1e-4) << i << " " << b;
        }
    // Without pre-emphasis the frame-major layout reads the samples as they are.
    parameters.preemph = 0.0f;
    auto unemphasised = AudioMelSpectrogram::create(parameters);
    ASSERT_TRUE(unemphasised);
    // Copied before the next line overwrites the samples, because the dense bank below is checked
    // with pre-emphasis again.
    const std::vector<float> emphasisedPadded = padded;
    std::copy(audio.begin(), audio.end(), padded.begin() + 256);
    // Window and bank may come from the first object, since only the pre-emphasis setting differs
    // between the two.
    const auto wantPlain = reference_mel(padded, frames, 56, mel->getHannWindow(), mel->getFilterbank(), 512);
    // `last` is still passed and must have no effect when the factor is 0.
    const auto plainTransposed = unemphasised->computeFlatTransposed(audio, last);
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::int64_t b = 0; b < 16; ++b) {
            const double expected = wantPlain[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)];
            if (expected < floor) continue;
            EXPECT_NEAR(plainTransposed.mel[static_cast<std::size_t>(i * 16 + b)], expected, 1e-4) << i << " " << b;
        }
    // A dense bank (no zero weights) takes the matrix product; the same values.
    parameters.preemph = 0.97f;
    parameters.filterbank = std::vector<float>(16 * 257);
    // The weights run from 0.001 to 0.007, so none is zero.
    for (std::size_t i = 0; i < parameters.filterbank->size(); ++i)
        (*parameters.filterbank)[i] = 0.001f * static_cast<float>(1 + i % 7);
    auto dense = AudioMelSpectrogram::create(parameters);
    ASSERT_TRUE(dense);
    const auto wantDense =
        reference_mel(emphasisedPadded, frames, 56, dense->getHannWindow(), dense->getFilterbank(), 512);
    // Compared without the floor used above, so every band of every frame has to agree.
    const auto denseFlat = dense->computeFlat(audio, last);
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::int64_t b = 0; b < 16; ++b)
            EXPECT_NEAR(denseFlat.mel[static_cast<std::size_t>(b * frames + i)],
                        wantDense[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)], 1e-4)
                << i << " " << b;
    // The nested layout: no pre-emphasis, no padding, the window at the frame's start.
    const auto nested = mel->compute(audio);
    // 800 / 160 + 1 = 6 frames, as no padding lengthens the signal.
    const std::int64_t nestedFrames = (1200 - 400) / 160 + 1;
    ASSERT_EQ(nested.melLength, nestedFrames);
    // The raw audio serves as reference although `mel` has a pre-emphasis factor, because this
    // layout does not apply it.
    const auto plain = reference_mel(audio, nestedFrames, 0, mel->getHannWindow(), mel->getFilterbank(), 512);
    for (std::int64_t i = 0; i < nestedFrames; ++i)
        for (std::int64_t b = 0; b < 16; ++b)
            EXPECT_NEAR(nested.mel[0][static_cast<std::size_t>(b)][static_cast<std::size_t>(i)],
                        plain[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)], 1e-4);
}

TEST(MelSpectrogram, FrameCountsPaddingAndWindows) {
    auto mel = AudioMelSpectrogram::create();
    ASSERT_TRUE(mel);
    EXPECT_EQ(mel->getFilterbank().size(), 128u);
    // A 512-point transform of real samples has 512 / 2 + 1 = 257 distinct bins.
    EXPECT_EQ(mel->getFilterbank()[0].size(), 257u);
    const std::vector<float> second(16000, 0.1f);
    // Centre padding adds 512 samples: (16512 - 400) / 160 is 100 rounded down, plus 1.
    EXPECT_EQ(mel->computeFlat(second).numFrames, 101);
    EXPECT_EQ(mel->computeFlatTransposed(second).melLength, 101);
    // Empty input gives one frame of plain zeros, not of the guard's logarithm.
    const auto empty = mel->computeFlat({});
    EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
    EXPECT_EQ(empty.numFrames, 1);
    using Padding = AudioMelSpectrogram::PaddingMode;
    // Pins the edge to a single sample: 352 samples make no frame, 353 make the first.
    EXPECT_EQ(mel->computeFlatTransposed(std::vector<float>(352, 0.1f), 0, Padding::prePadded).melLength, 0);
    EXPECT_EQ(mel->computeFlatTransposed(std::vector<float>(353, 0.1f), 0, Padding::prePadded).melLength, 1);
    // The 300 samples would give 3 frames on their own. Frame 4 has its window start at 4 * 160 +
    // 56 = 696 in the padded signal, past the audio's end at 556, so it sees silence and holds the
    // logarithm of the guard alone.
    const auto forced = mel->computeFlatTransposed(std::vector<float>(300, 0.1f), 0, Padding::center, 5);
    ASSERT_EQ(forced.melLength, 5);
    EXPECT_NEAR(forced.mel[4 * 128 + 7], -16.635532f, 1e-5);
    // The band-major layout of the same expected count holds the same values.
    const auto forcedBands = mel->computeFlat(std::vector<float>(300, 0.1f), 0, 5);
    ASSERT_EQ(forcedBands.numFrames, 5);
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t b = 0; b < 128; ++b) EXPECT_EQ(forcedBands.mel[b * 5 + i], forced.mel[i * 128 + b]);
    // Pieces of the features in rows of a caller's own width hold the values of the whole.
    std::vector<float> chirp(16000);
    // The pitch rises with time, so a frame copied to the wrong place would not match.
    for (std::size_t i = 0; i < chirp.size(); ++i) chirp[i] = 0.3f * std::sin(static_cast<float>(i * i) * 1e-5f);
    const auto whole = mel->computeFlat(chirp);
    ASSERT_EQ(whole.numFrames, 101);
    // Two blocks of 128 rows, 64 wide. Frame 70 of band 2 lies in the second block at 8192 + 2 *
    // 64 + 6 = 8326. The NaN filling makes any value left unwritten fail the comparison, while the
    // 27 unused columns of the second block are not looked at.
    std::vector<float> pieces(128 * 64 * 2, NAN);
    mel->computeBands(chirp, 0, 0, 64, pieces.data(), 64);
    // The second piece starts at frame 64 and covers the remaining 101 - 64 = 37.
    mel->computeBands(chirp, 0, 64, 37, pieces.data() + 128 * 64, 64);
    for (std::size_t i = 0; i < 101; ++i)
        for (std::size_t b = 0; b < 128; ++b)
            ASSERT_EQ(pieces[i / 64 * 128 * 64 + b * 64 + i % 64], whole.mel[b * 101 + i]) << i << " " << b;
    // Both inputs are shorter than the 400-sample window. By (n - 400) / 160 + 1 with division
    // rounding toward zero, 300 gives 0 + 1 and 240 gives -1 + 1.
    EXPECT_EQ(mel->compute(std::vector<float>(300, 0.1f)).melLength, 1);
    EXPECT_EQ(mel->compute(std::vector<float>(240, 0.1f)).melLength, 0);
    AudioMelSpectrogram::Parameters padded;
    padded.padTo = 16;
    auto sixteen = AudioMelSpectrogram::create(padded);
    const auto flat = sixteen->computeFlat(second);
    // 101 frames round up to the next multiple of 16.
    EXPECT_EQ(flat.numFrames, 112);
    EXPECT_EQ(flat.mel.size(), 128u * 112u);
    // Index 111 is the last frame of band 0; frames added as padding hold 0, not the logarithm of
    // silence.
    EXPECT_EQ(flat.mel[111], 0.0f);
    // The symmetric window divides the cosine's turn by 3 so both ends reach 0; the periodic one
    // divides by 4 and leaves out the closing zero.
    const std::vector<float> symmetric = AudioMelSpectrogram::createHannWindow(4, false);
    const std::vector<float> periodic = AudioMelSpectrogram::createHannWindow(4, true);
    const float wantSymmetric[] = {0, 0.75f, 0.75f, 0};
    const float wantPeriodic[] = {0, 0.5f, 1, 0.5f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(symmetric[static_cast<std::size_t>(i)], wantSymmetric[i], 1e-6);
        EXPECT_NEAR(periodic[static_cast<std::size_t>(i)], wantPeriodic[i], 1e-6);
    }
    // Three values cannot serve as the 400-sample window, so creation has to fail.
    padded.window = std::vector<float>(3);
    EXPECT_FALSE(AudioMelSpectrogram::create(padded));
}

// A 32-bit float WAV written by hand, so its samples are known exactly.
void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, int rate) {
    // Binary mode matters: a text stream may translate bytes that look like line ends.
    std::ofstream out(path, std::ios::binary);
    // Writes the low `size` bytes of the value, lowest first, as WAV headers want whatever the
    // host's byte order.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) out.put(static_cast<char>(value >> (8 * i)));
    };
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out << "RIFF";
    put(36 + bytes, 4);
    out << "WAVEfmt ";
    put(16, 4);
    // Format 3 is IEEE float; 1 would be integer PCM.
    put(3, 2);
    put(1, 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * 4), 4);
    // One mono frame takes 4 bytes, which is also why the byte rate is four times the sample rate.
    put(4, 2);
    put(32, 2);
    out << "data";
    put(bytes, 4);
    // Sample bytes go out as they lie in memory, so this needs a little-endian host.
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}

TEST(AudioConversion, FilesBecomeSixteenKilohertzMono) {
    test_support::TemporaryFolder folder("audio-conversion");
    const AudioConverter converter;
    std::vector<float> exact(16000);
    // The small added term lies far below one 16-bit step, so a detour through 16-bit samples
    // would change the bytes.
    for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.3f + 1e-7f;
    write_float_wav(folder.path() / "exact.wav", exact, 16000);
    auto same = converter.resampleAudioFile(folder.path() / "exact.wav");
    ASSERT_TRUE(same) << same.error().errorDescription();
    ASSERT_EQ(same->size(), exact.size());
    // Audio already mono at 16,000 Hz must come through bit for bit, with no resampling or
    // rounding.
    EXPECT_EQ(std::memcmp(same->data(), exact.data(), exact.size() * sizeof(float)), 0);

    struct Case {
        const char* name;
        std::vector<std::string> encode;
        std::size_t tolerance;
        double rms;  // of the mono result
    };
    // lavfi's sine has amplitude 1/8; ffmpeg spreads mono over two channels at 1/√2 each and puts it in the
    // centre channel alone of six, so the channel mean keeps 1/√2 and 1/6 of it.
    const double tone = 0.125 / std::sqrt(2.0);
    // Each case appends its own sample rate. Two seconds of tone become 32,000 samples at 16,000
    // Hz.
    const std::string sine = "sine=frequency=440:duration=2:sample_rate=";
    const Case cases[] = {
        {"stereo.wav",
         {"-f", "lavfi", "-i", sine + "44100", "-ac", "2", "-c:a", "pcm_s16le"},
         1,
         tone / std::sqrt(2.0)},
        {"mono.flac", {"-f", "lavfi", "-i", sine + "48000", "-c:a", "flac"}, 1, tone},
        {"six.wav", {"-f", "lavfi", "-i", sine + "48000", "-ac", "6", "-c:a", "pcm_f32le"}, 1, tone / 6},
        // AAC frames are whole 1,024-sample units; the container's edit list trims them, within a frame.
        {"aac.m4a", {"-f", "lavfi", "-i", sine + "48000", "-c:a", "aac", "-b:a", "64k"}, 400, tone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.encode;
        arguments.push_back((folder.path() / c.name).string());
        ASSERT_TRUE(ffmpeg(arguments));
        auto samples = converter.resampleAudioFile(folder.path() / c.name);
        ASSERT_TRUE(samples) << samples.error().errorDescription();
        // One AAC frame is 1024 / 3, or about 341, samples at the output rate, which the tolerance
        // of 400 covers.
        EXPECT_NEAR(static_cast<double>(samples->size()), 32000.0, static_cast<double>(c.tolerance));
        double sum = 0;
        // Leaves out a quarter second at both ends, where resampling and codec edges show. The 1.5
        // s in between hold 660 whole cycles of 440 Hz, so the mean square is not skewed by a
        // partial one.
        for (std::size_t i = 4000; i < 28000; ++i) sum += (*samples)[i] * (*samples)[i];
        EXPECT_NEAR(std::sqrt(sum / 24000), c.rms, c.rms * 0.02);
    }

    // The name ends in .wav but the content is text, so the extension alone must not make it pass.
    folder.write("text.wav", "not audio at all");
    EXPECT_EQ(converter.resampleAudioFile(folder.path() / "text.wav").error().kind,
              AudioConverterError::Kind::fileFailed);
    EXPECT_EQ(converter.resampleAudioFile(folder.path() / "missing.wav").error().kind,
              AudioConverterError::Kind::fileFailed);
    // A playlist would make the reader open files the caller never named.
    folder.write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nstereo.wav\n#EXT-X-ENDLIST\n");
    // The playlist names stereo.wav, which the loop above has already put in this folder, so the
    // refusal cannot come from a missing file.
    EXPECT_FALSE(converter.resampleAudioFile(folder.path() / "list.m3u8"));
}

TEST(AudioConversion, BuffersOfManyChannelsAndArrays) {
    const AudioConverter converter;
    // Fields are sample rate, channel count, frame length and then the samples by channel.
    PcmBuffer six{48000, 6, 4800, {}};
    for (int c = 0; c < 6; ++c) {
        std::vector<float> channel(4800);
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = static_cast<float>(i) * 0.001f + static_cast<float>(c);
        six.floatChannelData.push_back(channel);
    }
    auto down = converter.resampleBuffer(six);
    ASSERT_TRUE(down);
    ASSERT_EQ(down->size(), 1600u);
    // Going from 48,000 to 16,000 Hz takes a step of 3 input samples per output. At position 3
    // channel c holds 0.003 + c, so the mean is 2.503.
    EXPECT_FLOAT_EQ((*down)[1], (1.0f / 6.0f) * (0.003f * 6 + 15.0f));  // position 3, the channel mean
    // Here the step is 0.5, so 100 samples become 200.
    PcmBuffer slow{8000, 6, 100, std::vector<std::vector<float>>(6, std::vector<float>(100))};
    for (auto& channel : slow.floatChannelData)
        for (std::size_t i = 0; i < 100; ++i) channel[i] = static_cast<float>(i);
    auto up = converter.resampleBuffer(slow);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->size(), 200u);
    // Output 199 falls at position 99.5, past the last sample at 99, and must repeat that sample
    // instead of reading on.
    EXPECT_EQ((*up)[198], (*up)[199]);
    EXPECT_FLOAT_EQ((*up)[199], 99.0f);
    // Position 1.5 lies halfway between the samples 1 and 2, which shows linear interpolation.
    EXPECT_FLOAT_EQ((*up)[3], 1.5f);
    // Buffers that do not hold what they declare are refused rather than read past their ends.
    const std::vector<std::pair<const char*, PcmBuffer>> refused = {
        {"no float samples", {48000, 6, 10, {}}},
        {"a stereo channel shorter than the frame length", {16000, 2, 10, {std::vector<float>(10), {1.0f}}}},
        {"six channels, one short", {16000, 6, 10, {5, std::vector<float>(10)}}},
        {"a mono buffer longer than its samples", {16000, 1, 1000, {std::vector<float>(10)}}},
        {"a negative frame length", {16000, 1, -1, {std::vector<float>(10)}}},
        {"no sample rate", {0, 1, 10, {std::vector<float>(10)}}},
    };
    // In the six-channel case the braces build five channels of ten samples, one channel fewer
    // than declared. All the refusals give the same text.
    for (const auto& [name, buffer] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(converter.resampleBuffer(buffer).error().errorDescription(), "Failed to create conversion buffer");
    }
    EXPECT_TRUE(converter.resample({}, 48000)->empty());
    const std::vector<float> mono{0.1f, 0.2f};
    // At the target rate the samples must come back exactly, so plain equality is right here.
    EXPECT_EQ(*converter.resample(mono, 16000), mono);
    auto tone = converter.resample(std::vector<float>(48000, 0.5f), 48000);
    ASSERT_TRUE(tone);
    EXPECT_NEAR(static_cast<double>(tone->size()), 16000.0, 1.0);
    EXPECT_EQ((AudioConverterError{AudioConverterError::Kind::conversionFailed, {}, 0}.errorDescription()),
              "Audio conversion failed: Unknown error");
}

}  // namespace
}  // namespace tessary::brenvale

namespace tessary::brenvale {
namespace {

TEST(ArrayCache, SparesArePooledByShapeAndTypeWithinTheBudget) {
    using model_runtime::DataType;
    const std::vector<std::int64_t> state{2, 1, 640};
    MLArrayCache cache;
    // An empty pool makes a zero-filled array; given back, the same array (with its contents) comes out again.
    auto first = cache.getArray(state, DataType::float32);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value(5), 0.0);
    // Marks the contents: a reused array is not cleared, so code that takes one from the pool
    // cannot count on zeros.
    first->set_value(5, 3.5);
    void* memory = first->data();
    cache.returnArray(*first);
    auto again = cache.getArray(state, DataType::float32);
    ASSERT_TRUE(again);
    // The same address proves reuse; equal contents alone would not.
    EXPECT_EQ(again->data(), memory);
    EXPECT_EQ(again->value(5), 3.5);
    // Prewarming: 5 per pair for one pair, min(5, 100 / pairs) otherwise.
    struct Case {
        std::size_t pairs;
        std::size_t each;
    };
    // 100 / 40 rounds down to 2 arrays per pair and 100 / 101 to 0, so too many pairs leave the
    // pool without spares.
    for (const Case c : {Case{1, 5}, Case{3, 5}, Case{40, 2}, Case{101, 0}}) {
        SCOPED_TRACE(c.pairs);
        MLArrayCache warmed;
        std::vector<MLArrayCache::ShapeAndType> pairs;
        // Every pair gets a shape of its own, so no two share a pool entry and the count for the
        // first stands for one pair.
        for (std::size_t i = 0; i < c.pairs; ++i)
            pairs.push_back({{1, static_cast<std::int64_t>(i + 1)}, DataType::int32});
        warmed.prewarm(pairs);
        EXPECT_EQ(warmed.spareCount({1, 1}, DataType::int32), c.each);
    }
    MLArrayCache one;
    one.prewarm({{state, DataType::float32}});
    // The arrays taken are not given back, so five calls empty the entry.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(one.getArray(state, DataType::float32)) << i;
    EXPECT_EQ(one.spareCount(state, DataType::float32), 0u);  // the sixth would be new
    EXPECT_TRUE(one.getArray(state, DataType::float32));
    // With two keys in the pool each keeps at most 50 spares; the 51st given back is dropped.
    MLArrayCache two;
    // Giving back an array of another shape first creates the second key, which halves the budget
    // of 100 before the loop starts.
    two.returnArray(*ANEMemoryUtils::createAlignedArray({4}, DataType::float32));
    for (int i = 0; i < 51; ++i) two.returnArray(*ANEMemoryUtils::createAlignedArray({8}, DataType::float32));
    EXPECT_EQ(two.spareCount({8}, DataType::float32), 50u);
}

TEST(FiniteSamples, TheFirstValueThatIsNoSampleIsFoundWhereverItLies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::pair<std::size_t, float>> bad;
        std::optional<std::size_t> want;
    };
    // Positions 255 and 256 lie on both sides of a block edge, and 1,000 is not a multiple of 256,
    // so a shorter last block is covered too. The two bad values at 900 and 700 are in different
    // blocks and listed later one first, so the answer must follow position.
    const Case cases[] = {
        {"none", 1000, {}, std::nullopt},
        {"empty", 0, {}, std::nullopt},
        {"the largest finite values are samples",
         1000,
         {{3, std::numeric_limits<float>::max()}, {4, -1e-45F}},
         std::nullopt},
        {"the first sample", 10, {{0, nan}}, 0},
        {"the last of a block", 1000, {{255, -infinity}}, 255},
        {"the first of the next block", 1000, {{256, nan}}, 256},
        {"the earlier of two", 1000, {{900, nan}, {700, infinity}}, 700},
        {"the very end", 1001, {{1000, infinity}}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.length, 0.5F);
        for (const auto& [index, value] : c.bad) samples[index] = value;
        // An empty optional means that all samples are finite; the next check ties the error text
        // to the same condition.
        EXPECT_EQ(firstNonFiniteSample(samples), c.want);
        EXPECT_EQ(nonFiniteSampleError(samples).has_value(), c.want.has_value());
    }
    std::vector<float> samples(20, 0.0F);
    samples[12] = nan;
    EXPECT_EQ(nonFiniteSampleError(samples), "Audio sample 12 is not a finite number (NaN).");
    // Sample 12 is still NaN, so the message has to move to the earlier index. It says infinite
    // without giving the sign.
    samples[3] = -infinity;
    EXPECT_EQ(nonFiniteSampleError(samples), "Audio sample 3 is not a finite number (infinite).");
}

}  // namespace
}  // namespace tessary::brenvale
