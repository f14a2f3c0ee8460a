// Crash safety of two-step imports for real: a child importing with an expected revision is killed with SIGKILL
// at random instants; after every kill the same operation id and arguments commit exactly once with the same
// ids, a rerun changes nothing, project.json is never torn, and another selection under the id is refused.

#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

struct ChildRun {
    int status = -1;  // the exit code, or 128 plus the ending signal's number
    std::string output;
};

// Runs the child; with a delay it is killed once that much time has passed (if it still runs).
ChildRun run_child(const std::vector<std::string>& arguments, std::optional<std::chrono::microseconds> killAfter) {
    platform::SpawnRequest request;
    request.program = arguments.front();
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    request.group = platform::ProcessGroup::inherit;  // the kill reaches the child alone, as a crash would
    request.errors = platform::ErrorOutput::inherit;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) return {};
    child->input.reset();
    if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        child->process->signal(SIGKILL);
    }
    ChildRun run;
    char buffer[256];
    for (ssize_t n; (n = ::read(child->output.get(), buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
    run.status = child->process->wait();
    return run;
}

std::optional<std::uint64_t> revision_of(const fs::path& project) {
    const auto json = platform::parse_json(read_file(project / "project.json"));
    if (!json) return std::nullopt;
    return json->find("revision")->as_uint64();
}

std::size_t clips_of(const fs::path& project) {
    const auto json = platform::parse_json(read_file(project / "project.json"));
    return json ? json->find("main")->as_array().size() : 0;
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    return lines;
}

TEST(ImportCrash, KilledImportsCommitExactlyOnceWhenRetried) {
    const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    const char* child = std::getenv("TESSARY_IMPORT_CRASH_CHILD");
    if (!core || !child) GTEST_SKIP() << "no edit-core library or crash child built";
    const char* wanted = std::getenv("TESSARY_IMPORT_CRASH_KILLS");  // more for a soak run
    const int maximumKills = wanted ? std::atoi(wanted) : 400;
    test_support::TemporaryFolder folder;
    const fs::path project = folder.path() / "Talk";
    ASSERT_TRUE(ProjectStoreActor::open(project, true, "Talk", fs::path(core)));
    const std::string clip = (folder.path() / "clip.mp4").string();
    ASSERT_TRUE(media::testing::make_movie(clip, "64x48", 1, {},
                                           {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"}));

    const auto once = [&](const std::string& file, const std::string& operation, const std::string& revision) {
        return run_child({"/usr/bin/env", "IMPORT_CRASH_ONCE=1", child, project.string(), core, file, "999999",
                          operation, revision},
                         std::nullopt)
            .output;
    };
    // One whole import bounds the instants at which children are killed (from opening to well past the commit).
    const auto started = std::chrono::steady_clock::now();
    const std::string warm = once(clip, "op-warm", std::to_string(*revision_of(project)));
    ASSERT_NE(warm.find("done op-warm 2"), std::string::npos) << warm;
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(29);
    std::uniform_int_distribution<std::int64_t> instant(0, whole.count() * 3 / 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wanted ? 600 : 5);
    long next = 0;                                                // index of the next new operation
    std::size_t done = 1;                                         // operations known to be committed (the warm-up's)
    std::optional<std::pair<std::string, std::string>> inFlight;  // operation and revision cut off by a kill
    int kills = 0;
    std::string firstRevision;  // the revision op-0 was planned at
    // The time bound only ends the run once enough kills were made: a loaded machine makes each one slower.
    constexpr int kFewestKills = 5;
    for (; kills < maximumKills && (kills < kFewestKills || std::chrono::steady_clock::now() < deadline); ++kills) {
        SCOPED_TRACE("kill " + std::to_string(kills));
        std::vector<std::string> arguments{child, project.string(), core, clip, std::to_string(next)};
        if (inFlight) {
            arguments.push_back(inFlight->first);
            arguments.push_back(inFlight->second);
        }
        const ChildRun run = run_child(arguments, std::chrono::microseconds(instant(random)));
        ASSERT_TRUE(revision_of(project)) << "project.json is torn";
        std::optional<std::pair<std::string, std::string>> begun;
        for (const std::string& line : lines_of(run.output)) {
            char word[16], operation[64];
            unsigned long long value = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%15s %63s %llu", word, operation, &value), 3) << line;
            if (std::string(word) == "begin") {
                begun = {operation, std::to_string(value)};
                if (std::string(operation) == "op-0") firstRevision = std::to_string(value);
            } else {
                ASSERT_EQ(std::string(word), "done") << line;
                ++done;
                // Exactly once: every committed operation placed its two clips, a retried one no more.
                ASSERT_EQ(value, 2 * done) << line;
                if (begun && begun->first == "op-" + std::to_string(next)) ++next;
                begun.reset();
            }
        }
        // A child killed before it began anything (even while its opening finished a journalled commit of the
        // previous one) leaves the operation in flight as it was.
        if (begun) {
            if (begun->first == "op-" + std::to_string(next)) ++next;
            inFlight = begun;
        } else if (run.output.find("done") != std::string::npos) {
            inFlight.reset();
        }
        ASSERT_TRUE(clips_of(project) == 2 * done || clips_of(project) == 2 * done + 2) << "a partial import";
        if (clips_of(project) == 2 * done + 2) {
            ASSERT_TRUE(inFlight) << "an import committed without a retry pending";
        }
    }
    // The last cut-off operation finishes once, a rerun changes nothing, another selection under its id is refused.
    if (inFlight) {
        const std::string finish = once(clip, inFlight->first, inFlight->second);
        ASSERT_NE(finish.find("done " + inFlight->first + " " + std::to_string(2 * done + 2)), std::string::npos)
            << finish;
        ++done;
    }
    // On a loaded machine every kill may come before the first operation began; then nothing of it exists yet,
    // and it runs once now, whole, so the reruns below have a committed operation to find.
    if (firstRevision.empty()) {
        ASSERT_EQ(next, 0);
        ASSERT_FALSE(inFlight);
        firstRevision = std::to_string(*revision_of(project));
        const std::string first = once(clip, "op-0", firstRevision);
        ASSERT_NE(first.find("done op-0 " + std::to_string(2 * done + 2)), std::string::npos) << first;
        ++done;
    }
    ASSERT_FALSE(firstRevision.empty());
    // op-0's recordings may still lack their identity: their jobs were cancelled with the child that imported
    // them. The first rerun queues those jobs again and they commit it (background work, not the import); the
    // second rerun then finds nothing left to do.
    const std::string settle = once(clip, "op-0", firstRevision);
    ASSERT_NE(settle.find("done op-0 " + std::to_string(2 * done)), std::string::npos) << settle;
    const std::string before = read_file(project / "project.json");
    const std::string rerun = once(clip, "op-0", firstRevision);
    EXPECT_NE(rerun.find("done op-0 " + std::to_string(2 * done)), std::string::npos) << rerun;
    EXPECT_EQ(read_file(project / "project.json"), before);
    const std::string otherClip = (folder.path() / "other.mp4").string();
    fs::copy_file(clip, otherClip);
    const std::string other = once(otherClip, "op-0", firstRevision);
    EXPECT_NE(other.find("error op-0 operation_conflict"), std::string::npos) << other;
    EXPECT_EQ(read_file(project / "project.json"), before);
    EXPECT_GE(kills, std::min(kFewestKills, maximumKills));
    // Whatever temporaries the kills left, the last runs' openings removed them.
    std::vector<std::string> temporaries;
    for (const auto& entry : fs::recursive_directory_iterator(project))
        if (entry.path().extension() == ".tmp") temporaries.push_back(entry.path().string());
    EXPECT_EQ(temporaries, std::vector<std::string>{});
    std::printf("%d kills, %zu imports committed\n", kills, done);
}

}  // namespace
}  // namespace tessary::project
