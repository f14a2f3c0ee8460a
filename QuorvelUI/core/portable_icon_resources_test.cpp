/*
 * Tests the catalogue checks, the bounded reader and the bundle search on real files. Each test
 * works on its own copy of the built bundle, so damage in one cannot reach another. Tests that
 * alter the catalogue also compute matching pins, because otherwise the digest check would answer
 * before the check they aim at. The expected error code then tells which kind of check refused.
 * Only the process catalogue test reads the default folder instead of the copy.
 */
#include "QuorvelUI/core/portable_icon_resources.hpp"

#include <gtest/gtest.h>

#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;
using Code = IconResourceError::Code;
using namespace portable_icons;
using platform::JsonValue;
using test_support::read_file;
using test_support::write_file;

// Members and items of a catalogue being rewritten; a test that names one the catalogue lacks fails loudly.
JsonValue& member(JsonValue& value, const char* key) { return value.as_object().at(key); }
JsonValue& item(JsonValue& value, std::size_t index) { return value.as_array().at(index); }
JsonValue& icon(JsonValue& catalog, std::size_t index) { return item(member(catalog, "icons"), index); }

// A private copy of the built bundle that a test may break.
class IconBundle : public ::testing::Test {
protected:
    // Runs before each test, so the tests break the copy and leave the built bundle as it was.
    void SetUp() override {
        fs::copy(QUORVEL_ICON_BUNDLE, m_root / kBundleName, fs::copy_options::recursive);
        m_icons = m_root / kBundleName / "Icons";
    }

    // Rewrites the catalogue and answers pins that accept it, so content checks run past the digest.
    IconCatalogPins rewrite_catalog(const std::function<void(JsonValue&)>& change) {
        JsonValue json = platform::parse_json(read_file(m_icons / "manifest.json")).value();
        change(json);
        const std::string text = platform::write_json(json, platform::JsonStyle::indented).value();
        write_file(m_icons / "manifest.json", text);
        // Only the digest is replaced. The repository and revision keep their real pins, so a
        // change to the source is still refused.
        IconCatalogPins pins = pinned();
        pins.catalog_sha256 = sha256_hex(text);
        return pins;
    }

    test_support::TemporaryFolder m_folder{"quorvel-icons"};
    // Initialised from m_folder, which must therefore stay declared above it.
    const fs::path m_root = m_folder.path();
    fs::path m_icons;
};

TEST_F(IconBundle, PinnedCatalogueVerifiesEveryIcon) {
    auto catalog = load_catalog(m_icons, pinned());
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(catalog->icons.size(), all_native_icons().size());
    for (NativeIcon icon : all_native_icons()) {
        SCOPED_TRACE(std::string(raw_value(icon)));
        auto svg = portable_svg_data(icon, *catalog, m_icons);
        ASSERT_TRUE(svg) << svg.error().message;
        // A matching digest only shows that the file is the catalogued one; this shows that it
        // holds a drawing.
        EXPECT_NE(svg->find("<svg"), std::string::npos);
    }
}

TEST_F(IconBundle, ProcessCatalogueComesFromTheBuildTree) {
    // The test program lives in the build tree, one folder below the bundle.
    auto svg = portable_svg_data(NativeIcon::zoomIn);
    ASSERT_TRUE(svg) << svg.error().message;
    // The call above has already loaded the catalogue, so this looks at the stored result.
    EXPECT_TRUE(catalog().has_value());
}

TEST_F(IconBundle, OneChangedByteFailsTheDigestBeforeParsing) {
    // A trailing space is valid JSON whitespace, so the content still means the same and only the
    // digest can tell the difference.
    write_file(m_icons / "manifest.json", read_file(m_icons / "manifest.json") + " ");
    auto catalog = load_catalog(m_icons, pinned());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().code, Code::invalid_catalog);
    EXPECT_EQ(catalog.error().user_description(), "The bundled icon resources could not be read.");
}

TEST_F(IconBundle, ContentChecks) {
    struct Case {
        const char* name;
        std::function<void(JsonValue&)> change;
        Code want;
    };
    // Each case alters one thing. Removing an icon fails on the count, while repeating a role
    // keeps the count and fails on the set of roles. The last two fail while decoding, hence json.
    const Case cases[] = {
        {"version 2", [](JsonValue& j) { member(j, "version") = 2; }, Code::invalid_catalog},
        {"other repository", [](JsonValue& j) { member(member(j, "source"), "repository") = "deb:other"; },
         Code::invalid_catalog},
        {"other revision", [](JsonValue& j) { member(member(j, "source"), "revision") = "44-1"; },
         Code::invalid_catalog},
        {"one icon too few",
         [](JsonValue& j) { member(j, "icons").as_array().erase(member(j, "icons").as_array().begin()); },
         Code::invalid_catalog},
        {"repeated role", [](JsonValue& j) { member(icon(j, 1), "role") = member(icon(j, 0), "role"); },
         Code::invalid_catalog},
        {"missing key", [](JsonValue& j) { j.as_object().erase("notices"); }, Code::json},
        {"wrong type", [](JsonValue& j) { member(j, "version") = "1"; }, Code::json},
    };
    const std::string original = read_file(m_icons / "manifest.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // rewrite_catalog starts from the file on disk, so without this the changes would pile up:
        // "other repository" would still carry version 2 and fail for that reason instead.
        write_file(m_icons / "manifest.json", original);
        auto catalog = load_catalog(m_icons, rewrite_catalog(c.change));
        ASSERT_FALSE(catalog);
        EXPECT_EQ(catalog.error().code, c.want);
    }
}

TEST_F(IconBundle, EntryAndFileChecks) {
    // Takes the role's position in the enum, 15 for zoomIn, as its position in the catalogue's
    // list. load_catalog compares roles as a set, so a catalogue in another order would pass there
    // but make these cases edit the wrong entry.
    const auto index = static_cast<std::size_t>(NativeIcon::zoomIn);
    struct Case {
        const char* name;
        std::function<void(JsonValue&)> change;
        std::function<void()> damage;
        Code want;
    };
    const fs::path file = m_icons / "adwaita" / std::string(portable_file_name(NativeIcon::zoomIn));
    // change edits the catalogue before it is loaded, damage touches the files afterwards. With
    // byte count 0 the file is removed as well, so invalid_catalog instead of file_system proves
    // that the entry is refused before any open. 16385 is one above the limit, while 1 is in range
    // and fails only against the real size. The changed file keeps its length, which leaves the
    // digest to catch it.
    const Case cases[] = {
        {"upper-case digest",
         [&](JsonValue& j) {
             std::string sha = member(icon(j, index), "sha256").as_string();
             for (char& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             member(icon(j, index), "sha256") = sha;
         },
         {},
         Code::invalid_resource},
        {"byte count 0, file not opened", [&](JsonValue& j) { member(icon(j, index), "byteCount") = 0; },
         [&] { fs::remove(file); }, Code::invalid_catalog},
        {"byte count 16385",
         [&](JsonValue& j) { member(icon(j, index), "byteCount") = 16385; },
         {},
         Code::invalid_catalog},
        {"wrong byte count",
         [&](JsonValue& j) { member(icon(j, index), "byteCount") = 1; },
         {},
         Code::invalid_resource},
        {"file of another role",
         [&](JsonValue& j) { member(icon(j, index), "file") = "adwaita/zoom-out-symbolic.svg"; },
         {},
         Code::invalid_catalog},
        {"changed file", {}, [&] { write_file(file, read_file(file).replace(0, 1, "X")); }, Code::invalid_resource},
        {"missing file", {}, [&] { fs::remove(file); }, Code::file_system},
    };
    const std::string original_catalog = read_file(m_icons / "manifest.json");
    const std::string original_file = read_file(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may have altered the catalogue, the icon file or both, so both are put back.
        write_file(m_icons / "manifest.json", original_catalog);
        write_file(file, original_file);
        // Calling an empty std::function throws, so a case without a change gets one that does
        // nothing.
        const IconCatalogPins pins = rewrite_catalog(c.change ? c.change : [](JsonValue&) {});
        auto catalog = load_catalog(m_icons, pins);
        // Loading must succeed even with a bad entry, since byte counts, file names and digests
        // are checked only when an icon is requested.
        ASSERT_TRUE(catalog) << catalog.error().message;
        if (c.damage) c.damage();
        auto svg = portable_svg_data(NativeIcon::zoomIn, *catalog, m_icons);
        ASSERT_FALSE(svg);
        EXPECT_EQ(svg.error().code, c.want) << svg.error().message;
    }
}

TEST_F(IconBundle, BoundedReaderRefusesUnsafePathsBeforeTouchingTheDisk) {
    // "adwaita//x.svg" and "a/b/c" have three pieces; the others contain a refused one. The root
    // does not exist, so a path that reached the disk would give file_system instead of
    // invalid_resource.
    const char* const bad[] = {
        "adwaita//x.svg", "/manifest.json", "a/b/c", "..", "adwaita/..", ".", "adwaita\\x.svg", "", "adwaita/"};
    for (const char* path : bad) {
        SCOPED_TRACE(path);
        auto bytes = read_resource(path, 100, "/nonexistent-root");
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().code, Code::invalid_resource);
    }
    EXPECT_TRUE(read_resource("manifest.json", kCatalogMaxBytes, m_icons));
}

TEST_F(IconBundle, BoundedReaderLimitsAndLinks) {
    write_file(m_icons / "exact", std::string(100, 'a'));
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
    EXPECT_TRUE(read_resource("exact", 100, m_icons));
    auto over = read_resource("exact", 99, m_icons);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, Code::invalid_resource);

    write_file(m_icons / "empty", "");
    EXPECT_EQ(read_resource("empty", 100, m_icons).error().code, Code::invalid_resource);
    EXPECT_EQ(read_resource("adwaita", 100, m_icons).error().code, Code::invalid_resource) << "a folder";

    // A linked folder is refused even though the files behind it are right.
    fs::rename(m_icons / "adwaita", m_root / "real");
    fs::create_directory_symlink(m_root / "real", m_icons / "adwaita");
    auto linked = read_resource("adwaita/zoom-in-symbolic.svg", kIconMaxBytes, m_icons);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, Code::invalid_resource);

    // The target was readable at this same limit above, so being a link is the only reason for the
    // refusal.
    fs::create_symlink(m_icons / "exact", m_icons / "link");
    EXPECT_EQ(read_resource("link", 100, m_icons).error().code, Code::invalid_resource);
}

TEST_F(IconBundle, FindsTheBundle) {
    const fs::path bundle = m_root / kBundleName;
    fs::create_directories(m_root / "bin");
    // Neither the resources folder nor "bin" holds a bundle, so the third candidate, beside "bin",
    // is the one found.
    auto beside_parent = icons_directory(m_root / "bin", m_root / "no-resources");
    ASSERT_TRUE(beside_parent) << beside_parent.error().message;
    EXPECT_EQ(*beside_parent, bundle / "Icons");
    // The folder need not exist, as only its extension is looked at. The bundle does lie in its
    // parent, so the failure shows that an application does not fall back to the other places.
    auto app = icons_directory(m_root / "Tessary.APP", std::nullopt);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, Code::invalid_resource);
    EXPECT_EQ(icons_directory("/nonexistent/bin", std::nullopt).error().code, Code::invalid_resource);

    // The same folder is put back as a link, so the contents still fit and only the link can be
    // refused.
    fs::rename(bundle / "Icons", m_root / "Icons");
    fs::create_directory_symlink(m_root / "Icons", bundle / "Icons");
    EXPECT_EQ(validated_icons_directory(bundle).error().code, Code::invalid_resource);
}

}  // namespace
}  // namespace tessary::ui
