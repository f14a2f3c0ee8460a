/*
 * Tests the icon role table through its public lookups. Each role's raw value must lead back to
 * that role, the kit's first roles must keep their order, and a symbol name must find the role
 * that puts it first before any role that lists it later. The expected strings are written out by
 * hand, so a changed table row shows up here.
 */
#include "QuorvelUI/core/native_icon.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tessary::ui {
namespace {

TEST(NativeIcon, RawValuesRoundTripAndAreCaseSensitive) {
    std::set<std::string_view> raws;
    for (NativeIcon icon : all_native_icons()) {
        SCOPED_TRACE(std::string(raw_value(icon)));
        EXPECT_EQ(native_icon_from_raw(raw_value(icon)), icon);
        // insert answers false in second for a string already in the set, so two roles sharing a
        // raw value fail at the later one.
        EXPECT_TRUE(raws.insert(raw_value(icon)).second) << "raw values are unique";
        EXPECT_FALSE(system_symbol_names(icon).empty());
        EXPECT_EQ(system_symbol_name(icon), system_symbol_names(icon).front());
        EXPECT_FALSE(default_label(icon).empty());
        EXPECT_TRUE(portable_file_name(icon).ends_with(".svg"));
    }
    EXPECT_EQ(native_icon_from_raw("zoomIn"), NativeIcon::zoomIn);
    EXPECT_EQ(native_icon_from_raw("ZoomIn"), std::nullopt);
    EXPECT_EQ(native_icon_from_raw(""), std::nullopt);
}

TEST(NativeIcon, KeepsTheKitsFirstNineteenRolesInOrder) {
    const char* const first[] = {
        "add",   "newDocument", "openFolder", "addToCollection", "preview",   "layers",     "locateFile",
        "link",  "info",        "text",       "chevronDown",     "chevronUp", "viewfinder", "play",
        "pause", "zoomIn",      "zoomOut",    "split",           "restore"};
    // Must stop the test on failure: the loop indexes the role list up to the size of first.
    ASSERT_GE(all_native_icons().size(), std::size(first));
    for (std::size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(raw_value(all_native_icons()[i]), first[i]);
    EXPECT_EQ(default_label(NativeIcon::zoomIn), "Zoom in");
    EXPECT_EQ(default_label(NativeIcon::info), "Information");
    ASSERT_EQ(system_symbol_names(NativeIcon::restore).size(), 2u);
    EXPECT_EQ(system_symbol_names(NativeIcon::restore)[1], "arrow.backward");
}

TEST(NativeIcon, FindsTheRoleForASymbolName) {
    struct Case {
        const char* name;
        std::optional<NativeIcon> want;
    };
    const Case cases[] = {{"plus", NativeIcon::add},  // first name of add, a later name of others
                          {"eye.slash", NativeIcon::eyeSlash},
                          {"text.quote", NativeIcon::transcript},
                          {"magnifyingglass", NativeIcon::search},  // search's first beats locateFile's second
                          {"arrow.backward", NativeIcon::restore},  // only a later name
                          {"no.such.symbol", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals covers hits and misses alike: an unknown name must give an empty
        // result, not some default role.
        EXPECT_EQ(native_icon_for_symbol(c.name), c.want);
    }
}

}  // namespace
}  // namespace tessary::ui
