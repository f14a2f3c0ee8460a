/*
 * Keeps one project in memory and answers commits the way the collection code expects of a store,
 * without touching the disk. commitCollection checks the caller's project against the held one,
 * stamps the current revision into the request, hands that text to the recorder and then goes
 * through apply, which changes the snapshot. Tests set the public switches beforehand and read the
 * counters and the command list afterwards. Both commit methods ignore their stop token.
 */
#pragma once

// Test support only: a project store stand-in for the collection tests.

#include "TessaryProject/collection_store.hpp"

#include <map>
#include <string>
#include <vector>

namespace tessary::project::testing {

// Holds one committed snapshot and applies relink_asset requests to it, with receipts by operation id and,
// like the edit core, no new revision when a request changes nothing. It can answer project_busy a number of
// times first, or fail every commit.
class FakeCollectionStore : public CollectionStore {
public:
    FakeCollectionStore(std::filesystem::path directory, model::Project project) : m_directory(std::move(directory)) {
        m_snapshot.project = std::move(project);
    }

    std::filesystem::path directory() const override { return m_directory; }
    model::Snapshot committedSnapshot() override { return m_snapshot; }

    // A commit that gets past the checks also counts as an apply call. Busy answers are used up
    // one per call: with busyAnswers at 2, two calls are refused and the third finds 0 here and
    // again in apply.
    Result<model::Snapshot> commitCollection(std::string_view request, const model::Project& expected,
                                             const RecordRequest& recordRequest, std::stop_token) override {
        ++commitCalls;
        if (busyAnswers > 0) {
            --busyAnswers;
            return std::unexpected(StoreError{"project_busy", "Another edit is finishing. Try again."});
        }
        // Revision and transcripts are copied over before comparing, so a change in those two does
        // not make the request stale, while any other difference does.
        model::Project adjusted = expected;
        adjusted.revision = m_snapshot.project.revision;
        adjusted.transcripts = m_snapshot.project.transcripts;
        if (adjusted != m_snapshot.project)
            return std::unexpected(StoreError{"stale_revision", "The project changed while collecting assets."});
        auto parsed = platform::parse_json(request).value();
        // Replaces the caller's revision with the current one. If the caller expected revision 3
        // and the store is at 5 with only transcripts changed, the request carries 5 and passes
        // the check in apply.
        parsed.as_object()["expectedRevision"] = m_snapshot.project.revision;
        const std::string final = platform::write_json(parsed, platform::JsonStyle::compact).value();
        // The recorder gets the exact text that is applied, and gets it first; if it fails,
        // nothing has changed. With failCommits set, the request is recorded before the commit
        // fails.
        if (auto recorded = recordRequest(final); !recorded) return std::unexpected(recorded.error());
        return apply(final, {});
    }

    // Expects a well-formed request: the parsed value and its members are used without a check.
    Result<model::Snapshot> apply(std::string_view request, std::stop_token) override {
        ++applyCalls;
        if (busyAnswers > 0) {
            --busyAnswers;
            return std::unexpected(StoreError{"project_busy", "Another edit is finishing. Try again."});
        }
        if (failCommits) return std::unexpected(StoreError{"write_failed", "The project could not be saved."});
        const platform::JsonValue parsed = platform::parse_json(request).value();
        const std::string operation = parsed.find("operationId")->as_string();
        // Looked up before the revision check, so repeating a finished operation succeeds even
        // though its expected revision is now out of date.
        if (m_receipts.contains(operation)) return m_snapshot;
        if (parsed.find("expectedRevision")->as_uint64() != m_snapshot.project.revision)
            return std::unexpected(StoreError{"stale_revision", "The project changed."});
        model::Project next = m_snapshot.project;
        for (const platform::JsonValue& command : parsed.find("commands")->as_array()) {
            requests.push_back(command);
            for (model::Asset& asset : next.assets) {
                if (asset.id != command.find("assetId")->as_string()) continue;
                asset.locator = {command.find("locator")->find("kind")->as_string(),
                                 command.find("locator")->find("path")->as_string()};
                asset.contentHash = command.find("contentHash")->as_string();
            }
        }
        if (next != m_snapshot.project) {
            ++next.revision;
            m_snapshot.project = std::move(next);
        }
        // Also kept when nothing changed; the refusals above return without leaving a receipt, so
        // those operations can be tried again.
        m_receipts[operation] = true;
        return m_snapshot;
    }

    int busyAnswers = 0;
    bool failCommits = false;
    int commitCalls = 0;
    int applyCalls = 0;
    std::vector<platform::JsonValue> requests;  // every relink command applied, in order

private:
    std::filesystem::path m_directory;
    model::Snapshot m_snapshot;
    std::map<std::string, bool> m_receipts;
};

}  // namespace tessary::project::testing
