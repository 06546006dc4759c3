#include "Warnings.h"

#include <cstdio>

namespace {

// Seconds of one x86-64 core per second of mono output at pitch 1, quality
// by quality (300 to 303) and mode by mode (200 to 205), as
// tralvo_bench_engine --wide measures them.
constexpr double kCostAtPitch1[4][6] = {
    {0.005, 0.003, 0.007, 0.008, 0.015, 0.027},
    {0.007, 0.005, 0.011, 0.013, 0.023, 0.043},
    {0.006, 0.005, 0.027, 0.041, 0.093, 0.156},
    {0.006, 0.004, 0.049, 0.080, 0.187, 0.333},
};

// Below this total factor (stretch × pitch) the bands' content comes out
// more than about 10 ms apart (13 to 15 ms at 0.3, 28 to 32 ms at 0.1).
constexpr double kBandsTogetherFactor = 0.3;
// Factors typed as 0.3 (or as 0.6 and 0.5) count as 0.3.
constexpr double kFactorSlack = 1e-9;

bool band_mode(long mode) { return mode >= TralvoModeThreeBands && mode <= TralvoModeElevenBands; }

const char *mode_name(long mode)
{
    switch (mode) {
    case TralvoModeSingleBandLong: return "long";
    case TralvoModeSingleBandShort: return "short";
    case TralvoModeThreeBands: return "3";
    case TralvoModeFourBands: return "4";
    case TralvoModeSixBands: return "6";
    default: return "11";
    }
}

std::string formatted(const char *format, double a, double b = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

double ExpectedCost(const StretchSettings &settings, int channels)
{
    const long quality = settings.quality - TralvoQualityLevel0;
    const long mode = settings.mode - TralvoModeSingleBandLong;
    if (quality < 0 || quality > 3 || mode < 0 || mode > 5) return 0;
    return kCostAtPitch1[quality][mode] * static_cast<double>(PeakPitch(settings)) * channels;
}

std::vector<std::string> SettingWarnings(const StretchSettings &settings, int channels)
{
    std::vector<std::string> warnings;
    const double cost = ExpectedCost(settings, channels);
    if (cost >= 1.0)
        warnings.push_back("mode " + std::string(mode_name(settings.mode)) + " at quality " +
                           std::to_string(settings.quality - TralvoQualityLevel0) +
                           formatted(" and a pitch factor of %.3g runs slower than real time: about %.2g s of one "
                                     "core per second of output",
                                     static_cast<double>(PeakPitch(settings)), cost));
    const double total = static_cast<double>(settings.stretch * settings.pitch);
    if (band_mode(settings.mode) && total < kBandsTogetherFactor * (1 - kFactorSlack))
        warnings.push_back("mode " + std::string(mode_name(settings.mode)) +
                           formatted(" at a total factor (stretch x pitch) of %.3g, below 0.3: the bands' content "
                                     "comes out tens of ms apart, more at small pitch factors; modes short and long "
                                     "keep one time line",
                                     total));
    return warnings;
}
