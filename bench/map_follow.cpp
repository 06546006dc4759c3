// How closely the tool's runs follow a pitch map and a time map, mode by
// mode: a 220 Hz tone through a pitch map that rises 12 semitones over two
// seconds (the largest distance of its fundamental from the map at seven
// points of the ramp), and clicks every half second through a time map that
// doubles the first second and halves the next ones (the largest distance
// of a click from where the map puts it).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "StretchJob.h"

namespace {

constexpr int kRate = 44100;
constexpr double kTone = 220.0;
constexpr long kWindow = kRate / 20;  // 100 ms around each point
constexpr long kReach = kRate / 10;   // under half the 250 ms between clicks
const long kModes[] = {200, 201, 202, 203, 204, 205};

std::vector<MapPoint> Points(const char *text)
{
    std::istringstream in(text);
    std::vector<MapPoint> points;
    std::string error;
    ReadMapPoints(in, points, error);
    return points;
}

double FrequencyAround(const std::vector<float> &x, long centre, long half)
{
    long first = -1, last = -1, crossings = 0;
    for (long i = std::max(1L, centre - half); i < std::min<long>(x.size(), centre + half); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(kRate) / (last - first) : 0.0;
}

double WorstPitchDistance(long mode)
{
    StretchSettings s;
    s.mode = mode;
    std::string error;
    s.pitchMap.Build(Points("0 0\n44100 0\n132300 12\n"), error);
    std::vector<float> in(4 * kRate), out;
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * kTone * i / kRate));
    StretchBuffer(s, 1, kRate, in, out);
    double worst = 0;
    for (double t = 1.25; t < 3.0; t += 0.25) {
        const double semitones = 12 * std::log2(FrequencyAround(out, std::lround(t * kRate), kWindow) / kTone);
        worst = std::max(worst, std::fabs(semitones - (t - 1) * 6));
    }
    return worst;
}

double WorstClickDistance(long mode)
{
    StretchSettings s;
    s.mode = mode;
    std::string error;
    s.timeMap.Build(Points("44100 88200\n132300 132300\n"), error);
    std::vector<float> in(4 * kRate, 0.0f), out;
    for (size_t i = kRate / 2; i < in.size(); i += kRate / 2) in[i] = 0.9f;
    StretchBuffer(s, 1, kRate, in, out);
    double worst = 0;
    for (long x = kRate / 2; x + kRate / 2 < static_cast<long>(in.size()); x += kRate / 2) {
        const double y = x <= 44100 ? 2.0 * x : 88200 + 0.5 * (x - 44100);
        long peak = -1;
        float level = 0;
        for (long i = std::max(0L, std::lround(y) - kReach); i < std::min<long>(out.size(), std::lround(y) + kReach); ++i)
            if (std::fabs(out[i]) > level) {
                level = std::fabs(out[i]);
                peak = i;
            }
        worst = std::max(worst, std::fabs((peak - y) * 1000.0 / kRate));
    }
    return worst;
}

}  // namespace

int main()
{
    std::printf("| mode | pitch map: largest distance (semitones) | time map: largest click distance (ms) |\n");
    std::printf("|---|---|---|\n");
    for (long mode : kModes)
        std::printf("| %ld | %.3f | %.1f |\n", mode, WorstPitchDistance(mode), WorstClickDistance(mode));
    return 0;
}
