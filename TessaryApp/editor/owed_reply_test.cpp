#include "TessaryApp/editor/owed_reply.hpp"

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryApp/editor/manual_main_queue.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {
namespace {

using Reply = OwedReply<int>;

// Each way a job holding a reply ends: the caller hears back exactly once, on the main queue.
TEST(OwedReply, TheCallerHearsBackOnceHoweverTheJobEnds) {
    struct Case {
        const char* name;
        // What the job does with its reply on the worker; none: the job is dropped unrun.
        std::function<void(Reply&)> job;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"dropped unrun as its worker stops", nullptr, {"cancelled"}},
        {"answered", [](Reply& reply) { reply.send(7); }, {"7"}},
        {"answered twice",
         [](Reply& reply) {
             reply.send(7);
             reply.send(8);
         },
         {"7"}},
        {"failed",
         [](Reply& reply) {
             reply.send(std::unexpected(project::StoreError{"file_error", "No."}));
         },
         {"file_error"}},
        {"its done taken to be called by the job itself", [](Reply& reply) { (void)reply.take(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainQueue main;
        std::vector<std::string> heard;
        auto reply = std::make_shared<Reply>(
            main,
            [&](project::Result<int> result) {
                heard.push_back(result ? std::to_string(*result) : result.error().code);
            },
            project::StoreError{"cancelled", "The operation was cancelled."});
        {
            platform::SerialExecutor worker;
            if (!c.job) {
                // The worker is held until it is told to stop, so the reply's job is still queued then.
                (void)worker.submit([](std::stop_token stop) {
                    std::mutex mutex;
                    std::condition_variable_any stopped;
                    std::unique_lock lock(mutex);
                    (void)stopped.wait(lock, stop, [] { return false; });
                });
            }
            (void)worker.submit([reply = std::exchange(reply, nullptr), job = c.job](std::stop_token) {
                if (job) job(*reply);
            });
            if (c.job) worker.submit([](std::stop_token) {}).wait();
        }
        EXPECT_TRUE(heard.empty()) << "answered off the main queue";
        main.drain();
        EXPECT_EQ(heard, c.heard);
    }
}

}  // namespace
}  // namespace tessary::editor
