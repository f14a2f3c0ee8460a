/*
 * Runs the editor window's benchmarks inside an offscreen Qt application and supplies the waiting
 * they are timed with. run_window_benchmarks builds the application and its private settings
 * first, because the benchmarks run within their lifetime. pump_until turns the event loop on the
 * calling thread, and settle repeats it in windows of 100 ms to judge from CPU clocks whether the
 * other threads have gone quiet.
 */
#include "bench/qt_bench.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include <QApplication>
#include <QDir>

#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/settings_store.hpp"

namespace tessary::bench {

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The condition is tested before each turn, so one that already holds gives 0. The short sleep
// between turns lies outside the measured stretch; there is no time limit, so the caller must know
// that the condition will come true.
double pump_until(const std::function<bool()>& done) {
    double longest = 0;
    while (!done()) {
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, milliseconds(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return longest;
}

void settle() {
    // The main thread's own polling does not count.
    const auto cpu = [] {
        const auto read = [](clockid_t clock) {
            timespec spent{};
            clock_gettime(clock, &spent);
            return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
        };
        // Process time minus this thread's time leaves the CPU milliseconds of all other threads.
        return read(CLOCK_PROCESS_CPUTIME_ID) - read(CLOCK_THREAD_CPUTIME_ID);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const double before = cpu();
        const auto start = Clock::now();
        const auto until = start + std::chrono::milliseconds(100);
        (void)pump_until([&] { return Clock::now() >= until; });
        // Compared with the time really elapsed, since a long turn can stretch the window: 100 ms
        // allows under 10 ms of CPU, 200 ms under 20.
        if (cpu() - before < 0.1 * milliseconds(Clock::now() - start)) return;
    }
}

std::filesystem::path generated_folder(const std::string& name, const std::string& projectJson) {
    // A random number keeps folders of the same name apart; removing the folder is left to the
    // caller.
    std::random_device device;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tessary-bench-" + name + "-" + std::to_string(device()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "project.json", std::ios::binary) << projectJson;
    return folder;
}

int run_window_benchmarks(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TESSARY_CORE_LIBRARY", TESSARY_CORE_LIBRARY_PATH, 0);
    QApplication application(argc, argv);
    const QString settings =
        QDir::tempPath() + "/tessary-bench-settings-" + QString::number(QCoreApplication::applicationPid());
    app::AppDefaults::install(
        app::SettingsStore::open(settings + "/standard.json", app::SettingsStore::Access::writable), nullptr);
    // Comes after QApplication, which takes its own options out of argc and argv, so the library
    // parses what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(settings).removeRecursively();
    return 0;
}

}  // namespace tessary::bench
