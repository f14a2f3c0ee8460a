/* A stand-in edit-core library for the loader and session tests. It speaks the C interface but edits nothing:
 *   tessary_session_new(NULL)        a session whose snapshot is a small untitled project
 *   tessary_session_new("FAIL:<e>")  NULL, leaving <e> as this thread's last error
 *   tessary_session_new("FAILNULL")  NULL with no last error
 *   tessary_session_new(<text>)      a session whose snapshot answer is <text> itself
 *   tessary_snapshot                 the session's answer; NULL when that answer is "NULL"
 *   tessary_apply(s, "SET:<text>")   makes <text> the session's answer and returns it
 *   tessary_apply(s, "BYTES:<text>") returns <text> with every '~' made the byte 0xFF, which is never UTF-8
 *   tessary_apply(s, <text>)         returns <text> as the answer
 *   tessary_agent(s, <text>)         returns <text>; NULL for "NULL"
 *   tessary_session_clone            a copy; NULL when the session's answer is "NOCLONE"
 * Built in variants: FAKE_ABI_VERSION sets the reported version; FAKE_WITHOUT_ABI, FAKE_WITHOUT_CLONE and
 * FAKE_WITHOUT_AGENT leave that function out. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "project-model/fake_core_counters.h"

#ifndef FAKE_ABI_VERSION
#define FAKE_ABI_VERSION 1
#endif

#define EXPORT __attribute__((visibility("default")))

extern struct TessaryFakeCounters tessary_fake_counters __attribute__((weak));
#define COUNT(field)                                               \
    do {                                                           \
        if (&tessary_fake_counters) tessary_fake_counters.field++; \
    } while (0)

typedef struct TessarySession {
    char* answer;
} TessarySession;

static const char kUntitled[] =
    "{\"ok\":true,\"value\":{\"canRedo\":false,\"canUndo\":false,\"project\":{\"assets\":[],\"captionOverrides\":[],"
    "\"captionSettings\":{\"enabled\":true,\"fontSize\":64.0,\"maxWidth\":0.8,\"x\":0.5,\"y\":0.8},\"corrections\":[],"
    "\"id\":\"untitled\",\"main\":[],\"output\":{\"audioSampleRate\":48000,\"fps\":30,\"height\":1920,\"width\":1080},"
    "\"overlays\":[],\"revision\":0,\"schemaVersion\":6,\"title\":\"Untitled\",\"transcripts\":[]},\"renderPlan\":{"
    "\"assets\":[],\"captions\":[],\"clips\":[],\"duration\":{\"timescale\":1,\"value\":0},\"elements\":[],\"output\":{"
    "\"audioSampleRate\":48000,\"fps\":30,\"height\":1920,\"width\":1080},\"overlays\":[],\"revision\":0,\"sentences\":"
    "[],"
    "\"spans\":[],\"texts\":[],\"words\":[]}}}";

static __thread char* last_error;

static char* duplicate(const char* text) {
    size_t length = strlen(text);
    char* copy = malloc(length + 1);
    if (copy != NULL) memcpy(copy, text, length + 1);
    return copy;
}

static char* returned(const char* text) {
    COUNT(texts_returned);
    return duplicate(text);
}

static TessarySession* new_session(const char* answer) {
    TessarySession* session = malloc(sizeof *session);
    session->answer = duplicate(answer);
    COUNT(sessions_created);
    return session;
}

__attribute__((constructor)) static void loaded(void) { COUNT(loads); }
__attribute__((destructor)) static void unloaded(void) { COUNT(unloads); }

#ifndef FAKE_WITHOUT_ABI
EXPORT int32_t tessary_abi_version(void) { return FAKE_ABI_VERSION; }
#endif

EXPORT TessarySession* tessary_session_new(const char* project_json) {
    COUNT(creates);
    free(last_error);
    last_error = NULL;
    if (project_json == NULL) return new_session(kUntitled);
    if (strncmp(project_json, "FAIL:", 5) == 0) {
        last_error = duplicate(project_json + 5);
        return NULL;
    }
    if (strcmp(project_json, "FAILNULL") == 0) return NULL;
    return new_session(project_json);
}

EXPORT void tessary_session_free(TessarySession* session) {
    if (session == NULL) return;
    COUNT(sessions_freed);
    free(session->answer);
    free(session);
}

#ifndef FAKE_WITHOUT_CLONE
EXPORT TessarySession* tessary_session_clone(const TessarySession* session) {
    if (session == NULL || strcmp(session->answer, "NOCLONE") == 0) return NULL;
    return new_session(session->answer);
}
#endif

EXPORT char* tessary_snapshot(const TessarySession* session) {
    if (strcmp(session->answer, "NULL") == 0) return NULL;
    return returned(session->answer);
}

EXPORT char* tessary_apply(TessarySession* session, const char* request_json) {
    COUNT(applies);
    if (strncmp(request_json, "SET:", 4) == 0) {
        free(session->answer);
        session->answer = duplicate(request_json + 4);
        return returned(session->answer);
    }
    if (strncmp(request_json, "BYTES:", 6) == 0) {
        char* answer = returned(request_json + 6);
        for (char* at = answer; *at != '\0'; ++at)
            if (*at == '~') *at = (char)0xFF;
        return answer;
    }
    return returned(request_json);
}

#ifndef FAKE_WITHOUT_AGENT
EXPORT char* tessary_agent(const TessarySession* session, const char* request_json) {
    (void)session;
    if (strcmp(request_json, "NULL") == 0) return NULL;
    return returned(request_json);
}
#endif

EXPORT char* tessary_last_error(void) { return last_error == NULL ? NULL : returned(last_error); }

EXPORT void tessary_buffer_free(char* text) {
    if (text == NULL) return;
    COUNT(texts_freed);
    free(text);
}
