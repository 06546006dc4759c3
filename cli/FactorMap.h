#ifndef TRALVO_CLI_FACTOR_MAP_H
#define TRALVO_CLI_FACTOR_MAP_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The time map and the pitch map of the tool: points "input-frame value",
// with straight lines between them. Frames are the stream's.
struct MapPoint {
    double input = 0;
    double value = 0;
};

// Reads the points of a map, one "X Y" pair per line; '#' starts a comment,
// blank lines are skipped. False with `error` naming the line.
bool ReadMapPoints(std::istream &in, std::vector<MapPoint> &points, std::string &error);

// Where each input frame lands: straight lines through (0, 0) and the
// points, and past the last point the last line's slope.
class TimeMap {
public:
    // False with `error` set when the frames do not rise on both sides or a
    // segment asks for a stretch outside what the engine takes.
    bool Build(const std::vector<MapPoint> &points, std::string &error);
    bool empty() const { return points_.empty(); }

    // The stretch of the segment that output frame `output` lies in.
    long double StretchAt(double output) const;
    // The input frame that lands at output frame `output`.
    double InputAt(double output) const;
    // round(the output frame where input frame `frames` lands).
    int64_t OutputFrames(int64_t frames) const;
    // True, with the stretch, when every segment has the same one.
    bool Uniform(long double &stretch) const;

private:
    size_t SegmentAt(double output) const;
    long double SlopeOf(size_t segment) const;

    std::vector<MapPoint> points_;  // from (0, 0); value = output frame
};

// The transposition at each input frame: semitones on straight lines between
// the points, the first point's before it and the last one's after it.
class PitchMap {
public:
    // False with `error` set when the frames fall or a value lies outside
    // the semitone range.
    bool Build(const std::vector<MapPoint> &points, std::string &error);
    bool empty() const { return points_.empty(); }

    // The pitch factor at input frame `input`.
    long double FactorAt(double input) const;
    // The largest pitch factor of the map.
    long double PeakFactor() const;
    // True, with the factor, when the map holds one value.
    bool Uniform(long double &factor) const;

private:
    std::vector<MapPoint> points_;  // value = semitones
};

#endif
