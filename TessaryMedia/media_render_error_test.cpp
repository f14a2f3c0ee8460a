// A failure of the platform shown to a person names what happened and what to do; what the platform said (the
// file, the errno or library code) travels beside it as the detail.
#include "TessaryMedia/media_render_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessary::media {
namespace {

TEST(MediaRenderError, PlatformFailuresBecomeSentencesWithTheirDetailBeside) {
    using platform::Operation;
    struct Case {
        const char* name;
        platform::Error error;
        const char* message;
    };
    const Case cases[] = {
        {"not a recording",
         {Operation::media, -1094995529, "/films/notes.mp4"},
         "This file is not a recording Tessary can read. Choose a video, audio or image file."},
        {"missing",
         {Operation::open, ENOENT, "/films/gone.mp4"},
         "The file is missing. Locate it or choose another file."},
        {"refused",
         {Operation::open, EACCES, "/films/locked.mp4"},
         "Tessary may not use this file. Check its permissions, then try again."},
        {"disk full",
         {Operation::write, ENOSPC, "/films/out.m4a"},
         "The disk is full. Free some space, then try again."},
        {"unreadable",
         {Operation::read, EIO, "/films/bad.mp4"},
         "The file could not be read. Check the disk it is on, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaRenderError error = media_error(c.error);
        EXPECT_EQ(error.code, "file_error");
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.detail, c.error.message());
        EXPECT_NE(error.detail.find(c.error.detail), std::string::npos);
    }
    EXPECT_EQ(media_error(platform::Error{Operation::cancelled, 0, {}}), cancelled_error());
}

}  // namespace
}  // namespace tessary::media
