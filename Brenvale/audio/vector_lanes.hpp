#pragma once

// For loops whose values must not depend on the processor: clones for AVX-512 and AVX2 lanes beside the plain
// one, each multiply and add rounded on its own (AVX-512 would otherwise let the compiler fuse them).
#define BRENVALE_VECTOR_LANES [[gnu::optimize("fp-contract=off"), gnu::target_clones("avx512f", "avx2", "default")]]
