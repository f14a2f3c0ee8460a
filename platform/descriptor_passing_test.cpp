/*
 * Exercises descriptor passing with both ends of a socket pair in one process, so a test can send,
 * receive and compare without a helper process. The cases cover a normal hand-over, the tag
 * bounds, messages that must be skipped, and a file whose name is removed while its descriptor is
 * in transit. Sends come before the matching receive because receiving does not wait.
 */
#include "platform/descriptor_passing.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tessary::platform {
namespace {

struct Channel {
    UniqueFd sender;
    UniqueFd receiver;
};

// SOCK_SEQPACKET keeps message boundaries, so a tag and its descriptor arrive as one unit, and it
// reports when the other end closes.
Channel make_channel() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// A passed descriptor shares its file offset with the sender's, which stands at the end after
// writing. pread takes an explicit offset instead: for "first" it reads at 0, then at 5, where it
// gets nothing and stops.
std::string read_all(int descriptor) {
    std::string text;
    std::array<char, 256> block{};
    for (ssize_t got; (got = ::pread(descriptor, block.data(), block.size(), static_cast<off_t>(text.size()))) > 0;)
        text.append(block.data(), static_cast<std::size_t>(got));
    return text;
}

TEST(DescriptorPassing, AFileArrivesUnderItsTag) {
    Channel channel = make_channel();
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const UniqueFd read_end(pipe_ends[0]);
    const UniqueFd write_end(pipe_ends[1]);
    ASSERT_EQ(::write(write_end.get(), "bytes", 5), 5);

    EXPECT_EQ(receive_descriptor(channel.receiver.get()).value(), std::nullopt);  // nothing waiting yet
    ASSERT_TRUE(send_descriptor(channel.sender.get(), read_end.get(), "job-1"));
    auto received = receive_descriptor(channel.receiver.get()).value();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->tag, "job-1");
    // The original is still open in this same process, so the received descriptor must have
    // another number although both refer to one pipe.
    EXPECT_NE(received->descriptor.get(), read_end.get());
    EXPECT_EQ(::fcntl(received->descriptor.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    char got[5] = {};
    EXPECT_EQ(::read(received->descriptor.get(), got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "bytes");
}

TEST(DescriptorPassing, TagsOutOfBoundsAreRefused) {
    Channel channel = make_channel();
    // Sizes 0 and 4097 lie just outside the two bounds; the send of exactly 4096 bytes below shows
    // that the upper bound is inclusive.
    for (const std::string& tag : {std::string(), std::string(kMaximumDescriptorTag + 1, 'x')}) {
        SCOPED_TRACE(tag.size());
        const auto sent = send_descriptor(channel.sender.get(), STDIN_FILENO, tag);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().code, EMSGSIZE);
    }
    ASSERT_TRUE(send_descriptor(channel.sender.get(), STDIN_FILENO, std::string(kMaximumDescriptorTag, 'x')));
    auto received = receive_descriptor(channel.receiver.get()).value();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->tag.size(), kMaximumDescriptorTag);
}

TEST(DescriptorPassing, AMessageWithoutOneDescriptorIsDropped) {
    Channel channel = make_channel();
    ASSERT_EQ(::send(channel.sender.get(), "bare", 4, 0), 4);
    // Both messages are queued before the single receive, which must pass over "bare" and return
    // "after" in the same call.
    ASSERT_TRUE(send_descriptor(channel.sender.get(), STDIN_FILENO, "after"));
    auto received = receive_descriptor(channel.receiver.get()).value();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->tag, "after");
    // With the queue empty and the sender closed, the receive sees the end of the connection
    // rather than an empty queue; both give nothing.
    channel.sender.reset();
    EXPECT_EQ(receive_descriptor(channel.receiver.get()).value(), std::nullopt);  // the peer has gone
}

TEST(DescriptorPassing, TheFileIsTheOneSentNotItsName) {
    char name[] = "/tmp/tessary-passing-XXXXXX";
    const UniqueFd file(::mkstemp(name));
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(::write(file.get(), "first", 5), 5);
    Channel channel = make_channel();
    ASSERT_TRUE(send_descriptor(channel.sender.get(), file.get(), "job"));
    ASSERT_EQ(::unlink(name), 0);  // gone by name, still readable through what was handed over
    auto received = receive_descriptor(channel.receiver.get()).value();
    ASSERT_TRUE(received);
    EXPECT_EQ(read_all(received->descriptor.get()), "first");
}

}  // namespace
}  // namespace tessary::platform
