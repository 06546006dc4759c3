/*
 * Parses the text of a map and turns its points into two piecewise-linear lookups, one from input
 * to output frames and one from input frames to pitch factors. Points go from ReadMapPoints into
 * Build, which checks them and fills points_. The queries index points_ unchecked, so they need a
 * Build that returned true. TimeMap keeps both coordinates strictly rising, which lets it be read
 * in either direction.
 */
#include "FactorMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "OptionTable.h"

namespace {

std::string at_line(int line, const std::string &what)
{
    return "line " + std::to_string(line) + ": " + what;
}

bool parse_number(const std::string &text, double &value)
{
    // strtod stops at the first character it can't use, so requiring the terminator there refuses
    // "12abc". It also accepts "inf" and "nan", which isfinite turns away.
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

std::string shown(double v)
{
    std::ostringstream text;
    text << v;
    return text.str();
}

long double semitone_factor(double semitones)
{
    // An octave doubles the frequency: 12 semitones give 2 and -12 give 0.5.
    return std::pow(2.0L, static_cast<long double>(semitones) / 12.0L);
}

}  // namespace

bool ReadMapPoints(std::istream &in, std::vector<MapPoint> &points, std::string &error)
{
    points.clear();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string x, y, extra;
        if (!(fields >> x)) continue;
        MapPoint p;
        if (!(fields >> y) || (fields >> extra)) {
            error = at_line(number, "expected two numbers, \"frame value\"");
            return false;
        }
        if (!parse_number(x, p.input) || !parse_number(y, p.value)) {
            error = at_line(number, "'" + x + " " + y + "' is not two numbers");
            return false;
        }
        if (p.input < 0) {
            error = at_line(number, "the input frame " + x + " is negative");
            return false;
        }
        points.push_back(p);
    }
    if (points.empty()) error = "the map holds no points";
    return !points.empty();
}

bool TimeMap::Build(const std::vector<MapPoint> &points, std::string &error)
{
    // The origin is stored as a point of its own, so segment 0 starts there.
    points_.assign(1, MapPoint{});
    for (const MapPoint &p : points) {
        // A leading "0 0" would repeat the stored origin and make a segment of zero length, so it
        // is accepted and dropped.
        if (p.input == 0 && points_.size() == 1) {
            if (p.value != 0) {
                error = "input frame 0 must land at output frame 0, not " + shown(p.value);
                return false;
            }
            continue;
        }
        const MapPoint last = points_.back();
        // A strict rise on both sides keeps the divisor in SlopeOf above zero and the slope itself
        // positive, so InputAt can divide by it.
        if (p.input <= last.input || p.value <= last.value) {
            error = "the point " + shown(p.input) + " " + shown(p.value) + " does not come after " + shown(last.input) +
                    " " + shown(last.value) + " in both frames";
            return false;
        }
        points_.push_back(p);
        // The segment just closed runs from the second-last point to the last, hence size - 2.
        const long double stretch = SlopeOf(points_.size() - 2);
        if (stretch < kMinFactor || stretch > kMaxFactor) {
            error = "from input frame " + shown(last.input) + " to " + shown(p.input) + " the stretch is " +
                    shown(static_cast<double>(stretch)) + ", outside 0.1 to 10";
            return false;
        }
    }
    if (points_.size() < 2) {
        error = "the map holds no point after input frame 0";
        return false;
    }
    return true;
}

long double TimeMap::SlopeOf(size_t segment) const
{
    const MapPoint &a = points_[segment], &b = points_[segment + 1];
    return (static_cast<long double>(b.value) - a.value) / (static_cast<long double>(b.input) - a.input);
}

size_t TimeMap::SegmentAt(double output) const
{
    // A point's own frame belongs to the segment after it, and the search stops at the last
    // segment, which extends its slope beyond the map. With points 100 200 and 200 250, output 225
    // falls in segment 1, of stretch 0.5, and InputAt gives 100 + 25 / 0.5 = 150.
    size_t segment = 0;
    while (segment + 2 < points_.size() && output >= points_[segment + 1].value) ++segment;
    return segment;
}

long double TimeMap::StretchAt(double output) const
{
    return SlopeOf(SegmentAt(output));
}

double TimeMap::InputAt(double output) const
{
    const size_t segment = SegmentAt(output);
    const MapPoint &a = points_[segment];
    return a.input + static_cast<double>((output - a.value) / SlopeOf(segment));
}

int64_t TimeMap::OutputFrames(int64_t frames) const
{
    size_t segment = 0;
    while (segment + 2 < points_.size() && frames >= points_[segment + 1].input) ++segment;
    const MapPoint &a = points_[segment];
    return std::llroundl(a.value + (static_cast<long double>(frames) - a.input) * SlopeOf(segment));
}

bool TimeMap::Uniform(long double &stretch) const
{
    for (size_t s = 1; s + 1 < points_.size(); ++s)
        if (SlopeOf(s) != SlopeOf(0)) return false;
    stretch = SlopeOf(0);
    return true;
}

bool PitchMap::Build(const std::vector<MapPoint> &points, std::string &error)
{
    points_.clear();
    for (const MapPoint &p : points) {
        // Equal input frames pass, which makes the pitch jump at that frame.
        if (!points_.empty() && p.input < points_.back().input) {
            error = "the input frame " + shown(p.input) + " comes before " + shown(points_.back().input);
            return false;
        }
        const long double factor = semitone_factor(p.value);
        if (std::fabs(p.value) > kMaxSemitones || factor < kMinFactor || factor > kMaxFactor) {
            error = "at input frame " + shown(p.input) + ", " + shown(p.value) + " semitones lie outside " +
                    shown(-kMaxSemitones) + " to " + shown(kMaxSemitones);
            return false;
        }
        points_.push_back(p);
    }
    return !points_.empty();
}

long double PitchMap::FactorAt(double input) const
{
    if (input <= points_.front().input) return semitone_factor(points_.front().value);
    if (input >= points_.back().input) return semitone_factor(points_.back().value);
    // The two returns above leave only inputs strictly inside the map, so next has a neighbour on
    // both sides. As a.input <= input < b.input, the division is by a positive number even where
    // points share a frame.
    const auto next = std::upper_bound(points_.begin(), points_.end(), input,
                                       [](double x, const MapPoint &p) { return x < p.input; });
    const MapPoint &a = *(next - 1), &b = *next;
    // The interpolation is in semitones, not factors: halfway between 0 and 12 semitones is 6, a
    // factor of about 1.414.
    return semitone_factor(a.value + (b.value - a.value) * (input - a.input) / (b.input - a.input));
}

long double PitchMap::PeakFactor() const
{
    // A straight line can't rise above its end points, so checking the points is enough.
    double peak = points_.front().value;
    for (const MapPoint &p : points_) peak = std::max(peak, p.value);
    return semitone_factor(peak);
}

bool PitchMap::Uniform(long double &factor) const
{
    for (const MapPoint &p : points_)
        if (p.value != points_.front().value) return false;
    factor = semitone_factor(points_.front().value);
    return true;
}
