#include "project-model/lazy_render_plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/model_json.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/testing/fixture.hpp"

namespace tessary::model {
namespace {

using testing::fixture;

// The fixture's render plan as its own text.
std::string plan_text() {
    const platform::JsonValue root = platform::parse_json(fixture("full-snapshot.json")).value();
    return platform::write_json(root.as_object().at("renderPlan"), platform::JsonStyle::pretty).value();
}

TEST(LazyRenderPlan, ReadsItsTextOnceForAllCopies) {
    const std::string text = plan_text();
    const RenderPlan want = decode<RenderPlan>(text).value();
    const LazyRenderPlan kept = LazyRenderPlan::fromText(text);
    const LazyRenderPlan copy = kept;  // NOLINT(performance-unnecessary-copy-initialization): shares the reading
    EXPECT_FALSE(kept.isRead());

    // Threads asking at once all get the one plan, read once.
    std::vector<const RenderPlan*> seen(4);
    {
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i)
            readers.emplace_back([&, i] { seen[i] = &(i % 2 == 0 ? kept : copy).get(); });
    }
    for (const RenderPlan* plan : seen) EXPECT_EQ(plan, &kept.get());
    EXPECT_TRUE(copy.isRead());
    EXPECT_EQ(kept.get(), want);
    EXPECT_FALSE(kept.failure());
    EXPECT_EQ(to_json(kept), to_json(want));
    EXPECT_EQ(kept, LazyRenderPlan(want));
}

TEST(LazyRenderPlan, GivesItsTextOnlyWhileUnread) {
    const std::string text = plan_text();
    const LazyRenderPlan kept = LazyRenderPlan::fromText(text);
    std::string seen;
    const auto see = [&](std::string_view given) { seen += given; };
    EXPECT_TRUE(kept.useUnreadText(see));
    EXPECT_EQ(seen, text);
    EXPECT_FALSE(kept.isRead()) << "using the text reads nothing";
    (void)kept.get();
    EXPECT_FALSE(kept.useUnreadText(see));
    EXPECT_FALSE(LazyRenderPlan(kept.get()).useUnreadText(see));
    EXPECT_EQ(seen, text);
}

// Plans read at once on several threads each get a reader of their own: readers are lent, not shared.
TEST(LazyRenderPlan, PlansReadAtOnceOnThreadsReadAlike) {
    const std::string text = plan_text();
    const RenderPlan want = decode<RenderPlan>(text).value();
    std::vector<LazyRenderPlan> plans;
    for (int i = 0; i < 12; ++i) plans.push_back(LazyRenderPlan::fromText(text));
    {
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < 4; ++i)
            readers.emplace_back([&, i] {
                for (std::size_t at = i; at < plans.size(); at += 4) (void)plans[at].get();
            });
    }
    for (const LazyRenderPlan& plan : plans) {
        EXPECT_EQ(plan.get(), want);
        EXPECT_FALSE(plan.failure());
    }
}

TEST(LazyRenderPlan, EditingACopyLeavesTheOthersAlone) {
    const LazyRenderPlan kept = LazyRenderPlan::fromText(plan_text());
    LazyRenderPlan changed = kept;
    changed.edit().clips.clear();
    EXPECT_FALSE(kept.get().clips.empty());
    EXPECT_TRUE(changed.get().clips.empty());
    EXPECT_NE(changed, kept);

    // One no other shares changes in place; one moved from still holds its plan.
    RenderPlan* own = &changed.edit();
    EXPECT_EQ(&changed.edit(), own);
    LazyRenderPlan moved = std::move(changed);
    EXPECT_EQ(changed.get(), moved.get());  // NOLINT(bugprone-use-after-move): a move copies
}

TEST(LazyRenderPlan, TextThatIsNoPlanGivesAnEmptyPlanAndWhy) {
    struct Case {
        const char* name;
        std::string text;
        std::string path;
    };
    std::string wrong_kind = plan_text();
    wrong_kind.replace(wrong_kind.find("\"revision\""), 10, "\"revision\": \"3\", \"was\"");
    const Case cases[] = {
        {"not JSON", "{\"revision\":", ""},
        {"a key missing", "{}", "revision"},
        {"a value of the wrong kind", wrong_kind, "revision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LazyRenderPlan kept = LazyRenderPlan::fromText(c.text);
        EXPECT_EQ(kept.get(), RenderPlan{});
        ASSERT_TRUE(kept.failure());
        EXPECT_EQ(kept.failure()->kind, ModelError::Kind::json);
        EXPECT_EQ(kept.failure()->path, c.path);
    }
    EXPECT_FALSE(LazyRenderPlan(RenderPlan{}).failure());
}

// `text` with `from` replaced by `to` once (the text must hold it).
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The quick reader reads the edit core's texts, and whatever else it reads, as the record reader does; texts it
// leaves go to the record reader, so a plan read later is always the one read whole.
TEST(LazyRenderPlan, ReadsPlansQuicklyAsTheRecordReaderDoes) {
    const std::string compact =
        platform::write_json(platform::parse_json(plan_text()).value(), platform::JsonStyle::compact).value();
    const std::string clip = R"({"assetId":"a1","colorIndex":3,"id":"m1",)";
    struct Case {
        const char* name;
        std::string text;
        bool quick;              // read by the quick reader, not left to the record reader
        bool partsKept = false;  // a plan that does not read, whose transcript parts read before the fault
    };
    const Case cases[] = {
        {"as written, spaced", plan_text(), true},
        {"compact", compact, true},
        {"a repeated key: the first counts",
         replaced(compact, clip, R"({"assetId":"a1","colorIndex":3,"id":"m1","id":"x",)"), true},
        {"a repeated optional key, first null",
         replaced(compact, clip, R"({"assetId":"a1","colorIndex":null,"colorIndex":4,"id":"m1",)"), true},
        {"an optional key missing", replaced(compact, clip, R"({"assetId":"a1","id":"m1",)"), true},
        {"unknown keys at every depth",
         replaced(replaced(compact, clip, R"({"assetId":"a1","more":{"a":[1,{"b":null}]},"colorIndex":3,"id":"m1",)"),
                  R"("revision":)", R"("zz":[[]],"revision":)"),
         true},
        {"an escaped key", replaced(compact, R"("revision":)", R"("re\u0076ision":)"), false},
        {"an unreduced time",
         replaced(compact, R"("duration":{"timescale":2,"value":19})",
                  R"("duration":{"value":38,"timescale":4,"value":1})"),
         true},
        {"an integer where a number is wanted", replaced(compact, R"("fontSize":48.0)", R"("fontSize":48)"), true},
        {"a required key missing", replaced(compact, clip, R"({"assetId":"a1","colorIndex":3,)"), false},
        {"a required key null", replaced(compact, clip, R"({"assetId":null,"colorIndex":3,"id":"m1",)"), false},
        {"a time that does not fit",
         replaced(compact, R"("duration":{"timescale":2,"value":19})", R"("duration":{"timescale":0,"value":19})"),
         false},
        {"a number where text is wanted", replaced(compact, clip, R"({"assetId":1,"colorIndex":3,"id":"m1",)"), false},
        {"text after the plan", compact + " {}", false, true},
        {"a fault after the transcript parts", replaced(compact, R"("revision":)", R"("revision":"3","was":)"), false,
         true},
        {"no plan", "[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string padded = c.text + std::string(simdjson::SIMDJSON_PADDING, ' ');
        const auto quick = detail::read_plan_quickly(padded.data(), c.text.size(), padded.size());
        const auto whole = decode<RenderPlan>(c.text);
        EXPECT_EQ(quick.has_value(), c.quick);
        if (quick) {
            ASSERT_TRUE(whole) << whole.error().path;
            EXPECT_EQ(*quick, *whole);
        }
        const LazyRenderPlan kept = LazyRenderPlan::fromText(c.text);
        EXPECT_EQ(kept.get(), whole ? *whole : RenderPlan{});
        EXPECT_EQ(kept.failure(), whole ? std::nullopt : std::optional(whole.error()));

        // Asked for its transcript parts first, a plan reads the same; one that does not read keeps the parts
        // handed over before its fault, and nothing else.
        const LazyRenderPlan partsFirst = LazyRenderPlan::fromText(c.text);
        RenderPlan want = whole ? *whole : RenderPlan{};
        if (c.partsKept) {
            const RenderPlan read = decode<RenderPlan>(compact).value();
            want.elements = read.elements;
            want.clips = read.clips;
            want.captions = read.captions;
        }
        EXPECT_EQ(partsFirst.transcriptParts().elements, want.elements);
        EXPECT_EQ(partsFirst.get(), want);
        EXPECT_EQ(partsFirst.failure(), kept.failure());
    }
}

// A view asking for the transcript parts of a plan not yet read gets them whole, whether it reads them itself or
// another thread is reading the plan: the records the whole plan then holds.
TEST(LazyRenderPlan, HandsOverTheTranscriptPartsWhole) {
    const std::string text = plan_text();
    const RenderPlan want = decode<RenderPlan>(text).value();
    ASSERT_FALSE(want.elements.empty() || want.clips.empty() || want.captions.empty());
    struct Case {
        const char* name;
        std::function<void(const LazyRenderPlan&)> elsewhere;  // run on another thread meanwhile
    };
    const Case cases[] = {
        {"nothing else reads it", nullptr},
        {"read parts first elsewhere",
         [](const LazyRenderPlan& plan) {
             (void)plan.transcriptParts();
             (void)plan.get();
         }},
        {"read whole elsewhere", [](const LazyRenderPlan& plan) { (void)plan.get(); }},
        {"its text used elsewhere", [](const LazyRenderPlan& plan) { (void)plan.useUnreadText([](auto) {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LazyRenderPlan kept = LazyRenderPlan::fromText(text);
        EXPECT_FALSE(kept.transcriptPartsRead());
        std::jthread other;
        if (c.elsewhere) other = std::jthread([&] { c.elsewhere(kept); });
        const LazyRenderPlan::TranscriptParts parts = kept.transcriptParts();
        EXPECT_TRUE(kept.transcriptPartsRead());
        EXPECT_EQ(parts.elements, want.elements);
        EXPECT_EQ(parts.clips, want.clips);
        EXPECT_EQ(parts.captions, want.captions);
        if (other.joinable()) other.join();
        EXPECT_EQ(&parts.elements, &kept.get().elements) << "the parts are the plan's own";
        EXPECT_EQ(kept.get(), want);
        EXPECT_TRUE(LazyRenderPlan(want).transcriptPartsRead());
    }
}

// The fixture's plan with each list of a record per word or caption repeated until it holds `kib` kibibytes of
// records, with its text: the lists' texts repeated likewise.
std::pair<std::string, RenderPlan> long_plan(std::size_t kib) {
    RenderPlan plan = decode<RenderPlan>(plan_text()).value();
    const platform::JsonValue tree = to_json(LazyRenderPlan(plan));
    std::string text = "{";
    for (const auto& [key, value] : tree.as_object()) {
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":";
        const auto add = [&](auto& list) {
            std::string one = platform::write_json(value, platform::JsonStyle::compact).value();
            one = one.substr(1, one.size() - 2);
            const auto records = list;
            text += '[' + one;
            while (list.size() * sizeof(list.front()) <= kib << 10) {
                list.insert(list.end(), records.begin(), records.end());
                text.append(",").append(one);
            }
            text += ']';
        };
        if (key == "elements") {
            add(plan.elements);
        } else if (key == "words") {
            add(plan.words);
        } else if (key == "captions") {
            add(plan.captions);
        } else {
            text += platform::write_json(value, platform::JsonStyle::compact).value();
        }
    }
    return {text + '}', std::move(plan)};
}

// A long plan's lists take the room of those of a plan gone before it (lists of a mebibyte or more are kept) or
// made ahead: each plan read after another holds its own records and no more, whether shorter or longer than the
// last, read whole or parts first.
TEST(LazyRenderPlan, LongPlansReadOneAfterAnotherHoldTheirOwnRecords) {
    const std::pair<std::string, RenderPlan> plans[] = {long_plan(1536), long_plan(1100), long_plan(2048),
                                                        long_plan(1100)};
    ASSERT_EQ(decode<RenderPlan>(plans[1].first).value(), plans[1].second);
    bool partsFirst = false;
    for (const auto& [text, want] : plans) {
        SCOPED_TRACE(::testing::Message() << want.elements.size() << (partsFirst ? " parts first" : " whole"));
        const LazyRenderPlan kept = LazyRenderPlan::fromText(text);
        if (partsFirst) {
            EXPECT_EQ(kept.transcriptParts().elements, want.elements);
        }
        EXPECT_EQ(kept.get(), want);
        EXPECT_FALSE(kept.failure());
        partsFirst = !partsFirst;
    }
    // Room made ahead of a read while the plans before it still show (as after an open, with none gone yet) holds
    // no records of its own either.
    std::vector<LazyRenderPlan> shown;
    for (const auto& [text, want] : plans) {
        SCOPED_TRACE(::testing::Message() << want.elements.size() << " after room made ahead");
        LazyRenderPlan::makeRoomForNextRead();
        shown.push_back(LazyRenderPlan::fromText(text));
        EXPECT_EQ(shown.back().get(), want);
    }
}

// A snapshot read whole reads its plan at once: every fault of the text is reported where it is.
TEST(LazyRenderPlan, SnapshotsReadWholeReadTheirPlanAtOnce) {
    const Snapshot snapshot = decode<Snapshot>(fixture("full-snapshot.json")).value();
    EXPECT_TRUE(snapshot.renderPlan.isRead());
    EXPECT_EQ(snapshot.plan(), decode<RenderPlan>(plan_text()).value());
}

// A C text is copied whole up to its end and found UTF-8 exactly when it is, also where a character or a fault lies
// across the pieces it is copied and checked in (a quarter of a megabyte each).
TEST(PaddedText, ACTextIsCopiedAndCheckedAcrossItsPieces) {
    constexpr std::size_t kPiece = 256 * 1024;
    const std::string characters[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xac", "\xff", "\x80", "\xe2\x82"};
    for (const std::string& character : characters) {
        for (std::size_t before = kPiece - 4; before <= kPiece + 1; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, kPiece}) {
                SCOPED_TRACE(::testing::Message()
                             << character.size() << " bytes after " << before << ", " << after << " after it");
                const std::string text = std::string(before, 'a') + character + std::string(after, 'b');
                const auto copy = detail::PaddedText::copy_of_c_text(text.c_str());
                ASSERT_EQ(copy->text(), text);
                EXPECT_EQ(copy->utf8(), simdjson::validate_utf8(text.data(), text.size()));
            }
        }
    }
}

}  // namespace
}  // namespace tessary::model
