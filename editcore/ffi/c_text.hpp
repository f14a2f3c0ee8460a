#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/json/value.hpp"

namespace tessary::ffi {

// Copies a text into a newly allocated NUL-terminated buffer that the C caller owns and gives back
// through release_c_text. Throws std::bad_alloc when memory runs out (caught at the C boundary).
[[nodiscard]] char* to_c_text(std::string_view text);

// Prints a JSON value compactly (json::print) into a newly allocated C text made once at its exact length,
// a part at a time, releasing each part of the value once it is written: a long answer and its text are never
// both whole in memory. Before a long answer, freed heap memory goes back to the system. Throws std::bad_alloc
// when memory runs out.
[[nodiscard]] char* printed_c_text(json::Value value);

// A long answer printed into kept room, with the runs of its plan (compile::PrintedRuns): once the caller gives
// it back, the next answer copies from it what it prints alike.
struct KeptAnswer {
    std::string text;
    compile::PrintedRuns runs;
};

// The last long answer the caller gave back, its text as the caller left it, or none. Taken: a call at the same time
// prints without it.
[[nodiscard]] std::unique_ptr<KeptAnswer> take_earlier_answer();

// Room for a long answer (a snapshot of a long project is tens of megabytes): an empty text with room for a little
// more than an earlier answer of `earlier` bytes. While a session is alive, the room of an answer read no more is kept
// and handed out again, so each answer is not written into fresh pages that the system must first clear. Fresh room
// of tens of megabytes asks for huge pages where the kernel hands them out on request, which cuts its faults about
// 500-fold.
[[nodiscard]] std::string take_answer_room(std::size_t earlier);

// Keeps the room of an answer read no more (taken by take_earlier_answer) for take_answer_room.
void give_back_room(std::unique_ptr<KeptAnswer> answer) noexcept;

// Makes room for the answer after one of `size` bytes while none is kept, its memory backed at once. Called after a
// session's first long answer: the next one (an edit's) is printed beside it, and would otherwise fault in tens of
// megabytes of fresh memory while the person waits for the edit; later answers take the room of those before.
void prepare_room_ahead(std::size_t size);

// Hands an answer printed into room from take_answer_room to the C caller as it is, without a copy; release_c_text
// takes it back and keeps it for take_earlier_answer. A short text, or one more than a few callers already hold, is
// copied as to_c_text does.
[[nodiscard]] char* lend_answer(std::unique_ptr<KeptAnswer> answer);

// A holder of kept answer room (each session is one): the room is given back to the system when the last holder
// ends, so a closed project does not keep its answers' memory.
class AnswerRoomHolder {
public:
    AnswerRoomHolder() noexcept;
    AnswerRoomHolder(const AnswerRoomHolder&) noexcept;
    AnswerRoomHolder& operator=(const AnswerRoomHolder&) noexcept = default;
    ~AnswerRoomHolder();
};

// Releases a buffer made by to_c_text, printed_c_text or lend_answer. NULL does nothing.
void release_c_text(char* text) noexcept;

}  // namespace tessary::ffi
