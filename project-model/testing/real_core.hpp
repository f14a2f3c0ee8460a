#pragma once

// Helpers of the tests that run the real edit-core library (its path comes from ctest's environment): a session
// driven through the C functions directly, to see the exact text the core writes, and the strict round trip
// of a snapshot through the mirror, compared through the core's own writer on both sides.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "project-model/core_library.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"

namespace tessary::model::testing {

using Library = std::shared_ptr<const CoreLibrary>;

inline std::optional<std::filesystem::path> real_core() {
    const char* path = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (path == nullptr) return std::nullopt;
    return std::filesystem::path(path);
}

// A session of the core driven directly through its C functions, to see the exact text the core writes.
class RawSession {
public:
    // A session of the project text, or of a new untitled project.
    RawSession(Library library, const std::optional<std::string>& project)
        : m_library(std::move(library)), m_session(m_library->create(project ? project->c_str() : nullptr)) {}
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;
    ~RawSession() { m_library->freeSession(m_session); }

    [[nodiscard]] bool is_open() const { return m_session != nullptr; }
    [[nodiscard]] std::string snapshot() const { return m_library->take_text(m_library->read(m_session)).value_or(""); }
    [[nodiscard]] std::string apply(const std::string& request) {
        return m_library->take_text(m_library->apply(m_session, request.c_str())).value_or("");
    }

private:
    Library m_library;
    TessarySession* m_session;
};

// The "value" of an ok envelope as a tree; a failed test (and a null tree) for anything else.
inline platform::JsonValue envelope_value(const std::string& envelope) {
    auto tree = platform::parse_json(envelope);
    EXPECT_TRUE(tree) << envelope.substr(0, 300);
    if (!tree) return {};
    const platform::JsonValue* ok = tree->find("ok");
    EXPECT_TRUE(ok != nullptr && ok->is_bool() && ok->as_bool()) << envelope.substr(0, 300);
    const platform::JsonValue* value = tree->find("value");
    return value != nullptr ? *value : platform::JsonValue();
}

// The compact text of an ok envelope's value, such as the snapshot of a RawSession.
inline std::string value_text(const std::string& envelope) {
    return platform::write_json(envelope_value(envelope), platform::JsonStyle::compact).value_or("");
}

// The path of the first place where two trees differ, with both values there; empty when they are equal.
inline std::string first_difference(const platform::JsonValue& want, const platform::JsonValue& got,
                                    const std::string& path) {
    if (want.is_object() && got.is_object()) {
        for (const auto& [key, member] : want.as_object()) {
            const platform::JsonValue* other = got.find(key);
            if (other == nullptr) return path + "." + key + ": missing in the copy";
            if (auto found = first_difference(member, *other, path + "." + key); !found.empty()) return found;
        }
        for (const auto& [key, member] : got.as_object())
            if (want.find(key) == nullptr) return path + "." + key + ": only in the copy";
        return {};
    }
    if (want.is_array() && got.is_array()) {
        const auto& a = want.as_array();
        const auto& b = got.as_array();
        if (a.size() != b.size())
            return path + ": " + std::to_string(a.size()) + " elements, the copy " + std::to_string(b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto found = first_difference(a[i], b[i], path + "[" + std::to_string(i) + "]"); !found.empty())
                return found;
        return {};
    }
    if (want == got) return {};
    return path + ": " + platform::write_json(want, platform::JsonStyle::compact).value_or("?") + ", the copy " +
           platform::write_json(got, platform::JsonStyle::compact).value_or("?");
}

// Writes the snapshot's project with the mirror and checks that the core accepts it (through CoreSession, as the
// store opens documents) and gives back exactly the document and plan of the original snapshot text.
inline void expect_mirror_round_trip(const Library& library, const std::filesystem::path& path,
                                     const std::string& snapshot_text) {
    auto snapshot = decode<Snapshot>(snapshot_text);
    ASSERT_TRUE(snapshot) << snapshot.error().diagnostic();
    auto written = jsonData(snapshot->project);
    ASSERT_TRUE(written) << written.error().diagnostic();

    auto reopened = CoreSession::create(*written, path);
    ASSERT_TRUE(reopened) << reopened.error().diagnostic() << "\n" << *written;
    auto reread = reopened->snapshot();
    ASSERT_TRUE(reread) << reread.error().diagnostic();
    EXPECT_EQ(reread->project, snapshot->project);
    EXPECT_EQ(reread->plan(), snapshot->plan());

    RawSession again(library, *written);
    ASSERT_TRUE(again.is_open());
    const platform::JsonValue original = envelope_value("{\"ok\":true,\"value\":" + snapshot_text + "}");
    const platform::JsonValue copy = envelope_value(again.snapshot());
    for (const char* part : {"project", "renderPlan"}) {
        ASSERT_TRUE(original.find(part) != nullptr && copy.find(part) != nullptr);
        EXPECT_EQ(first_difference(*original.find(part), *copy.find(part), part), "");
    }
}

}  // namespace tessary::model::testing
