// Test support: the program runs as on a machine that reports one hardware thread. The standard library asks glibc's
// get_nprocs() for std::thread::hardware_concurrency(), and the program's own definition below is the one every
// library it loads reaches, so libtarsel.so starts its models with a pool of one participant that runs every job
// inline, as it does on a one-processor machine.
//
// Why: the C interface's test models are tiny, and with four participants nearly all of the program's processor
// time went to workers spinning between jobs; on a loaded machine the caller's join then waited for preempted
// workers (the seeded chat turns took minutes instead of about two seconds). What the interface tests prove does not
// depend on the participant count; the pool with two to four participants is tested on its own and through the
// kernels' and the text network's tests, which choose their counts.
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <thread>

extern "C" int get_nprocs() noexcept { return 1; }

namespace {

// If the stand-in stopped reaching the standard library, the interface tests would still pass, only far slower.
TEST(OneHardwareThread, TheStandardLibraryReportsOne) { EXPECT_EQ(std::thread::hardware_concurrency(), 1u); }

}  // namespace
