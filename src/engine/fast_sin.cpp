/*
 * Approximates sine on [−π, π] by two parabola arcs meeting at 0, without reducing arguments
 * outside that range.
 */
#include "engine/zpf_lp.h"

#include <cmath>

namespace {

constexpr float kFourOverPi = 1.2732395f;              // 1.2732394933700562
constexpr float kMinusFourOverPiSquared = -0.40528473f;  // -0.40528473258018494

}  // namespace

float fast_sin(float x)
{
    // The |x| keeps the curve odd; x = π/2 gives about 2 − 1 = 1.
    return kFourOverPi * x + (kMinusFourOverPiSquared * x) * std::fabs(x);
}
