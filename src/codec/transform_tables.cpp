#include "codec/transform_tables.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace codec {
namespace {

// T1 .. T11 back to back: 2 + 4 + ... + 2048 floats.
alignas(16) float g_cosine_storage[(2u << 11) - 2];
TransformTables g_tables;
std::once_flag g_tables_built;

void BuildTables() {
  // Extended precision, as the floating-point unit's own pi and cosine would
  // give; every value is rounded once, to float, when stored.
  constexpr long double pi = std::numbers::pi_v<long double>;
  g_tables.cosQuarterPi = static_cast<double>(std::cos(pi / 4));
  g_tables.twoCosQuarterPi = static_cast<double>(2 * std::cos(pi / 4));

  float* next = g_cosine_storage;
  g_tables.cosine[0] = nullptr;
  for (uint32_t i = 1; i <= 11; ++i) {
    const uint32_t count = 1u << i;
    const long double denominator = static_cast<long double>(4u << i);  // 2^(i+2)
    for (uint32_t k = 0; k < count; ++k) next[k] = static_cast<float>(std::cos((2 * k + 1) * pi / denominator));
    g_tables.cosine[i] = next;
    next += count;
  }

  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      // a is the sample index, b the frequency.
      const float value = static_cast<float>(std::cos((2 * a + 1) * b * pi / 8));
      g_tables.forward4x4[a][b] = b == 0 ? 0.5f : value;
      g_tables.inverse4x4[b][a] = b == 0 ? 1.0f : value;
    }
  }
}

}  // namespace

bool InverseMatrixIsSymmetric(const TransformTables& tables) {
  const auto& G = tables.inverse4x4;
  for (int i = 0; i < 4; ++i) {
    if (G[0][i] != 1.0f) return false;
  }
  return G[1][2] == -G[1][1] && G[1][3] == -G[1][0] && G[2][2] == G[2][1] && G[2][3] == G[2][0] &&
         G[3][1] == -G[3][2] && G[3][3] == -G[3][0];
}

const TransformTables& GetTransformTables() {
  std::call_once(g_tables_built, BuildTables);
  return g_tables;
}

}  // namespace codec

void kavroInitializeTransformTables() { codec::GetTransformTables(); }
