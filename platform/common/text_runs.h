#pragma once
// The fast path of a counted text's copy, kept apart from the record
// encodings so that those read like the layout tables: the text moves in
// whole runs of 8 or 16 bytes, masked by its length, with no branch on the
// length. Vector types, unrolling and the empty asm are compiler extensions
// of g++ and clang, which is why this kernel lives with the platform code
// and not above it. It pays for itself in `make bench`'s record rows
// (ConvertRecord against a memcpy of the new record), where the plain byte
// loop it replaced was about 15 % slower on the 1 GiB files; only the record
// encodings include it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace text_runs {

typedef uint8_t Run16 __attribute__((vector_size(16)));

// 256 bytes of ones, then 256 zero bytes: the bytes from 256 - length on
// select the first `length` bytes of a text and clear the others.
alignas(64) inline constexpr std::array<uint8_t, 512> kTextMask = [] {
  std::array<uint8_t, 512> mask{};
  for (size_t i = 0; i < 256; ++i) mask[i] = 0xFF;
  return mask;
}();

template <typename Run>
[[gnu::always_inline]] inline Run LoadRun(const uint8_t* at) {
  Run run;
  std::memcpy(&run, at, sizeof(Run));
  return run;
}

// One run of text bytes from position `at` on: the source's bytes where the
// mask holds ones, zeros where it holds zeros.
template <typename Run>
[[gnu::always_inline]] inline void MaskRun(uint8_t* text, const uint8_t* sourceText,
                                           const uint8_t* mask, size_t at) {
  const Run run = LoadRun<Run>(sourceText + at) & LoadRun<Run>(mask + at);
  std::memcpy(text + at, &run, sizeof(Run));
}

// The `capacity` text bytes of the new field, in runs that cover it
// exactly: the last run overlaps the one before it instead of reaching past
// the field. No branch depends on the length.
template <typename Run>
[[gnu::always_inline]] inline void MaskText(uint8_t* text, const uint8_t* sourceText,
                                            size_t capacity, uint8_t length) {
  const uint8_t* mask = kTextMask.data() + (256 - length);
  // One base for every run's mask, addressed by the run's constant offset,
  // rather than an index worked out again for each run.
  asm("" : "+r"(mask));
  const size_t last = capacity - sizeof(Run);
  // Unrolled whatever the optimisation level, so that each run's offsets
  // are constants once the field is known.
#pragma GCC unroll 16
  for (size_t at = 0; at < last; at += sizeof(Run)) MaskRun<Run>(text, sourceText, mask, at);
  MaskRun<Run>(text, sourceText, mask, last);
}

// The `capacity` text bytes after a length byte: the first `length` of
// them from `sourceText`, zeros after. Wide runs for fields of 16 bytes or
// more, 8-byte runs for the others (at least 8).
[[gnu::always_inline]] inline void CopyMaskedText(uint8_t* text, const uint8_t* sourceText,
                                                  size_t capacity, uint8_t length) {
  if (capacity >= 16)
    MaskText<Run16>(text, sourceText, capacity, length);
  else
    MaskText<uint64_t>(text, sourceText, capacity, length);
}

}  // namespace text_runs
