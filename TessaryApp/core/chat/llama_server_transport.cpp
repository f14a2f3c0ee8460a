/*
 * Sends chat completions to the local llama-server over HTTP and turns the answer or the failure
 * into chat results. Both ways of asking get a running server from the supervisor first, then call
 * perform() while an InFlight object marks the request as active. complete() collects the body and
 * returns it unparsed; stream() pushes the bytes through the event parser into the reply builder
 * as they arrive. An Exchange on the caller's stack links perform(), the two curl callbacks and
 * the caller's body handler, and its status must be known before the first body byte is judged.
 */
#include "TessaryApp/core/chat/llama_server_transport.hpp"

#include "platform/curl_transfer.hpp"
#include "platform/log.hpp"

#include <cstdio>

namespace tessary::chat {
namespace {

using Clock = std::chrono::steady_clock;
using model_store::LlamaServerError;
using platform::JsonValue;

// Cap on the kept body of an answer other than 200, which is used only to find an error message.
constexpr size_t kErrorBodyLimit = 65'536;

const platform::LogCategory& chat_log() {
    static const platform::LogCategory log("chat");
    return log;
}

// Measured on the steady clock, so a change of the system time cannot distort it; 1.234 seconds
// reads "1.23s".
std::string elapsed_since(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// One HTTP exchange: the status once the head came, the body bytes as they arrive, and our own silence check.
struct Exchange {
    // Must be set before perform(), because on_progress() dereferences it unchecked.
    const ChatTransportLimits* limits = nullptr;
    std::function<bool(std::string_view)> onBody;  // false stops the transfer (the answer is complete)
    // Stays 0 until curl knows the response code.
    long status = 0;
    bool headSeen = false;
    // Tells a stop we asked for from a real write failure, since curl reports both as
    // CURLE_WRITE_ERROR.
    bool finishedEarly = false;
    bool silent = false;
    // Starts below any real count, so the first progress call, even with 0 bytes received, counts
    // as a change and restarts the silence clock.
    curl_off_t received = -1;
    Clock::time_point lastProgress = Clock::now();
    // Set by perform() and meant for the callbacks during the transfer, not for use after it.
    CURL* handle = nullptr;
};

// Reads the status before handing over the first bytes, because the body handlers treat 200 and
// other answers differently.
size_t on_write(char* data, size_t size, size_t count, void* context) {
    auto* exchange = static_cast<Exchange*>(context);
    if (!exchange->headSeen) {
        (void)curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &exchange->status);
        exchange->headSeen = true;
    }
    if (!exchange->onBody(std::string_view(data, size * count))) {
        // Accepting fewer bytes than offered makes curl abort the transfer; the flag lets
        // perform() count that as a normal end.
        exchange->finishedEarly = true;
        return 0;
    }
    return size * count;
}

// Runs during the transfer even when no body arrives, so it can notice both the head and a
// silence. A nonzero return makes curl abort.
int on_progress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* exchange = static_cast<Exchange*>(context);
    const Clock::time_point now = Clock::now();
    long status = 0;
    if (!exchange->headSeen && curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status != 0) {
        exchange->status = status;
        exchange->headSeen = true;
    }
    if (received != exchange->received) {
        exchange->received = received;
        exchange->lastProgress = now;
        return 0;
    }
    // The wait is measured from the last change in the byte count, against headTimeout while no
    // head was seen and idleTimeout afterwards.
    const auto limit = exchange->headSeen ? exchange->limits->idleTimeout : exchange->limits->headTimeout;
    if (now - exchange->lastProgress >= limit) {
        exchange->silent = true;
        return 1;
    }
    return 0;
}

// Sends the request; the failure mapping of a transfer that did not complete.
ChatResult<void> perform(const model_store::LlamaServerEndpoint& endpoint, std::string_view body, bool streamed,
                         Exchange& exchange, std::stop_token stop) {
    // The key goes only to the server's own listener.
    if (!model_store::listenerBelongsTo(endpoint.port(), endpoint.pid))
        return std::unexpected(ChatError::serverFailed("the server quit while it was answering."));
    auto easy = platform::make_curl_easy();
    if (!easy) return std::unexpected(ChatError::serverFailed("the request could not be sent."));
    CURL* handle = easy->get();
    exchange.handle = handle;
    platform::CurlHeaderList headers;
    platform::append_header(headers, "Content-Type: application/json");
    const std::string authorization = endpoint.authorizationHeader();
    platform::append_header(headers, authorization.c_str());
    if (streamed) platform::append_header(headers, "Accept: text/event-stream");
    // A header name without a value removes curl's own "Expect: 100-continue", which could hold
    // the body back while curl waits for the server's consent.
    platform::append_header(headers, "Expect:");
    // Neither the POST body nor the header list is copied by curl, so both must live until the
    // transfer ends. Redirects are not followed: a 3xx answer comes back as its own status and
    // ends as an HTTP failure. The progress callback runs only because NOPROGRESS is switched off.
    const std::string url = endpoint.chatCompletionsURL();
    (void)curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    (void)curl_easy_setopt(handle, CURLOPT_PROXY, "");  // a proxy must never see the key
    (void)curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    (void)curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    (void)curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(handle, CURLOPT_POST, 1L);
    (void)curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    (void)curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    (void)curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    (void)curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
    (void)curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    (void)curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    (void)curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    (void)curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    // Two layers of outcome: the outer error means cancelled or not carried out, while the value
    // is curl's own code, which still has to be judged.
    auto result = platform::perform_transfer(handle, stop);
    if (!result) {
        if (result.error().is_cancelled()) return std::unexpected(ChatCancelled{});
        return std::unexpected(ChatError::serverFailed("the request could not be sent."));
    }
    // Must come before the success check: stream() also ends the transfer early on a stop, and
    // that would otherwise pass as a finished answer.
    if (stop.stop_requested()) return std::unexpected(ChatCancelled{});
    if (*result == CURLE_OK || (*result == CURLE_WRITE_ERROR && exchange.finishedEarly)) {
        // An answer with an empty body never reaches on_write(), so the status may still be unread
        // here.
        if (!exchange.headSeen) (void)curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.status);
        return {};
    }
    // Tested before the switch, because an abort by on_progress() has a curl code of its own that
    // would land in the default branch.
    if (exchange.silent || *result == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(ChatError::serverFailed("it stopped answering."));
    // The listed codes all mean that the connection failed or broke, so they share one sentence;
    // other codes use curl's own text.
    switch (*result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
        return std::unexpected(ChatError::serverFailed("the server quit while it was answering."));
    default: return std::unexpected(ChatError::serverFailed(std::string(curl_easy_strerror(*result)) + "."));
    }
}

// Balances beginRequest() on every way out.
class InFlight {
public:
    explicit InFlight(model_store::LlamaServerSupervisor& supervisor) : m_supervisor(supervisor) {
        m_supervisor.beginRequest();
    }
    // A copy would call endRequest() a second time for a single beginRequest().
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { m_supervisor.endRequest(); }

private:
    model_store::LlamaServerSupervisor& m_supervisor;
};

}  // namespace

ChatFailure LlamaServerTransport::failureOf(const model_store::LlamaServerFailure& failure) {
    if (failure.is_cancelled()) return ChatCancelled{};
    const LlamaServerError* error = failure.server();
    // Neither cancelled nor a server error, so the failure holds a store error, which is passed on
    // unchanged.
    if (!error) return *failure.store();
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // kind; such a kind falls through to the error's own description.
    switch (error->kind()) {
    case LlamaServerError::Case::missingExecutable:
        return ChatError::serverMissing("The llama-server at " + error->payload() +
                                        " couldn\u2019t be started: check that it is a program built for this "
                                        "computer.");
    case LlamaServerError::Case::missingModel: return ChatError::of(ChatError::Case::modelMissing);
    case LlamaServerError::Case::exited:
        return ChatError::serverFailed("the server quit (status " + std::to_string(error->status()) + ").");
    case LlamaServerError::Case::startupTimedOut: return ChatError::serverFailed("the model took too long to load.");
    case LlamaServerError::Case::unavailable: return ChatError::serverFailed(error->payload() + ".");
    }
    return ChatError::serverFailed(error->description());
}

// Only a JSON object or array is searched for a message. Status 500 with {"error":{"message":"slot
// busy"}} gives "slot busy.", while 502 with plain text gives "HTTP 502.". An object cut off at
// the body limit no longer parses and also falls back to the status.
ChatError LlamaServerTransport::httpFailure(long status, std::string_view body) {
    auto parsed = platform::parse_json(body);
    if (parsed && (parsed->is_object() || parsed->is_array()))
        return ChatError::serverFailed(ChatReply::errorMessage(*parsed) + ".");
    return ChatError::serverFailed("HTTP " + std::to_string(status) + ".");
}

ChatResult<model_store::LlamaServerEndpoint> LlamaServerTransport::endpoint(std::stop_token stop) {
    auto endpoint = m_supervisor->ensureRunning(m_model, stop);
    if (endpoint) return *endpoint;
    // Logs server errors only; a cancellation or a store error goes to the caller without a log
    // line.
    if (!endpoint.error().is_cancelled() && endpoint.error().server())
        chat_log().error("llama-server failed: " + endpoint.error().description());
    return std::unexpected(failureOf(endpoint.error()));
}

ChatResult<std::string> LlamaServerTransport::complete(std::string_view body, std::stop_token stop) {
    auto server = endpoint(stop);
    if (!server) return std::unexpected(server.error());
    const Clock::time_point start = Clock::now();
    std::string answer;
    Exchange exchange;
    exchange.limits = &m_limits;
    exchange.onBody = [&](std::string_view bytes) {
        // A 200 body is kept whole. For other answers the size is checked before appending, so the
        // last piece can overshoot: 65,000 bytes plus a piece of 16,000 gives 81,000, which is why
        // the text is trimmed further down.
        if (exchange.status == 200 || answer.size() < kErrorBodyLimit) answer.append(bytes);
        return true;
    };
    ChatResult<void> sent;
    {
        // The inner scope ends the in-flight mark as soon as the transfer is over, before the
        // answer is examined.
        InFlight inFlight(*m_supervisor);
        sent = perform(*server, body, false, exchange, stop);
    }
    if (!sent) return std::unexpected(sent.error());
    chat_log().info("chat completion " + std::to_string(exchange.status) + " in " + elapsed_since(start));
    if (exchange.status != 200) {
        if (answer.size() > kErrorBodyLimit) answer.resize(kErrorBodyLimit);
        return std::unexpected(httpFailure(exchange.status, answer));
    }
    return answer;
}

ChatResult<ChatReply> LlamaServerTransport::stream(std::string_view body, const TextCallback& onText,
                                                   std::stop_token stop) {
    // Parsed so that "stream" can be forced to true whatever the caller wrote. A body that is not
    // a JSON object is refused here, before a server is started for it.
    auto request = platform::parse_json(body);
    if (!request || !request->is_object()) return std::unexpected(ChatError::badReply("request"));
    request->as_object()["stream"] = JsonValue(true);
    const std::string streamedBody = platform::write_json(*request, platform::JsonStyle::compact).value_or("");
    auto server = endpoint(stop);
    if (!server) return std::unexpected(server.error());
    const Clock::time_point start = Clock::now();

    // Parser and builder outlive the single body pieces, because a line or a tool call may be
    // spread over several of them.
    ChatSSEParser parser;
    ChatReplyBuilder builder;
    std::string errorBody;
    std::optional<ChatFailure> failure;
    bool done = false;
    Exchange exchange;
    exchange.limits = &m_limits;
    // Stops at the first done or failed event and drops the rest of the batch: of data, done, data
    // only the first is applied.
    const auto handle_events = [&](const std::vector<ChatSSEParser::Event>& events) {
        for (const ChatSSEParser::Event& event : events) {
            if (event.kind == ChatSSEParser::Event::Kind::done) {
                done = true;
                return;
            }
            if (event.kind == ChatSSEParser::Event::Kind::error) {
                failure = ChatError::serverFailed(ChatReply::errorMessageOfText(event.text) + ".");
                return;
            }
            auto grew = builder.apply(event.text);
            if (!grew) {
                failure = grew.error();
                return;
            }
            // Passes the whole text so far, not the delta. It runs inside curl's write callback,
            // so a slow receiver holds up the transfer.
            if (*grew && onText) onText(builder.reply().content);
        }
    };
    exchange.onBody = [&](std::string_view bytes) {
        // The body of a failed request is kept as plain text for httpFailure() and not parsed as
        // events. Only the room left is filled: with 65,000 bytes held, 536 more are taken.
        if (exchange.status != 200) {
            if (errorBody.size() < kErrorBodyLimit)
                errorBody.append(bytes.substr(0, kErrorBodyLimit - errorBody.size()));
            return true;
        }
        handle_events(parser.feed(bytes));
        // Returning false ends the transfer at once, so a finished reply does not wait for the
        // server to close the connection.
        return !done && !failure && !stop.stop_requested();
    };
    ChatResult<void> sent;
    {
        InFlight inFlight(*m_supervisor);
        sent = perform(*server, streamedBody, true, exchange, stop);
    }
    // The order decides which outcome wins: a failed transfer, then a stop, then the HTTP status,
    // and only then what the events said.
    ChatResult<ChatReply> result = [&]() -> ChatResult<ChatReply> {
        if (!sent) return std::unexpected(sent.error());
        if (stop.stop_requested()) return std::unexpected(ChatCancelled{});
        if (exchange.status != 200) return std::unexpected(httpFailure(exchange.status, errorBody));
        // Flushes a last event that had no closing blank line. It can itself set `done` or
        // `failure`, so both are tested after it.
        if (!done && !failure) handle_events(parser.finish());
        if (failure) return std::unexpected(*failure);
        // A stream that ended without [DONE] still counts as complete if a finish reason came;
        // with neither, it was cut off and the partial text is not returned.
        if (done || builder.reply().finishReason) return builder.reply();
        return std::unexpected(ChatError::serverFailed("the server quit while it was answering."));
    }();
    // A cancelled stream matches neither branch and leaves no log line.
    if (result)
        chat_log().info("chat stream 200 in " + elapsed_since(start) + ", " + std::to_string(result->content.size()) +
                        " characters, " + std::to_string(result->calls.size()) + " call(s)");
    else if (!result.error().is_cancelled())
        chat_log().error("chat stream failed: " + result.error().description());
    return result;
}

}  // namespace tessary::chat
