/*
 * Turns a tool name and a JSON arguments object into agent requests, and the agent's reply into
 * tool content. A constant table pairs the text and argument schema shown to clients with the
 * function that runs each tool. call() checks argument names against that schema, gives the
 * function a send callback bound to the handler and stop token, and folds a reply or an error into
 * one string. Success is then judged from that string, and preview images are attached only when
 * it holds. Apart from the table nothing is shared between calls.
 */
#include "TessaryProject/agent/client/mcp_tools.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "TessaryProject/agent/client/agent_envelope.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/base64.hpp"
#include "platform/json/json_spans.hpp"

namespace tessary::agent::MCPTools {
namespace {
using platform::JsonValue;
using project::Result;
using project::StoreError;
using Object = JsonValue::Object;

// A still larger than this is left out of a preview result rather than cut.
constexpr std::uint64_t kMaxStillBytes = 4'194'304;
// The edit source is refused beyond this many UTF-8 bytes before anything is sent.
constexpr std::size_t kMaxSourceBytes = 8'388'608;

// Used for arguments refused here, before any request has been sent.
StoreError invalidRequest(std::string message) { return {"invalid_request", std::move(message)}; }

// Builds one JSON-schema fragment, leaving out whatever was not given: property("integer",
// nullptr, 0) gives {"type":"integer","minimum":0}. The bounds only inform the client; call()
// compares argument names, not values, so a limit of 500 is still passed on to the agent.
JsonValue property(const char* type, const char* description = nullptr, std::optional<int> minimum = std::nullopt,
                   std::optional<int> maximum = std::nullopt) {
    Object schema{{"type", type}};
    if (description != nullptr) schema.emplace("description", description);
    // Tests whether a bound was given, not its value, so a minimum of 0 is written too.
    if (minimum) schema.emplace("minimum", *minimum);
    if (maximum) schema.emplace("maximum", *maximum);
    return schema;
}

// The two properties preview and export share.
Object withRevision(Object properties) {
    properties.emplace("projectId", property("string", "The project id from inspect."));
    properties.emplace("expectedRevision", property("integer", "The revision from inspect.", 0));
    return properties;
}

// The arguments object becomes the params unchanged. The closure owns the method name because it
// lives on in the static table long after this call has returned.
MCPTool::Run forward(std::string method) {
    return [method = std::move(method)](const Object& arguments, const AgentTextCommands::Send& send) {
        return send(method, arguments);
    };
}

// Sends what is inside request rather than the arguments themselves: {"request":{"projectId":"p"}}
// goes out with the params {"projectId":"p"}. Only the presence and the object type are checked
// here; the contents are left to the method.
MCPTool::Run forwardRequest(std::string method) {
    return [method = std::move(method)](const Object& arguments,
                                        const AgentTextCommands::Send& send) -> Result<std::string> {
        const auto request = arguments.find("request");
        if (request == arguments.end() || !request->second.is_object())
            return std::unexpected(
                invalidRequest("Supply request as a JSON object containing a complete command transaction."));
        return send(method, request->second.as_object());
    };
}

// An outline that is not a Boolean ends the run with that error before anything is sent.
Result<std::string> viewRun(const Object& arguments, const AgentTextCommands::Send& send) {
    const bool outline = TRY(boolArgument(arguments, "outline"));
    return AgentTextCommands::view(outline, send);
}

// Every argument is checked before the edit starts, so a wrong type in any of them means no
// request goes out.
Result<std::string> editRun(const Object& arguments, const AgentTextCommands::Send& send) {
    const auto source = arguments.find("source");
    // The order matters: the iterator is used only once it is known to be valid, and the string is
    // taken only once the type is known. The size counts bytes, not characters; exactly 8,388,608
    // passes, and so does an empty source.
    if (source == arguments.end() || !source->second.is_string() || source->second.as_string().size() > kMaxSourceBytes)
        return std::unexpected(invalidRequest("Supply source as UTF-8 text within 8 MiB."));
    // Stays without a value when the argument is absent, which keeps "not given" distinct from a
    // given empty string.
    std::optional<std::string> operationId;
    if (const auto given = arguments.find("operationId"); given != arguments.end()) {
        if (!given->second.is_string()) return std::unexpected(invalidRequest("operationId must be a string."));
        operationId = given->second.as_string();
    }
    const bool ops = TRY(boolArgument(arguments, "ops"));
    const bool dryRun = TRY(boolArgument(arguments, "dryRun"));
    return AgentTextCommands::edit(source->second.as_string(), ops, dryRun, operationId, send);
}

// An absolute path with "." and ".." resolved and doubled or trailing separators gone.
std::string standardPath(const std::string& path) {
    // Works on the text alone: the file need not exist and symbolic links are not followed.
    // "/a/./b/../c//" becomes "/a/c/" here and "/a/c" after the loop, whose size test keeps the
    // root "/" from becoming empty.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal;
}

// Only an absolute output is rewritten; a missing, relative or non-string one is forwarded as it
// came.
Result<std::string> exportRun(const Object& arguments, const AgentTextCommands::Send& send) {
    const auto output = arguments.find("output");
    if (output == arguments.end() || !output->second.is_string() || !output->second.as_string().starts_with('/'))
        return send("export", arguments);  // the export method reports what is wrong with it
    // A copy, since the caller's arguments are constant; the other members travel unchanged.
    Object standardised = arguments;
    standardised["output"] = standardPath(output->second.as_string());
    return send("export", standardised);
}

// The order of the pushes is the order all() gives. Each initializer follows the field order of
// MCPTool: name, title, description, properties, required, readOnly, run. The keys of properties
// are also the list of names call() accepts, so a new argument must be declared here or every call
// that uses it is refused.
std::vector<MCPTool> makeTools() {
    std::vector<MCPTool> tools;
    tools.push_back({"inspect",
                     "Inspect Project",
                     "The open project's snapshot (project with id and revision; with renderPlan, the render plan too) "
                     "and import statuses, as `tessary inspect` prints them.",
                     {{"renderPlan", property("boolean",
                                              "Also the render plan: clips, words and captions in output time, several "
                                              "times the size of the project.")}},
                     {},
                     true,
                     forward("inspect")});
    // The names "view" and "preview" are compared literally in isErrorReply() and call(); renaming
    // either tool here means changing it there too.
    tools.push_back({"view",
                     "View Project",
                     "The project as an editable .tessary.ts data file: one clip() block per clip, one say() line per "
                     "spoken sentence, text() lines for on-screen text. With outline, a short outline instead. Edit "
                     "the text and send it to edit.",
                     {{"outline", property("boolean", "Print the outline instead of the full file.")}},
                     {},
                     true,
                     viewRun});
    // The required list is only advertised to the client; it is editRun that refuses a call
    // without source.
    tools.push_back(
        {"edit",
         "Edit Project",
         "Applies an edited .tessary.ts file (or, with ops, operation calls such as cut_fillers() or fix(\"s6\", "
         "\"flower\", \"flour\")) as one undo step named Agent Edit, as `tessary edit` does. dryRun validates without "
         "changing anything. A file for an older revision is refused as stale.",
         {{"source", property("string", "The edited view text, or operation calls when ops is true.")},
          {"ops", property("boolean", "source holds operation calls instead of a whole file.")},
          {"dryRun", property("boolean", "Check the edit without applying it.")},
          {"operationId", property("string", "A stable id; by default one derived from the revision and source.")}},
         {"source"},
         false,
         editRun});
    // request is the one declared argument, so renderPlan has to go inside it; beside it, call()
    // would refuse it as unknown.
    tools.push_back({"check",
                     "Check Commands",
                     "Validates a wire command transaction ({projectId, expectedRevision, operationId, commands}) "
                     "against a fork of the project without committing it, as `tessary check` does. Each command is "
                     "an object with a snake_case type, such as {\"type\": \"rename\", \"title\": \"Interview\"}; "
                     "at most 128 commands. Add \"renderPlan\": true to the request to get the render plan too.",
                     {{"request", property("object", "The complete command transaction.")}},
                     {"request"},
                     true,
                     forwardRequest("check")});
    tools.push_back({"apply",
                     "Apply Commands",
                     "Commits a wire command transaction as one undo step, as `tessary apply` does. Retry an "
                     "uncertain result with the identical request and operationId. Requests that share an "
                     "undoGroup and follow each other are undone as one step.",
                     {{"request", property("object", "The complete command transaction.")}},
                     {"request"},
                     false,
                     forwardRequest("apply")});
    // Declares the same project id and revision as export, but requires neither.
    tools.push_back(
        {"preview",
         "Preview Render",
         "Renders 1-8 JPEG stills (540 px wide, returned as images too) and optionally an AAC snippet of a range "
         "through the export pipeline into a new temporary folder, as `tessary preview` does. Read-only.",
         withRevision({{"range", property("string",
                                          "s3, s3-s5, last2, from60, a piece such as s4b, or timeline seconds "
                                          "12-18.5. The whole video when absent.")},
                       {"frames", property("integer", "Number of stills, default 4.", 1, 8)},
                       {"audio", property("boolean", "Also render an audio snippet (at most 30 s).")}}),
         {},
         true,
         forward("preview")});
    tools.push_back({"library",
                     "List Library",
                     "Pages through the project's source library with cached analysis, as `tessary library` does. "
                     "Follow nextOffset until null.",
                     {{"query", property("string", "Optional filter text.")},
                      {"offset", property("integer", nullptr, 0)},
                      {"limit", property("integer", "Default 20.", 1, 128)}},
                     {},
                     true,
                     forward("library")});
    tools.push_back(
        {"search",
         "Search Library Videos",
         "Finds spoken sentences in library videos whose words begin with every query word, best first, with each "
         "hit's assetId, text, source range and placement, as `tessary search` does. With shows, also finds moments "
         "whose picture matches the words when the optional picture model is installed.",
         {{"query", property("string", "Words to find.")},
          {"limit", property("integer", "Default 20.", 1, 128)},
          {"shows", property("boolean", "Also search what the videos show, as `tessary search --shows` does.")}},
         {"query"},
         true,
         forward("search")});
    // Goes through exportRun instead of forward so that the output path is normalised first.
    tools.push_back({"export",
                     "Export Video",
                     "Exports the inspected revision to a new .mp4 at an absolute path, levelled to -14 LUFS, as "
                     "`tessary export` does. An existing file is never replaced.",
                     withRevision({{"output", property("string", "An absolute path for a new .mp4 file.")}}),
                     {"output", "projectId", "expectedRevision"},
                     false,
                     exportRun});
    return tools;
}

// Spaces and tabs are not in the set, so indentation at the start of a reply survives trimming. CR
// LF simply counts as two breaks.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

// The reply as text: ill-formed UTF-8 replaced, line breaks taken off both ends.
std::string replyText(std::string_view reply) {
    // Well-formed text is trimmed by byte offsets, without decoding all of it. "\n{}\r\n" ends
    // with begin 1 and end 3, which leaves "{}".
    if (utf8::is_valid(reply)) {
        // Taken off the well-formed text where it lies: a long project's reply is megabytes.
        std::size_t begin = 0;
        std::size_t end = reply.size();
        while (begin < end) {
            const utf8::Step step = utf8::next(reply, begin);
            if (!isLineBreak(step.scalar)) break;
            begin += step.length;
        }
        // A reply made only of line breaks has already brought begin up to end, so this loop does
        // not run and the result is empty.
        while (end > begin) {
            // Steps back over continuation bytes (10xxxxxx) to the start of the last character.
            // U+2028 is E2 80 A8, so start moves from A8 past 80 to E2 before the character is
            // read.
            std::size_t start = end - 1;
            while (start > begin && (static_cast<unsigned char>(reply[start]) & 0xC0) == 0x80) --start;
            if (!isLineBreak(utf8::next(reply, start).scalar)) break;
            end = start;
        }
        return std::string(reply.substr(begin, end - begin));
    }
    // Here the offsets count code points, not bytes, so the end can be stepped back one element at
    // a time.
    const std::u32string decoded = utf8::decode(reply);
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && isLineBreak(decoded[begin])) ++begin;
    while (end > begin && isLineBreak(decoded[end - 1])) --end;
    return utf8::encode(std::u32string_view(decoded).substr(begin, end - begin));
}

// Success needs a top-level ok that is true; a reply without ok, or with another value such as
// null, is an error.
bool isErrorReply(const MCPTool& tool, std::string_view reply) {
    // Its members are found without reading the reply into a tree: it can hold a whole project.
    const auto members = platform::json_object_members(reply);
    // A reply that is not a JSON object is an error for the other tools. For view it is the normal
    // result, while a view reply that does read as an object is judged by its ok below.
    if (!members) return tool.name != "view";  // the view's reply is its text
    bool ok = false;
    // There is no early exit, so if the members hold ok more than once the last one decides.
    for (const platform::JsonMemberText& member : *members)
        if (member.key == "ok") ok = member.value == "true";
    return !ok;
}

// The preview's stills as image items; a still that cannot be read whole within the limit is left out.
void appendStills(std::string_view reply, JsonValue::Array& content) {
    // The stills are expected at value.stills; a reply of any other shape adds nothing and leaves
    // content as it was.
    const auto parsed = platform::parse_json(reply);
    const JsonValue* value = parsed ? parsed->find("value") : nullptr;
    const JsonValue* stills = value != nullptr && value->is_object() ? value->find("stills") : nullptr;
    if (stills == nullptr || !stills->is_array()) return;
    // A separate pass before anything is added: one element that is not an object drops all the
    // stills, instead of leaving those ahead of it in the result.
    for (const JsonValue& still : stills->as_array()) {
        if (!still.is_object()) return;
    }
    for (const JsonValue& still : stills->as_array()) {
        const JsonValue* path = still.find("path");
        // From here on a problem costs only the still concerned; the rest are still tried.
        if (path == nullptr || !path->is_string()) continue;
        struct stat status {};
        // The size is checked before reading, so an oversized file is never loaded into memory. A
        // file of exactly 4,194,304 bytes is accepted.
        if (::stat(path->as_string().c_str(), &status) != 0 ||
            static_cast<std::uint64_t>(status.st_size) > kMaxStillBytes)
            continue;
        std::ifstream in(path->as_string(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // A file that could not be opened has its fail state set without end of file, and is
        // skipped here rather than sent as an empty image.
        if (!in && !in.eof()) continue;
        // Base64 because the raw bytes cannot stand in a JSON string. The images follow the text
        // item in the order of the stills.
        content.emplace_back(
            Object{{"type", "image"}, {"data", platform::base64_encode(bytes)}, {"mimeType", "image/jpeg"}});
    }
}

}  // namespace

const std::vector<MCPTool>& all() {
    static const std::vector<MCPTool> tools = makeTools();  // data, built once; safe from several threads
    return tools;
}

// The match is exact, including case. The pointer leads into the static table, so it stays valid
// without being owned by the caller.
const MCPTool* named(std::string_view name) {
    for (const MCPTool& tool : all())
        if (tool.name == name) return &tool;
    return nullptr;
}

// additionalProperties false tells the client the same rule that call() enforces.
JsonValue descriptor(const MCPTool& tool) {
    Object schema{{"type", "object"}, {"properties", tool.properties}, {"additionalProperties", false}};
    // A tool without required arguments has no required member at all, rather than an empty list.
    if (!tool.required.empty()) {
        JsonValue::Array required;
        for (const std::string& name : tool.required) required.emplace_back(name);
        schema.emplace("required", std::move(required));
    }
    // idempotentHint simply follows readOnly, so edit, apply and export carry false for both.
    return Object{{"name", tool.name},
                  {"title", tool.title},
                  {"description", tool.description},
                  {"inputSchema", std::move(schema)},
                  {"annotations", Object{{"title", tool.title},
                                         {"readOnlyHint", tool.readOnly},
                                         {"destructiveHint", false},
                                         {"idempotentHint", tool.readOnly},
                                         {"openWorldHint", false}}}};
}

// Fails only when the request cannot be written as JSON. The handler's reply is not examined, so
// one that says "ok":false still comes back as a value; telling it apart is left to
// isErrorReply().
Result<std::string> sendRequest(std::string_view method, const Object& params, const AgentHandler& handler,
                                std::stop_token stop) {
    const JsonValue request = Object{{"method", method}, {"params", params}};
    auto text = platform::write_json(request, platform::JsonStyle::compact);
    if (!text)
        return std::unexpected(
            StoreError{"operation_failed", "The request could not be written.", text.error().message});
    return handler(*text, std::move(stop));
}

// Nothing is converted: 1, "true" and an explicit null are all refused; only a missing key counts
// as false.
Result<bool> boolArgument(const Object& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    if (found == arguments.end()) return false;
    if (!found->second.is_bool()) return std::unexpected(invalidRequest(std::string(key) + " must be a Boolean."));
    return found->second.as_bool();
}

// Errors found here and replies from the agent end up in the same string, so one path below builds
// both kinds of result.
Object call(const MCPTool& tool, const Object& arguments, const AgentHandler& handler, std::stop_token stop) {
    std::string reply;
    bool known = true;
    // Compares names only. For preview, {"rang":"s3"} is refused instead of silently rendering the
    // whole video; wrong values and missing required arguments are left to the tool's function or
    // the agent. An empty object passes.
    for (const auto& [name, value] : arguments) known = known && tool.properties.contains(name);
    if (!known) {
        reply = agentError(invalidRequest("An option does not apply to this command."));
    } else {
        // Captures by reference, so a tool may use send only until its run returns. Each request
        // gets its own copy of the token, so one stop reaches all the requests a tool sends.
        const AgentTextCommands::Send send = [&](std::string_view method, const Object& params) {
            return sendRequest(method, params, handler, stop);
        };
        auto ran = tool.run(arguments, send);
        reply = ran ? std::move(*ran) : agentError(ran.error());
    }
    // Judged on the untouched reply; only the text item below gets the cleaned form.
    const bool isError = isErrorReply(tool, reply);
    JsonValue::Array content;
    content.emplace_back(Object{{"type", "text"}, {"text", replyText(reply)}});
    if (!isError && tool.name == "preview") appendStills(reply, content);
    return Object{{"content", std::move(content)}, {"isError", isError}};
}

}  // namespace tessary::agent::MCPTools
