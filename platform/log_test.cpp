/*
 * Checks which observer receives a message and the exact bytes of a journal entry. The first test
 * logs through the process-wide log and compares what its observers gathered; the second calls
 * journal_datagram directly, so it does not depend on a running journal.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::platform {
namespace {

// Owns its strings, because a LogEntry only holds views that may not outlive the callback.
struct Seen {
    LogLevel level;
    std::string category;
    std::string message;
    friend bool operator==(const Seen&, const Seen&) = default;
};

TEST(Log, ObserversSeeTheirCategoryFirstThenEveryCategoryAndRestoreOnScopeEnd) {
    std::vector<Seen> all, imports;
    // Declared after the vectors it fills, so it is removed before they are destroyed.
    const ScopedLogObserver every("", [&](const LogEntry& e) {
        all.push_back({e.level, std::string(e.category), std::string(e.message)});
    });
    {
        const ScopedLogObserver only("transcription", [&](const LogEntry& e) {
            imports.push_back({e.level, std::string(e.category), std::string(e.message)});
        });
        // Taken by the category's own observer alone, so it must not appear in `all`.
        log_message(LogLevel::info, "transcription", "job a failed");
        LogCategory("speech").warning("helper exited");
    }
    log_message(LogLevel::error, "transcription", "after the scope");
    EXPECT_EQ(imports, (std::vector<Seen>{{LogLevel::info, "transcription", "job a failed"}}));
    EXPECT_EQ(all, (std::vector<Seen>{{LogLevel::warning, "speech", "helper exited"},
                                      {LogLevel::error, "transcription", "after the scope"}}));
}

TEST(Log, JournalDatagramIsBinarySafe) {
    const std::string datagram = journal_datagram(LogLevel::warning, "speech", "two\nlines");
    const auto field = [](std::string name, std::string value) {
        std::string out = name + "\n";
        // Only the lowest size byte is set, which holds for values under 256 bytes; "two\nlines"
        // has 9.
        for (int i = 0; i < 8; ++i) out += static_cast<char>(i == 0 ? value.size() : 0);
        return out + value + "\n";
    };
    EXPECT_EQ(datagram, field("MESSAGE", "two\nlines") + field("PRIORITY", "4") +
                            field("SYSLOG_IDENTIFIER", "tessary") + field("TESSARY_CATEGORY", "speech"));
    // A package's own fields come after the usual ones.
    EXPECT_EQ(journal_datagram(LogLevel::error, "Brenvale.ASR", "lost", {{"BRENVALE_SUBSYSTEM", "com.x"}}),
              field("MESSAGE", "lost") + field("PRIORITY", "3") + field("SYSLOG_IDENTIFIER", "tessary") +
                  field("TESSARY_CATEGORY", "Brenvale.ASR") + field("BRENVALE_SUBSYSTEM", "com.x"));
}

}  // namespace
}  // namespace tessary::platform
