#pragma once

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/request/command_codec.hpp"
#include "editcore/core/request/request.hpp"

// The members of a request in declaration order: the positional order, the key list of the unknown-key
// message, the order of the missing-member checks and of the canonical text. `undoGroup` and `actionName`
// may be left out (also at the end of the positional form) but never given as null.
namespace tessary::codec {

// The commands of a request, kept up to one more than any request may hold (see kMaxRequestCommands).
using CommandListForm = ListForm<edit::CommandForm, edit::kMaxRequestCommands + 1>;

template <> struct Members<edit::Request> {
    using R = edit::Request;
    static constexpr auto table = codec::table(
        "struct Request", member("projectId", &R::project_id), member("expectedRevision", &R::expected_revision),
        member("operationId", &R::operation_id), member<CommandListForm>("commands", &R::commands),
        member<GivenForm<TextForm>>("undoGroup", &R::undo_group, Presence::optional),
        member<GivenForm<TextForm>>("actionName", &R::action_name, Presence::optional));
};

}  // namespace tessary::codec
