#pragma once

#include "TessaryProject/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::speech {

// The system-call filter of the speech sandbox as a compiled program for this machine's architecture, in an
// anonymous file read from its start (bubblewrap's --seccomp reads it once, so each sandbox needs its own).
// Inside, no socket can reach another process: making a Unix socket, connect, bind, listen, accept and every
// send call fail with EACCES; pushing bytes into a terminal's input (TIOCSTI, TIOCLINUX) fails with EPERM;
// io_uring, which would run those calls past the filter, is refused; calls of another architecture kill the
// process. Fails with `speech_failed` when the filter cannot be built.
[[nodiscard]] project::Result<platform::UniqueFd> sandbox_filter();

}  // namespace tessary::speech
