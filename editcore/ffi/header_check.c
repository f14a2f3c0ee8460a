/* Compiled as C: the public header must stay plain C and self-contained. */
#include "editcore/ffi/tessary_ffi.h"

#include <stddef.h>

/* Every function matches the pointer type a run-time loader casts it to. */
const void* tessary_ffi_header_check[] = {
    (const void*)(tessary_abi_version_fn)tessary_abi_version,
    (const void*)(tessary_session_new_fn)tessary_session_new,
    (const void*)(tessary_session_free_fn)tessary_session_free,
    (const void*)(tessary_session_clone_fn)tessary_session_clone,
    (const void*)(tessary_snapshot_fn)tessary_snapshot,
    (const void*)(tessary_apply_fn)tessary_apply,
    (const void*)(tessary_agent_fn)tessary_agent,
    (const void*)(tessary_last_error_fn)tessary_last_error,
    (const void*)(tessary_buffer_free_fn)tessary_buffer_free,
    NULL,
};
