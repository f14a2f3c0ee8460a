#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/detail/http_client.hpp"
#include "Brenvale/model-hub/hub_listing.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/system_info.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tessary::brenvale {
namespace {

// Sets or unsets environment variables for one scope.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value == nullptr) {
                ::unsetenv(name);
            } else {
                ::setenv(name, value, 1);
            }
        }
    }
    ~Environment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(ModelRegistry, AddressesAndOverrides) {
    {
        Environment environment{{"REGISTRY_URL", "https://a.example"}, {"MODEL_REGISTRY_URL", "https://b.example"}};
        EXPECT_EQ(ModelRegistry::baseURL(), "https://a.example");
    }
    {
        Environment environment{{"REGISTRY_URL", nullptr}, {"MODEL_REGISTRY_URL", "https://b.example/"}};
        EXPECT_EQ(ModelRegistry::resolveModel("Vandrel/x", "a.json", "main").value(),
                  "https://b.example//Vandrel/x/resolve/main/a.json");
        EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/s", "main"), "https://b.example//datasets/d/s/resolve/main");
    }
    Environment environment{{"REGISTRY_URL", "https://hub.example"}, {"MODEL_REGISTRY_URL", nullptr}};
    ModelRegistry::setRepoOverride("Vandrel", "Mirror");
    ModelRegistry::setRepoOverride("Vandrel/special-coreml", "Else/where");
    ModelRegistry::setRepoOverride("Vandrel/parakeet", "Never");
    ModelRegistry::setRevisionOverride("Vandrel/silero-vad-coreml", "0123");
    EXPECT_EQ(ModelRegistry::applyRepoOverride("Vandrel/parakeet-tdt-0.6b-v3-coreml"),
              "Mirror/parakeet-tdt-0.6b-v3-coreml");
    EXPECT_EQ(ModelRegistry::applyRepoOverride("Vandrel/special-coreml"), "Else/where");
    EXPECT_EQ(ModelRegistry::applyRepoOverride("Other/x"), "Other/x");
    EXPECT_EQ(ModelRegistry::applyRevisionOverride("Vandrel/silero-vad-coreml", "main"), "0123");
    EXPECT_EQ(ModelRegistry::applyRevisionOverride("Vandrel/silero-vad-coreml-2", "main"), "main");
    EXPECT_EQ(ModelRegistry::apiModels("Vandrel/x", "tree/main").value(),
              "https://hub.example/api/models/Mirror/x/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("Vandrel/x", "tree/main").value(),
              "https://hub.example/api/datasets/Vandrel/x/tree/main");
    ModelRegistry::clearOverrides();
    Environment broken{{"REGISTRY_URL", "not a url"}};
    const auto address = ModelRegistry::resolveModel("a/b", "c", "main");
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().description, "Invalid URL construction: not a url/a/b/resolve/main/c");
}

TEST(ModelRegistry, ProxiesFromTheEnvironment) {
    testing::LogCapture log;
    {
        Environment environment{{"https_proxy", "http://user:secret@proxy.example:3128"},
                                {"http_proxy", "http://plain.example"}};
        const auto proxies = ModelRegistry::proxyDictionary();
        ASSERT_TRUE(proxies);
        EXPECT_EQ(proxies->https, (ProxyEntry{true, "proxy.example", 3128}));
        EXPECT_EQ(proxies->http, std::nullopt);  // no explicit port
    }
    const auto warnings = log.matching("Invalid HTTP proxy URL");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(log.matching("Configured HTTPS proxy: proxy.example:3128").size(), 1u);
    Environment secret{{"https_proxy", "http://user:secret@proxy.example"}, {"http_proxy", nullptr}};
    EXPECT_EQ(ModelRegistry::proxyDictionary(), std::nullopt);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    Environment none{{"https_proxy", nullptr}, {"http_proxy", nullptr}};
    EXPECT_EQ(ModelRegistry::proxyDictionary(), std::nullopt);
}

TEST(HubRequests, TokenHtmlAndPaging) {
    {
        Environment environment{{"HF_TOKEN", ""}, {"HUGGING_FACE_HUB_TOKEN", "second"}};
        EXPECT_EQ(hubAccessToken(), "");
        EXPECT_EQ(detail::hub_request("https://h/x", 5).headers, std::vector<std::string>{"Authorization: Bearer "});
        EXPECT_TRUE(detail::hub_request("http://h/x", 5).headers.empty());  // never in clear
    }
    {
        Environment environment{
            {"HF_TOKEN", nullptr}, {"HUGGING_FACE_HUB_TOKEN", nullptr}, {"HUGGINGFACEHUB_API_TOKEN", "third"}};
        EXPECT_EQ(hubAccessToken(), "third");
    }
    EXPECT_TRUE(looksLikeHTML("\n  <!DOCTYPE HTML><html>"));
    EXPECT_TRUE(looksLikeHTML("<?xml version=\"1.0\"?>"));
    EXPECT_FALSE(looksLikeHTML("[{\"path\": 1}]"));
    const auto rejected = rejectHTMLBody("  <b>" + std::string(200, 'x'), "folder");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().download->snippet, "<b>" + std::string(97, 'x'));
    EXPECT_TRUE(rejectHTMLBody("[]", "").has_value());

    auto response = [](std::vector<std::pair<std::string, std::string>> headers) {
        detail::HttpResponse r;
        r.status = 200;
        r.headers = std::move(headers);
        return r;
    };
    struct LinkCase {
        const char* name;
        const char* link;
        std::optional<std::string> next;
    };
    const LinkCase links[] = {
        {"prev then next", "<https://h/p1>; rel=\"prev\", <https://h/p3>; rel=\"next\"", "https://h/p3"},
        {"next and last", "<https://h/p2>; rel=\"next last\"", "https://h/p2"},
        {"capitals", "<https://h/P2>; REL=NEXT", "https://h/P2"},
        {"no rel", "<https://h/p2>", std::nullopt},
        {"invalid address", "<not a url>; rel=next", std::nullopt},
    };
    for (const LinkCase& c : links) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextPageURL(response({{"Link", c.link}})), c.next);
    }
    struct RetryCase {
        const char* name;
        std::optional<std::string> value;
        std::optional<double> seconds;
    };
    const RetryCase retries[] = {{"seconds", "120", 120},
                                 {"negative", "-5", 0},
                                 {"past date", "Wed, 21 Oct 2015 07:28:00 GMT", 0},
                                 {"word", "soon", std::nullopt},
                                 {"absent", std::nullopt, std::nullopt}};
    for (const RetryCase& c : retries) {
        SCOPED_TRACE(c.name);
        auto headers = c.value ? std::vector<std::pair<std::string, std::string>>{{"retry-after", *c.value}}
                               : std::vector<std::pair<std::string, std::string>>{};
        EXPECT_EQ(retryAfterSeconds(response(headers)), c.seconds);
    }
    std::time_t ahead = std::time(nullptr) + 60;
    std::tm gmt{};
    ::gmtime_r(&ahead, &gmt);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    const auto wait = retryAfterSeconds(response({{"Retry-After", date}}));
    ASSERT_TRUE(wait);
    EXPECT_NEAR(*wait, 60, 2);
}

TEST(HubRequests, SafeRelativePaths) {
    for (const char* path : {"a", "a/b.mlmodelc/coremldata.bin", "v1.2/int8/x..y"})
        EXPECT_TRUE(is_safe_relative_path(path)) << path;
    for (std::string path :
         {std::string(""), std::string("/etc/passwd"), std::string("a/../../b"), std::string(".."), std::string("a//b"),
          std::string("a/"), std::string("a\\b"), std::string("a\0b", 3), std::string("./a")})
        EXPECT_FALSE(is_safe_relative_path(path)) << path;
}

TEST(AppLogger, LevelsConsoleLinesAndTheObserver) {
    EXPECT_EQ(AppLogger::levelFromRawValue(6), std::nullopt);
    EXPECT_EQ(AppLogger::levelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
    EXPECT_EQ(AppLogger::consoleLine(AppLogger::Level::warning, "AudioConverter", "lost", 14, 3, 7, 125),
              "[14:03:07.125] [WARN] [Brenvale.AudioConverter] lost\n");
    testing::LogCapture log;
    const AppLogger logger("other.subsystem", "Cat");
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    logger.warning("dropped");
    logger.fault("kept");
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Cat fault kept"});
    const std::string previous = AppLogger::defaultSubsystem();
    const AppLogger before("Early");
    AppLogger::setDefaultSubsystem("changed");
    EXPECT_EQ(before.subsystem(), previous);
    EXPECT_EQ(AppLogger("Late").subsystem(), "changed");
    AppLogger::setDefaultSubsystem(previous);
}

TEST(SystemInfo, SummaryAndOneHostLine) {
    const std::string summary = SystemInfo::summary();
    EXPECT_TRUE(summary.starts_with("Linux "));
    std::vector<std::string> parts;
    for (std::size_t at = summary.find(", "); at != std::string::npos; at = summary.find(", ", at + 2))
        parts.push_back(summary.substr(at + 2, summary.find('=', at) - at - 2));
    EXPECT_EQ(parts, (std::vector<std::string>{"arch", "chip", "cores", "mem", "rosetta"}));
    EXPECT_EQ(SystemInfo::memoryText(512), "512 bytes");
    EXPECT_EQ(SystemInfo::memoryText(1536), "1.5 KB");
    EXPECT_TRUE(SystemInfo::currentResidentMemoryBytes().has_value());
    testing::LogCapture log;
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i) callers.emplace_back([] { SystemInfo::logOnce(downloadLogger()); });
    }
    SystemInfo::logOnce(downloadLogger());
    EXPECT_LE(log.matching("Host environment: ").size(), 1u);  // other tests of this program may have logged it
}

}  // namespace
}  // namespace tessary::brenvale
