// Slow, deliberately simple computations of the same minimum the encoder
// finds, used to check it: by the tests on small inputs and by the benchmark
// on every block. They share no code with the encoder's parse.
#pragma once

#include <cstdint>
#include <vector>

namespace setupkit {

// Longest previous factor of each position by direct comparison with every
// earlier position. Quadratic or worse: small inputs only.
std::vector<uint32_t> NaiveFactors(const uint8_t* data, uint32_t n);

// Fewest bits by trying every token at every position: every literal, and
// every match length from every earlier source position, compared byte by
// byte. Cubic: a few hundred bytes at most.
uint32_t BruteForceMinimumBits(const uint8_t* data, uint32_t n);

// Fewest bits from given longest previous factors, by a backward shortest
// path in which each length class asks a segment tree for the cheapest
// reachable suffix. O(16 n log n); any block size.
uint32_t ReferenceMinimumBits(const std::vector<uint32_t>& factors, uint32_t n);

// Bytes a block of n raw bytes occupies in a stream (header included) when
// its code takes `bits` bits: packed if that is shorter, stored otherwise.
uint32_t BlockBytes(uint32_t n, uint32_t bits);

}  // namespace setupkit
