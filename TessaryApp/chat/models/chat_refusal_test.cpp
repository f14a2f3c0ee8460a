#include "TessaryApp/chat/models/chat_refusal.hpp"

#include <gtest/gtest.h>

namespace tessary::app::chat {
namespace {

using tessary::chat::ChatError;
using Case = ChatError::Case;

// A turn that failed for a passing reason offers Retry; one that needs the user first (a model, a server, a
// project) does not.
TEST(ChatRefusal, RetryByDefault) {
    struct Row {
        ChatError error;
        bool retry;
    };
    const Row rows[] = {{ChatError::serverFailed("it stopped answering."), true},
                        {ChatError::badReply("not JSON"), true},
                        {ChatError::of(Case::conflict), true},
                        {ChatError::of(Case::otherProject), true},
                        {ChatError::of(Case::noModelStore), false},
                        {ChatError::of(Case::modelMissing), false},
                        {ChatError::of(Case::serverMissing), false},
                        {ChatError::of(Case::noProject), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error.description());
        EXPECT_EQ(retryByDefault(row.error), row.retry);
    }
}

// The chain's failure is read back as the chat's own refusal when the request function raised one, else as the
// editor's refusal of the project, else as no chat error at all.
TEST(ChatRefusal, ChatErrorBehindAChainFailure) {
    const auto refusal = std::make_shared<std::optional<ChatError>>();
    const project::StoreError carried = refuse(refusal, ChatError::of(Case::conflict));
    EXPECT_EQ(carried.code, "chat_refused");
    EXPECT_EQ(carried.message, ChatError::of(Case::conflict).description());
    EXPECT_EQ(chatError(refusal, carried), ChatError::of(Case::conflict));
    EXPECT_EQ(chatError(refusal, project::StoreError{"no_project", "No project is open."}),
              ChatError::of(Case::conflict))
        << "the request function's own refusal wins";

    const auto none = std::make_shared<std::optional<ChatError>>();
    EXPECT_EQ(chatError(none, project::StoreError{"no_project", "No project is open."}),
              ChatError::of(Case::noProject));
    EXPECT_EQ(chatError(none, project::StoreError{"other_project", "x"}), ChatError::of(Case::otherProject));
    EXPECT_EQ(chatError(none, project::StoreError{"project_busy", "x"}), std::nullopt);
}

}  // namespace
}  // namespace tessary::app::chat
