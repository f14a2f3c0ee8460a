// One hour of 16 kHz audio through the log-mel front end (128 mels, FFT 512, hop 160, window 400), against
// FFTW's real transform of the same 360,000 frames alone in the same run. The ratio of the two shows what the
// window, power spectrum, filterbank and logarithm add to the transform; the goal is at least 200× real time
// on one thread (an hour in at most 18 s).
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "bench/bench_main.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

namespace {

constexpr std::int64_t kMelHourSamples = 16000LL * 3600;

const std::vector<float>& hour_of_audio() {
    static const std::vector<float> audio = [] {
        std::vector<float> samples(static_cast<std::size_t>(kMelHourSamples));
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (float& sample : samples) sample = noise(random);
        return samples;
    }();
    return audio;
}

void MelOfOneHour(benchmark::State& state) {
    const std::vector<float>& audio = hour_of_audio();
    auto mel = tessary::brenvale::AudioMelSpectrogram::create();
    for (auto _ : state) {
        auto features = mel->computeFlat(audio);
        benchmark::DoNotOptimize(features.mel.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MelOfOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void FftOfTheSameFrames(benchmark::State& state) {
    const std::vector<float>& audio = hour_of_audio();
    float* input = fftwf_alloc_real(512);
    fftwf_complex* output = fftwf_alloc_complex(257);
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(512, input, output, FFTW_ESTIMATE);
    const std::int64_t frames = (kMelHourSamples + 512 - 400) / 160 + 1;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int64_t start = std::min<std::int64_t>(i * 160, kMelHourSamples - 512);
            std::copy_n(audio.data() + start, 512, input);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(output[0][0]);
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
    state.counters["realtime_x"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FftOfTheSameFrames)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
