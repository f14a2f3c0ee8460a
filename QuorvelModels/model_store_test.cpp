/*
 * Exercises the model store on real folders: lookup and verification of entries, partial
 * downloads, uses records and garbage collection. Tests usually build a complete entry with
 * install, damage or lock one thing, and check both the returned value and what is left on disk.
 * The collection tests rest on one rule: an entry goes only when it is complete, unused and
 * unlocked. Locks are taken within the test process to stand for another application.
 */
#include "QuorvelModels/model_store.hpp"

#include "QuorvelModels/model_file_lock.hpp"
#include "QuorvelModels/model_store_names.hpp"
#include "QuorvelModels/testing/test_support.hpp"
#include "platform/random_uuid.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;
using testing::make_manifest;
using testing::pinned_file;
using testing::read_file;
using testing::write_file;

class ModelStoreTest : public testing::TempFolder {
protected:
    // The base set-up runs first because the root is built from m_temp. The store folder is not
    // created here, so tests can also see how an absent store behaves.
    void SetUp() override {
        TempFolder::SetUp();
        m_root = m_temp / "store";
    }
    // Places the manifest's entry as the installer leaves it.
    void install(const ModelManifest& manifest, const std::map<std::string, std::string>& contents) {
        // The record is written after the files and is what makes the folder count as installed;
        // the "no record" case below shows that files alone are not enough.
        ModelStore store(m_root);
        ASSERT_TRUE(store.prepareFolders().has_value());
        for (const auto& [path, bytes] : contents) write_file(store.entryPath(manifest) / path, bytes);
        ASSERT_TRUE(store.writeEntryRecord(manifest).has_value());
    }
    fs::path m_root;
    // The contents below must match these pinned files in path and bytes, or install would leave
    // an entry that fails verification.
    const ModelManifest m_manifest = make_manifest({pinned_file("a.bin", "alpha"), pinned_file("sub/b.bin", "beta")});
    const std::map<std::string, std::string> m_contents{{"a.bin", "alpha"}, {"sub/b.bin", "beta"}};
};

TEST_F(ModelStoreTest, InstalledAndVerifiedEntries) {
    // The root is brought into standard form, so "store/./x/.." equals "store" although x does not
    // exist.
    ModelStore store(m_root / "." / "x" / "..");
    EXPECT_EQ(store.root(), m_root);
    // A store that does not exist yet simply has no entry.
    EXPECT_EQ(store.installedEntry(m_manifest), std::nullopt);
    install(m_manifest, m_contents);
    EXPECT_EQ(store.installedEntry(m_manifest), store.entryPath(m_manifest));
    auto verified = store.verifiedEntry(m_manifest);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, store.entryPath(m_manifest));

    // Same size, other bytes: cheap lookup passes, verification names the file.
    write_file(store.entryPath(m_manifest) / "sub/b.bin", "BETA");
    EXPECT_TRUE(store.installedEntry(m_manifest).has_value());
    auto mismatch = store.verifiedEntry(m_manifest);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), Error(ModelStoreError::integrity("sub/b.bin")));

    // The right bytes are restored first, so the empty folder is the only difference tested next.
    write_file(store.entryPath(m_manifest) / "sub/b.bin", "beta");
    fs::create_directories(store.entryPath(m_manifest) / "empty-folder");  // changes nothing
    EXPECT_TRUE(store.installedEntry(m_manifest).has_value());
}

// Each case spoils one thing in a complete entry. The entry must then count as not installed,
// without an error, and garbage collection must leave it in place even though no application uses
// it.
TEST_F(ModelStoreTest, EntriesThatAreNotInstalled) {
    const std::string entry = m_manifest.entryName();
    const ModelManifest other = make_manifest({pinned_file("a.bin", "alpha")}, "acme/other");
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> spoil;
    };
    const Case cases[] = {
        {"extra file", [](const fs::path& f) { write_file(f / "notes.txt", "x"); }},
        {"extra hidden file", [](const fs::path& f) { write_file(f / ".DS_Store", "x"); }},
        {"file is a link",
         [&](const fs::path& f) {
             // The link leads to exactly the pinned bytes, so it can only be refused for being a
             // link.
             fs::rename(f / "a.bin", m_temp / "a.bin");
             fs::create_symlink(m_temp / "a.bin", f / "a.bin");
         }},
        {"folder is a link",
         [&](const fs::path& f) {
             fs::rename(f, m_temp / "real");
             fs::create_directory_symlink(m_temp / "real", f);
         }},
        {"record version 2",
         [&](const fs::path&) {
             const fs::path record = m_root / ".entries" / (entry + ".json");
             std::string text = read_file(record);
             // 12 is the length of the replaced text, from the opening quote of "version" through
             // the digit 1.
             text.replace(text.find("\"version\": 1"), 12, "\"version\": 2");
             write_file(record, text);
         }},
        {"record too large",
         [&](const fs::path&) {
             // One byte over the limit, the smallest size that is too large.
             write_file(m_root / ".entries" / (entry + ".json"), std::string(kStoreRecordLimit + 1, ' '));
         }},
        {"record of another manifest",
         [&](const fs::path&) {
             // The record is valid in itself but describes acme/other; renaming it over the
             // entry's own record leaves a name and a manifest that disagree.
             ASSERT_TRUE(ModelStore(m_root).writeEntryRecord(other).has_value());
             fs::rename(m_root / ".entries" / (other.entryName() + ".json"), m_root / ".entries" / (entry + ".json"));
         }},
        {"no record", [&](const fs::path&) { fs::remove(m_root / ".entries" / (entry + ".json")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary folder. The targets left by the two link cases lie outside
        // the store and have to be cleared as well.
        fs::remove_all(m_root);
        fs::remove_all(m_temp / "real");
        fs::remove(m_temp / "a.bin");
        install(m_manifest, m_contents);
        ModelStore store(m_root);
        c.spoil(store.entryPath(m_manifest));
        EXPECT_EQ(store.installedEntry(m_manifest), std::nullopt);
        auto verified = store.verifiedEntry(m_manifest);
        ASSERT_TRUE(verified.has_value());
        // Success holding nothing means "not installed", which is distinct from the integrity
        // error for an installed entry with wrong bytes.
        EXPECT_EQ(*verified, std::nullopt);
        // No uses are recorded here, so only the damage keeps the entry from being collected.
        auto collected = store.collectGarbage();
        ASSERT_TRUE(collected.has_value()) << collected.error().message();
        EXPECT_TRUE(collected->empty());
        // symlink_status looks at the link itself, which matters in the case where the entry
        // folder is a link.
        EXPECT_TRUE(fs::exists(fs::symlink_status(store.entryPath(m_manifest))));
    }
}

TEST_F(ModelStoreTest, PartialBytesAndDiscard) {
    ModelStore store(m_root);
    // Discarding in an absent store reports that nothing was there and must not create the store's
    // folders as a side effect.
    auto absent = store.discardPartial(m_manifest);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(*absent);
    EXPECT_FALSE(fs::exists(m_root));

    ASSERT_TRUE(store.prepareFolders().has_value());
    EXPECT_EQ(store.partialBytes(m_manifest), 0);
    const fs::path partial = store.partialFolder(m_manifest.entryName());
    write_file(partial / "a.bin", "alpha and more");  // longer than pinned: counts as 5
    write_file(partial / "sub/b.bin", "be");
    write_file(partial / "foreign", "xxxxxxxx");
    // 5 for a.bin, capped at its pinned size, plus 2 for "be"; the file that the manifest does not
    // list adds nothing.
    EXPECT_EQ(store.partialBytes(m_manifest), 7);

    // Holding the entry's lock plays the part of another application in the middle of a download.
    auto lock = ModelFileLock::tryAcquire(store.lockFile(m_manifest.entryName()));
    ASSERT_TRUE(lock.has_value() && lock->has_value());
    auto busy = store.discardPartial(m_manifest);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(),
              Error(ModelStoreError::unavailable("another app is downloading " + m_manifest.entryName())));
    // Once the lock is released the same call succeeds, so the lock alone was the obstacle.
    lock->reset();
    auto discarded = store.discardPartial(m_manifest);
    ASSERT_TRUE(discarded.has_value());
    EXPECT_TRUE(*discarded);
    EXPECT_FALSE(fs::exists(partial));
    auto again = store.discardPartial(m_manifest);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);

    // This plain remove works only on an empty folder, so the discard must have left nothing
    // behind in .partial.
    fs::remove(m_root / ".partial");
    fs::create_directory(m_temp / "elsewhere");
    // A linked .partial would lead the discard outside the store; it has to be refused with the
    // link's path as payload.
    fs::create_directory_symlink(m_temp / "elsewhere", m_root / ".partial");
    auto linked = store.discardPartial(m_manifest);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), Error(ModelStoreError::unsafePath((m_root / ".partial").string())));
}

TEST_F(ModelStoreTest, RecordUses) {
    ModelStore store(m_root);
    struct Case {
        std::string identifier;
        bool valid;
    };
    // The last valid and first invalid lengths are 255 and 256. The others break the rule for the
    // first character or use a character outside letters, digits, dots and dashes.
    const Case cases[] = {{"", false},
                          {"-app", false},
                          {".app", false},
                          {"my app", false},
                          {"my_app", false},
                          {std::string(256, 'a'), false},
                          {"com.tessary.app", true},
                          {std::string(255, 'a'), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(isValidAppIdentifier(c.identifier), c.valid);
        if (!c.valid) {
            // An empty list of manifests leaves the identifier as the only thing that can be
            // wrong.
            auto recorded = store.recordUses(c.identifier, {});
            ASSERT_FALSE(recorded.has_value());
            EXPECT_EQ(recorded.error(), Error(ModelStoreError::invalidManifest("invalid app identifier")));
        }
    }
    const ModelManifest b = make_manifest({pinned_file("x", "1")}, "acme/b");
    const ModelManifest a = make_manifest({pinned_file("x", "1")}, "acme/a");
    // Given as b, a, b to show that the record is sorted and keeps the duplicate.
    ASSERT_TRUE(store.recordUses("com.tessary.app", {b, a, b}).has_value());
    const std::string record = read_file(m_root / ".uses" / "com.tessary.app.json");
    // The whole text is compared, including the indentation, the final line break and the keys in
    // alphabetical order, which differs from the order in which recordUses lists them.
    EXPECT_EQ(record, "{\n  \"app\": \"com.tessary.app\",\n  \"models\": [\n    \"" + a.entryName() + "\",\n    \"" +
                          b.entryName() + "\",\n    \"" + b.entryName() + "\"\n  ],\n  \"version\": 1\n}\n");
    struct stat status {};
    ASSERT_EQ(::stat((m_root / ".uses" / "com.tessary.app.json").c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // Disabled recording accepts a valid identifier without creating anything, yet still refuses a
    // bad one.
    ModelStore disabled(m_temp / "disabled", ModelStore::UsesRecording::disabled());
    EXPECT_TRUE(disabled.recordUses("com.tessary.app", {a}).has_value());
    EXPECT_FALSE(disabled.recordUses("bad id", {a}).has_value());
    EXPECT_FALSE(fs::exists(m_temp / "disabled"));

    ModelStore directory(m_root, ModelStore::UsesRecording::directory(m_temp / "app-uses"));
    ASSERT_TRUE(directory.recordUses("com.other.app", {m_manifest}).has_value());
    auto referenced = directory.referencedEntryNames();
    ASSERT_TRUE(referenced.has_value());
    // a and b come from the store's own .uses folder and the third name from app-uses; the
    // duplicate b appears once.
    EXPECT_EQ(*referenced, (std::set<std::string>{a.entryName(), b.entryName(), m_manifest.entryName()}));
}

// One run over a store that holds something of every sort: complete entries that are unused, used
// and locked, a file with an entry's name, partial downloads with and without a use, and trash
// with matching and foreign names.
TEST_F(ModelStoreTest, CollectGarbageRemovesOnlyUnusedCompleteFreeEntries) {
    const ModelManifest used = make_manifest({pinned_file("w", "used")}, "acme/used");
    const ModelManifest locked = make_manifest({pinned_file("w", "locked")}, "acme/locked");
    install(m_manifest, m_contents);
    install(used, {{"w", "used"}});
    install(locked, {{"w", "locked"}});
    ModelStore store(m_root);
    ASSERT_TRUE(store.recordUses("com.tessary.app", {used}).has_value());
    write_file(m_root / ("acme--file@" + testing::kRevision), "a regular file named like an entry");
    write_file(store.partialFolder("acme--gone@" + testing::kRevision) / "w", "part");
    // The uses record protects the partial download of a used model as well as its entry.
    write_file(store.partialFolder(used.entryName()) / "w", "part");
    const std::string trash_item = m_manifest.entryName() + "." + platform::random_uuid();
    write_file(m_root / ".trash" / trash_item / "x", "left by a crash");
    write_file(m_root / ".trash" / "other-name" / "x", "not ours");

    // The test relies on a second attempt in the same process finding this lock taken.
    auto held = ModelFileLock::tryAcquire(store.lockFile(locked.entryName()));
    ASSERT_TRUE(held.has_value() && held->has_value());
    auto collected = store.collectGarbage();
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    // Only the complete entry is reported, although a partial download and a trash item are
    // cleared in the same run.
    EXPECT_EQ(*collected, std::vector<std::string>{m_manifest.entryName()});
    EXPECT_FALSE(fs::exists(store.entryPath(m_manifest)));
    // The record has to go together with the folder.
    EXPECT_FALSE(fs::exists(m_root / ".entries" / (m_manifest.entryName() + ".json")));
    EXPECT_TRUE(store.installedEntry(used).has_value());
    EXPECT_TRUE(store.installedEntry(locked).has_value());
    EXPECT_TRUE(fs::exists(m_root / ("acme--file@" + testing::kRevision)));
    EXPECT_FALSE(fs::exists(store.partialFolder("acme--gone@" + testing::kRevision)));
    EXPECT_TRUE(fs::exists(store.partialFolder(used.entryName())));
    EXPECT_FALSE(fs::exists(m_root / ".trash" / trash_item));
    EXPECT_TRUE(fs::exists(m_root / ".trash" / "other-name"));

    held->reset();  // the locked entry goes at the next collection
    collected = store.collectGarbage();
    ASSERT_TRUE(collected.has_value());
    // The locked entry was kept only for its lock: it is unused and complete, so the second run
    // removes it.
    EXPECT_EQ(*collected, std::vector<std::string>{locked.entryName()});
}

TEST_F(ModelStoreTest, CollectGarbageRereadsUsesUnderTheEntryLock) {
    install(m_manifest, m_contents);
    ModelStore store(m_root);
    // The collection read the uses before this application recorded its use; the removal step must not
    // trust that earlier read.
    ASSERT_TRUE(store.recordUses("com.late.app", {m_manifest}).has_value());
    // Calling collectEntry directly bypasses the first filter in collectGarbage, so only its own
    // reading of the uses can keep the entry.
    auto removed = store.collectEntry(m_manifest.entryName());
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(store.installedEntry(m_manifest).has_value());

    write_file(store.partialFolder(m_manifest.entryName()) / "a.bin", "al");
    // Success looks the same whether or not the folder was moved, so its existence is checked
    // afterwards.
    ASSERT_TRUE(store.collectPartial(m_manifest.entryName()).has_value());
    EXPECT_TRUE(fs::exists(store.partialFolder(m_manifest.entryName())));
}

// An entry that is complete and unused would be removed by any run that got past the records, so
// its survival shows that the run stopped before the first removal.
TEST_F(ModelStoreTest, CollectGarbageRefusesBadUsesRecordsBeforeRemovingAnything) {
    install(m_manifest, m_contents);
    ModelStore store(m_root);
    // This file stays for all cases; names with a leading dot are skipped and must not be the
    // cause of an error.
    write_file(m_root / ".uses" / ".hidden.tmp", "ignored");
    struct Case {
        const char* name;
        std::string file;
        std::string contents;
        std::string payload;
    };
    const Case cases[] = {
        {"not json name", "notes.txt", "{}", ".uses/notes.txt"},
        {"app differs", "a.json", R"({"version":1,"app":"b","models":[]})", ".uses/a.json"},
        {"other version", "a.json", R"({"version":2,"app":"a","models":[]})", ".uses/a.json"},
        {"malformed", "a.json", "{", ".uses/a.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(m_root / ".uses" / c.file, c.contents);
        auto collected = store.collectGarbage();
        ASSERT_FALSE(collected.has_value());
        // The payload names the record by its folder label and file name, not by its full path.
        EXPECT_EQ(collected.error(), Error(ModelStoreError::invalidRecord(c.payload)));
        EXPECT_TRUE(store.installedEntry(m_manifest).has_value());
        // Removing the file leaves the next case with its own bad record as the only one.
        fs::remove(m_root / ".uses" / c.file);
    }

    // The entry could be collected now that the bad records are gone, so only the disabled mode
    // keeps it.
    ModelStore disabled(m_root, ModelStore::UsesRecording::disabled());
    auto nothing = disabled.collectGarbage();
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());
    EXPECT_TRUE(store.installedEntry(m_manifest).has_value());
    // A missing root is an empty result, not an error.
    auto no_root = ModelStore(m_temp / "absent").collectGarbage();
    ASSERT_TRUE(no_root.has_value());
    EXPECT_TRUE(no_root->empty());
}

}  // namespace
}  // namespace tessary::model_store
