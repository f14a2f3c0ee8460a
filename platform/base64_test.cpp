#include "platform/base64.hpp"

#include <gtest/gtest.h>

namespace tessary::platform {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
    const std::pair<std::string_view, std::string_view> known[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& [bytes, text] : known) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_encode(std::string(bytes.data(), bytes.size())), text);
        EXPECT_EQ(base64_length(bytes.size()), text.size());
        std::string appended = "{\"a\":\"";
        base64_append(appended, bytes);
        EXPECT_EQ(appended, "{\"a\":\"" + std::string(text));
        EXPECT_EQ(base64_decode(text), std::string(bytes.data(), bytes.size()));
    }
    for (std::string_view bad : {"Zg=", "Zg=a", "Z===", "Zh==", "Zm9v\n", "Z@==", "=Zg="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

}  // namespace
}  // namespace tessary::platform
