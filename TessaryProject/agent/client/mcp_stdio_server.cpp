/*
 * Serves JSON-RPC messages read line by line from one descriptor and answers on another. The
 * thread that calls serve cuts the input into lines, and handleLine refuses a line, carries out a
 * cancellation or queues a request. Worker threads take requests from the front of the queue,
 * dispatch them through m_rpc and write the answers. A queued request moves from m_waiting to
 * m_running under m_state, which is how cancel finds it and how serve knows when everything is
 * finished.
 */
#include "TessaryProject/agent/client/mcp_stdio_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace tessary::agent {
namespace {
using platform::JsonValue;
using Object = JsonValue::Object;

constexpr std::size_t kChunkBytes = 65'536;

// The id is null because these errors concern a line from which no id was read.
JsonValue transportError(int code, const char* message) {
    return Object{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", Object{{"code", code}, {"message", message}}}};
}

void diagnose(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

bool isBlank(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

// The prefix keeps the kinds apart: the string "7" gives "s:7" and the number 7 gives "n:7", so
// cancelling one leaves the other alone.
std::optional<std::string> MCPStdioServer::requestKey(const JsonValue* id) {
    const std::optional<JsonValue> normal = MCPProtocol::requestID(id);
    if (!normal) return std::nullopt;
    if (normal->is_string()) return "s:" + normal->as_string();
    return "n:" + platform::write_json(*normal, platform::JsonStyle::compact).value_or("");
}

std::string MCPStdioServer::shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string MCPStdioServer::claudeCommand(const std::filesystem::path& helper) {
    return "claude mcp add tessary -- " + shellQuoted(helper.string()) + " mcp";
}

std::string MCPStdioServer::codexCommand(const std::filesystem::path& helper) {
    return "codex mcp add tessary -- " + shellQuoted(helper.string()) + " mcp";
}

void MCPStdioServer::serve(int input, int output) {
    std::vector<std::jthread> workers;
    for (std::size_t index = 0; index < concurrency; ++index)
        workers.emplace_back([this, output](std::stop_token stop) { work(stop, output); });
    std::string pending;
    std::size_t searched = 0;  // bytes of `pending` known to hold no line feed
    bool discarding = false;   // dropping the rest of an overlong line
    std::vector<char> chunk(kChunkBytes);
    // Reading never waits for a request: each waits for a worker, so this loop is the reader.
    for (;;) {
        const ssize_t got = ::read(input, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) diagnose(std::string("tessary mcp: reading input failed (") + std::strerror(errno) + ").\n");
        // A read error ends the loop like the end of input, so what was already read is still
        // handled and answered.
        if (got <= 0) break;
        pending.append(chunk.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (;;) {
            // Skips bytes searched after earlier reads, so a long line arriving in many chunks is
            // not scanned again from its start each time. After the first line feed, start is the
            // larger of the two.
            const std::size_t feed = pending.find('\n', std::max(start, searched));
            if (feed == std::string::npos) break;
            const std::string_view line = std::string_view(pending).substr(start, feed - start);
            if (discarding)
                discarding = false;  // the tail of the overlong line
            else if (line.size() > lineLimit)
                write(transportError(-32600, "The message exceeds 32 MiB."), output);  // came whole in one read
            else
                handleLine(line, output);
            start = feed + 1;
        }
        pending.erase(0, start);
        searched = pending.size();
        // Complete lines are gone by now, so this measures one unfinished line. Dropping it bounds
        // the memory, and discarding makes sure the error is written once however long the line
        // goes on.
        if (pending.size() > lineLimit) {
            if (!discarding) write(transportError(-32600, "The message exceeds 32 MiB."), output);
            pending.clear();
            searched = 0;
            discarding = true;
        }
    }
    if (!discarding && !pending.empty()) handleLine(pending, output);  // a last line needs no line feed
    // Declared after workers, so the lock is released before they are destroyed. A worker needs
    // m_state to return from its wait, and joining it with the lock held would never end.
    std::unique_lock lock(m_state);
    m_changed.wait(lock, [this] { return m_waiting.empty() && m_running.empty(); });
    // The workers, idle now, are stopped and joined as they go.
}

void MCPStdioServer::work(std::stop_token stop, int output) {
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::unique_lock lock(m_state);
            // Returns false when a stop is requested and the queue is empty, so a stop does not
            // abandon waiting requests.
            if (!m_changed.wait(lock, stop, [this] { return !m_waiting.empty(); })) return;
            request = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_waitingBytes -= request->bytes;
            // Done under the same lock as the removal from m_waiting; with a gap between them,
            // cancel could miss the request and serve could return too early.
            m_running.push_back(request);
        }
        const std::stop_token cancelled = request->stop.get_token();
        if (!cancelled.stop_requested()) {
            MCPProtocol::Outcome outcome = m_rpc.dispatch(request->message, cancelled);
            // Checked again because the cancellation may come during dispatch, and a cancelled
            // request must not be answered.
            if (!cancelled.stop_requested() && outcome.response) write(*outcome.response, output);
        }
        {
            std::scoped_lock lock(m_state);
            // Comes after the write, so serve cannot return before the response is out.
            m_running.remove(request);
        }
        // Idle workers and serve wait on the same condition for different things, so waking a
        // single waiter could pick the wrong one.
        m_changed.notify_all();
    }
}

void MCPStdioServer::handleLine(std::string_view line, int output) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (isBlank(line)) return;
    auto parsed = platform::parse_json(line);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        write(transportError(-32700, "Parse error: the line is not JSON."), output);
        return;
    }
    const JsonValue* method = parsed->find("method");
    // Handled here on the reading thread, not queued, so it takes effect even while the workers
    // are all busy. With an id it is a request and goes to the queue like others.
    if (parsed->is_object() && method != nullptr && method->is_string() &&
        method->as_string() == "notifications/cancelled" && parsed->find("id") == nullptr) {
        const JsonValue* params = parsed->find("params");
        if (params != nullptr && params->is_object())
            if (const auto key = requestKey(params->find("requestId"))) cancel(*key);
        return;
    }
    auto request = std::make_shared<Request>();
    request->key = parsed->is_object() ? requestKey(parsed->find("id")) : std::nullopt;
    request->bytes = line.size();
    {
        std::scoped_lock lock(m_state);
        // The room is 268,435,456 bytes, eight lines of the greatest length; with eight such lines
        // waiting, a further request is refused. The message is moved out of parsed only on
        // acceptance, so a refusal can still read its id.
        if (m_waitingBytes + request->bytes <= waitingLimit) {
            request->message = std::move(*parsed);
            m_waitingBytes += request->bytes;
            m_waiting.push_back(std::move(request));
            request = nullptr;
        }
    }
    if (!request) {
        m_changed.notify_all();
        return;
    }
    // Held in memory, the requests waiting already fill their room: this one is answered now, never run.
    const JsonValue* id = parsed->is_object() ? parsed->find("id") : nullptr;
    const std::optional<JsonValue> normal = MCPProtocol::requestID(id);
    write(Object{{"jsonrpc", "2.0"},
                 {"id", normal ? *normal : JsonValue(nullptr)},
                 {"error", Object{{"code", -32000},
                                  {"message",
                                   "Too many requests are waiting to run; send this one again once "
                                   "earlier ones are answered."}}}},
          output);
}

void MCPStdioServer::cancel(const std::string& key) {
    std::vector<std::stop_source> stops;
    {
        std::scoped_lock lock(m_state);
        // Waiting ones never run; running ones are stopped and write nothing.
        std::erase_if(m_waiting, [&](const std::shared_ptr<Request>& request) {
            if (request->key != key) return false;
            m_waitingBytes -= request->bytes;
            return true;
        });
        // Copies of a stop_source share one stop state, so the copy still works if the worker
        // drops the request meanwhile.
        for (const std::shared_ptr<Request>& running : m_running)
            if (running->key == key) stops.push_back(running->stop);
    }
    m_changed.notify_all();
    // Runs any registered stop callbacks on this thread, so it waits until m_state is released.
    for (std::stop_source& stop : stops) stop.request_stop();
}

void MCPStdioServer::write(const JsonValue& response, int output) {
    std::string line = platform::write_json(response, platform::JsonStyle::compact).value_or("");
    line += '\n';
    // Held until the whole line is out, since one write may take just part of it and another
    // worker's line could land in between.
    std::scoped_lock lock(m_outputLock);
    if (m_outputClosed) return;
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t wrote = ::write(output, line.data() + sent, line.size() - sent);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // Later responses are dropped without another attempt, so the failure is reported
            // once.
            m_outputClosed = true;
            diagnose(std::string("tessary mcp: writing output failed (") + std::strerror(errno) + ").\n");
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

}  // namespace tessary::agent
