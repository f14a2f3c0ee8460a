#pragma once

// The edit core's C function types, as the loader binds them by name.
// FIXME: include editcore/ffi/tessary_ffi.h instead once it is on the main branch.

#include <cstdint>

extern "C" {
typedef struct TessarySession TessarySession;
typedef std::int32_t (*tessary_abi_version_fn)(void);
typedef TessarySession* (*tessary_session_new_fn)(const char* project_json);
typedef void (*tessary_session_free_fn)(TessarySession* session);
typedef TessarySession* (*tessary_session_clone_fn)(const TessarySession* session);
typedef char* (*tessary_snapshot_fn)(const TessarySession* session);
typedef char* (*tessary_apply_fn)(TessarySession* session, const char* request_json);
typedef char* (*tessary_agent_fn)(const TessarySession* session, const char* request_json);
typedef char* (*tessary_last_error_fn)(void);
typedef void (*tessary_buffer_free_fn)(char* text);
}
