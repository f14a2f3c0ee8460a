// The coding-agent setup sheet: from the Help item to its rows filled with the states read from disk (three skill
// locations, two of them installed, and the link), with the longest stall of the main thread meanwhile (goal at
// most 50 ms); and one status check of an installed skill of 64 files against hashing those files alone (the
// check also hashes the source and reads the manifest: the ratio shows what that costs).
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QMainWindow>

#include "TessaryApp/agent-setup/agent_setup_controller.hpp"
#include "TessaryApp/agent-setup/agent_setup_host.hpp"
#include "TessaryProject/agent/installers/agent_skill_installer.hpp"
#include "bench/bench_main.hpp"
#include "bench/qt_bench.hpp"
#include "platform/open_file.hpp"
#include "platform/sha256.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using agent::AgentSkillInstaller;
using bench::Clock;
using bench::milliseconds;

// A skill of `files` guides of 8 KiB beside its SKILL.md, in a fresh folder.
fs::path generated_skill(const std::string& name, int files) {
    const fs::path folder = fs::temp_directory_path() /
                            ("tessary-bench-skill-" + name + "-" + std::to_string(QCoreApplication::applicationPid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "source/guides");
    std::ofstream(folder / "source/SKILL.md") << "---\nname: tessary\nmetadata:\n  version: \"1\"\n---\nUse tessary.\n";
    for (int index = 0; index < files; ++index)
        std::ofstream(folder / "source/guides" / ("guide-" + std::to_string(index) + ".md"))
            << std::string(8192, static_cast<char>('a' + index % 26));
    return folder;
}

void BM_HelpItemToRowsFilled(benchmark::State& state) {
    const fs::path folder = generated_skill("sheet", 16);
    ::setenv("TESSARY_AGENT_HOME", (folder / "home").c_str(), 1);
    ::setenv("TESSARY_SKILL_SOURCE", (folder / "source").c_str(), 1);
    const AgentSkillInstaller installer(folder / "source", folder / "home", "Tessary");
    for (auto kind : {AgentSkillInstaller::Kind::claudeUser, AgentSkillInstaller::Kind::codex})
        (void)installer.install(*installer.location(kind, std::nullopt), false, {});
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    app::AgentSetupHost host([](std::string_view, std::stop_token) { return std::string("{}"); });
    double stall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        app::AgentSetupController* sheet = host.showAgentSetup(&window);
        if (!sheet) {
            state.SkipWithError("the sheet did not open");
            break;
        }
        stall = std::max(stall, bench::pump_until([&] { return sheet->isIdle(); }));
        state.SetIterationTime(milliseconds(Clock::now() - start) / 1000);
        sheet->closeSheet();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the ended sheet is released
    }
    state.counters["stall_ms"] = stall;
    state.counters["stall_goal_ms"] = 50;
    host.stopServer();
    fs::remove_all(folder);
}
BENCHMARK(BM_HelpItemToRowsFilled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Reads and hashes every file of a folder tree, nothing else.
void hash_files(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        auto fd = platform::open_file(entry.path(), O_RDONLY);
        if (fd) benchmark::DoNotOptimize(platform::digest_stream(fd->get(), entry.path(), {}, 64 * 1024));
    }
}

void BM_StatusAgainstHashing(benchmark::State& state) {
    const fs::path folder = generated_skill("status", 64);
    const AgentSkillInstaller installer(folder / "source", folder / "home", "Tessary");
    const auto location = *installer.location(AgentSkillInstaller::Kind::claudeUser, std::nullopt);
    (void)installer.install(location, false, {});
    double status = 0;
    double hashing = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(installer.status(location));
        const double checked = milliseconds(Clock::now() - start);
        status += checked;
        start = Clock::now();
        hash_files(location.directory());
        hashing += milliseconds(Clock::now() - start);
        state.SetIterationTime(checked / 1000);
    }
    state.counters["status_ms"] = status / static_cast<double>(state.iterations());
    state.counters["hash_only_ms"] = hashing / static_cast<double>(state.iterations());
    state.counters["ratio"] = hashing > 0 ? status / hashing : 0;
    fs::remove_all(folder);
}
BENCHMARK(BM_StatusAgainstHashing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

}  // namespace

TESSARY_BENCH_MAIN(bench_agent_setup) { return tessary::bench::run_window_benchmarks(argc, argv); }
