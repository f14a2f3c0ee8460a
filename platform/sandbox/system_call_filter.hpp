#pragma once

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::platform {

// The system-call filter of every sandboxed program, as a BPF program in an anonymous file read from its start
// (what bubblewrap's --seccomp takes). It refuses what reaches beyond the program's own process and its few
// files: every socket call, new processes (threads stay allowed), mounts and namespaces, tracing and other
// processes' memory, device nodes, keys, BPF and performance counters, modules, kexec and the rest of the
// machine's administration, memory that bypasses the program's data limit (shared anonymous mappings, memfd,
// System V shared memory), io_uring, and faking terminal input. Calls of another architecture's numbering
// (32-bit or x32 system calls) end the process. Fails with `Operation::spawn` when libseccomp cannot build it.
[[nodiscard]] Result<UniqueFd> system_call_filter();

}  // namespace tessary::platform
