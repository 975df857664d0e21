#include "codec/audio_rotation.h"

#include <cmath>
#include <cstddef>

#include "base/heap.h"
#include "codec/transform_tables.h"

namespace {

constexpr uint32_t kRecordsPerGroup = 7;
constexpr uint32_t kRecordsAllocatedPerGroup = 8;

// The table's angles are made with this truncated value of pi, not the full
// constant; stored tables and coded sound depend on it.
constexpr double kTablePi = 3.141592653589;

// x[p] = x[p] cos - x[q] sin, x[q] = x[q] cos + x[p] sin (the old x[p]).
void Rotate(float* x, size_t p, size_t q, KAVRO_ROTATION_RECORD r) {
  const float u = x[p], v = x[q];
  x[p] = u * r.cosine - v * r.sine;
  x[q] = v * r.cosine + u * r.sine;
}

void RotateBack(float* x, size_t p, size_t q, KAVRO_ROTATION_RECORD r) {
  const float u = x[p], v = x[q];
  x[p] = u * r.cosine + v * r.sine;
  x[q] = v * r.cosine - u * r.sine;
}

// The cascade's levels. The first rotates, within each group of 16
// elements, the chain of odd elements 1, 3, .., 15; each further level (8
// times the stride) chains the last elements of the groups below it, and a
// final short chain of `groups` elements links what is left. Each level
// takes the table's next group of records.
struct CascadeLevel {
  size_t origin, stride, groups;
  const KAVRO_ROTATION_RECORD* records;
};
struct CascadePlan {
  CascadeLevel levels[4];  // at most 4 full levels for n <= 12
  size_t levelCount = 0;
  CascadeLevel last;
};

CascadePlan PlanCascade(const KAVRO_ROTATION_RECORD* table, uint32_t n) {
  CascadePlan plan;
  CascadeLevel level{1, 2, (size_t{1} << n) / 16, table};
  for (;;) {
    if (level.groups > 0) plan.levels[plan.levelCount++] = level;
    level.origin += 7 * level.stride;
    level.records += kRecordsPerGroup;
    level.stride *= 8;
    if (level.groups <= 8) break;
    level.groups /= 8;
  }
  plan.last = level;
  return plan;
}

bool IsCascadeDegree(uint32_t n) { return n <= codec::kMaxTransformDegree; }

}  // namespace

void kavroRotatePairs(float* p, float* q, float sine, float cosine, int step, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(k) * step;
    const float u = p[at], v = q[at];
    p[at] = u * cosine - v * sine;
    q[at] = u * sine + v * cosine;
  }
}

KAVRO_ROTATION_RECORD* kavroCreateRotationTable(uint32_t n) {
  if (n > codec::kMaxTransformDegree) return nullptr;
  const uint32_t length = 1u << n;
  uint32_t groupCount = 1;
  for (uint32_t q = length / 2; q >= 8; q /= 8) ++groupCount;
  auto* table = static_cast<KAVRO_ROTATION_RECORD*>(tnlHeapAllocate(
      nullptr, groupCount * kRecordsAllocatedPerGroup * sizeof(KAVRO_ROTATION_RECORD), TNL_HEAP_ZERO_MEMORY));
  if (table == nullptr) return nullptr;

  const double e = kTablePi / (2.0 * length);
  KAVRO_ROTATION_RECORD* group = table;
  // Group steps f = 2, 16, 128, ...: the first always, the others while f < N.
  for (uint32_t f = 2; f == 2 || f < length; f *= 8, group += kRecordsPerGroup) {
    double sines[kRecordsPerGroup], cosines[kRecordsPerGroup];
    for (uint32_t i = 0; i < kRecordsPerGroup; ++i) {
      double h = 1;
      for (uint32_t j = 0; j < i; ++j) h = std::cos(e * (j + 1) * f) * cosines[j] + sines[j] * h;
      const double theta = std::atan2(h, std::cos(e * (i + 1) * f));
      sines[i] = std::sin(theta);
      cosines[i] = std::cos(theta);
      group[i] = {static_cast<float>(sines[i]), static_cast<float>(cosines[i])};
    }
  }
  return table;
}

void kavroOddRotationForward(float* x, const KAVRO_ROTATION_RECORD* table, uint32_t n) {
  if (table == nullptr || !IsCascadeDegree(n)) return;
  const CascadePlan plan = PlanCascade(table, n);
  for (size_t l = 0; l < plan.levelCount; ++l) {
    const CascadeLevel& level = plan.levels[l];
    for (size_t k = 0; k < level.groups; ++k) {
      const size_t start = level.origin + 8 * level.stride * k;
      for (size_t t = 0; t < kRecordsPerGroup; ++t) {
        Rotate(x, start + t * level.stride, start + (t + 1) * level.stride, level.records[t]);
      }
    }
  }
  const CascadeLevel& last = plan.last;
  for (size_t t = 0; t + 1 < last.groups; ++t) {
    Rotate(x, last.origin + t * last.stride, last.origin + (t + 1) * last.stride, last.records[t]);
  }
}

// The forward rotations undone one by one in exactly the reverse order.
void kavroOddRotationInverse(float* x, const KAVRO_ROTATION_RECORD* table, uint32_t n) {
  if (table == nullptr || !IsCascadeDegree(n)) return;
  const CascadePlan plan = PlanCascade(table, n);
  const CascadeLevel& last = plan.last;
  for (size_t t = last.groups > 1 ? last.groups - 1 : 0; t-- > 0;) {
    RotateBack(x, last.origin + t * last.stride, last.origin + (t + 1) * last.stride, last.records[t]);
  }
  for (size_t l = plan.levelCount; l-- > 0;) {
    const CascadeLevel& level = plan.levels[l];
    for (size_t k = level.groups; k-- > 0;) {
      const size_t start = level.origin + 8 * level.stride * k;
      for (size_t t = kRecordsPerGroup; t-- > 0;) {
        RotateBack(x, start + t * level.stride, start + (t + 1) * level.stride, level.records[t]);
      }
    }
  }
}

// ---- sum and difference butterflies -----------------------------------------

namespace {

// 2^n elements; n of 32 or more has no length in 32 bits and does nothing.
size_t ElementCount(uint32_t n) { return n < 32 ? size_t{1} << n : 0; }

template <bool Half>
void SumDifferencePairs(float* x, uint32_t n) {
  const size_t count = ElementCount(n);
  for (size_t i = 0; i + 1 < count; i += 2) {
    const float a = x[i], b = x[i + 1];
    x[i] = Half ? (a + b) * 0.5f : a + b;
    x[i + 1] = Half ? (a - b) * 0.5f : a - b;
  }
}

}  // namespace

void kavroSumDifferencePairs(float* x, uint32_t n) { SumDifferencePairs<false>(x, n); }
void kavroHalfSumDifferencePairs(float* x, uint32_t n) { SumDifferencePairs<true>(x, n); }

void kavroSumDifferenceMerge(float* out, const float* x, const float* y, uint32_t n) {
  const size_t count = ElementCount(n);
  for (size_t i = 0; i + 1 < count; i += 2) {
    const float a = x[i], b = y[i + 1];
    out[i] = a + b;
    out[i + 1] = a - b;
  }
}

void kavroHalfSumDifferenceMerge(float* out, const float* y, const float* x, uint32_t n) {
  const size_t count = ElementCount(n);
  for (size_t i = 0; i + 1 < count; i += 2) {
    const float a = x[i], b = y[i + 1];
    out[i] = (a + b) * 0.5f;
    out[i + 1] = (a - b) * 0.5f;
  }
}
