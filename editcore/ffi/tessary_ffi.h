/*
 * libtessary_ffi: the edit core as nine C functions over JSON text.
 *
 * Every text crossing this interface is NUL-terminated UTF-8. Every text the library returns is a fresh
 * buffer owned by the caller, who releases it exactly once with tessary_buffer_free (never with free()).
 * A session handle returned by tessary_session_new or tessary_session_clone is owned by the caller, who
 * releases it exactly once with tessary_session_free.
 *
 * Envelopes are JSON objects printed compactly with keys in ascending byte order:
 *   {"ok":true,"value":...}
 *   {"error":{"code":"...","message":"..."},"ok":false}
 *
 * Threads: the library starts no threads and takes no locks. Calls on different sessions may run at once.
 * tessary_apply and tessary_session_free need their session exclusively; the other calls only read it.
 * The last-error slot is per thread.
 */
#ifndef TESSARY_FFI_H
#define TESSARY_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TESSARY_FFI_EXPORT __attribute__((visibility("default")))
#else
#define TESSARY_FFI_EXPORT
#endif

/* The only ABI version this header describes; a loader refuses a library that reports another. */
#define TESSARY_ABI_VERSION 1

/* An edit session: one project with its history. Opaque to the caller. */
typedef struct TessarySession TessarySession;

/* Returns the ABI version of the library, always TESSARY_ABI_VERSION. */
TESSARY_FFI_EXPORT int32_t tessary_abi_version(void);

/* Creates a session from project JSON text, or from a new untitled project when project_json is NULL.
 * Returns NULL on failure and leaves the error envelope in this thread's last-error slot; every call
 * empties the slot first. Texts over 33,554,432 bytes are refused. Free the result with tessary_session_free. */
TESSARY_FFI_EXPORT TessarySession* tessary_session_new(const char* project_json);

/* Releases a session and everything it owns. NULL does nothing. */
TESSARY_FFI_EXPORT void tessary_session_free(TessarySession* session);

/* Copies a session deeply; the copy evolves on its own. Returns NULL for NULL or on failure, without
 * touching the last-error slot. Free the result with tessary_session_free. */
TESSARY_FFI_EXPORT TessarySession* tessary_session_clone(const TessarySession* session);

/* Returns an envelope holding the session's snapshot, or an error envelope. Never NULL.
 * Free the result with tessary_buffer_free. */
TESSARY_FFI_EXPORT char* tessary_snapshot(const TessarySession* session);

/* Applies one edit request (JSON text) and returns an envelope holding the snapshot after it, or an error
 * envelope; a failed request leaves the session usable. Never NULL. Free the result with tessary_buffer_free. */
TESSARY_FFI_EXPORT char* tessary_apply(TessarySession* session, const char* request_json);

/* Answers one agent request (JSON text) against the session without changing it. Returns an envelope holding
 * the answer, or an error envelope. Never NULL. Free the result with tessary_buffer_free. */
TESSARY_FFI_EXPORT char* tessary_agent(const TessarySession* session, const char* request_json);

/* Returns a copy of the error envelope of this thread's last failed tessary_session_new, or NULL when the
 * slot is empty. Each call returns a new copy. Free the result with tessary_buffer_free. */
TESSARY_FFI_EXPORT char* tessary_last_error(void);

/* Releases a text returned by this library. NULL does nothing. */
TESSARY_FFI_EXPORT void tessary_buffer_free(char* text);

/* Function pointer types for callers that load the library at run time with dlopen/dlsym. */
typedef int32_t (*tessary_abi_version_fn)(void);
typedef TessarySession* (*tessary_session_new_fn)(const char* project_json);
typedef void (*tessary_session_free_fn)(TessarySession* session);
typedef TessarySession* (*tessary_session_clone_fn)(const TessarySession* session);
typedef char* (*tessary_snapshot_fn)(const TessarySession* session);
typedef char* (*tessary_apply_fn)(TessarySession* session, const char* request_json);
typedef char* (*tessary_agent_fn)(const TessarySession* session, const char* request_json);
typedef char* (*tessary_last_error_fn)(void);
typedef void (*tessary_buffer_free_fn)(char* text);

#ifdef __cplusplus
}
#endif

#endif /* TESSARY_FFI_H */
