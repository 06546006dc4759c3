#ifndef TRALVO_CLI_WARNINGS_H
#define TRALVO_CLI_WARNINGS_H

#include <string>
#include <vector>

#include "StretchJob.h"

// What the tool tells users before a run about settings known to cost or to
// sound other than they expect; nothing for ordinary settings.

// Seconds of one core per second of output that `settings` are expected to
// take with `channels` channels, from the engine's measured cost at pitch 1,
// which grows in proportion to the pitch factor.
double ExpectedCost(const StretchSettings &settings, int channels);

// The warnings for `settings` on a stream of `channels` channels: a run slower
// than real time, and in the band modes a total factor below which the bands'
// content no longer comes out together.
std::vector<std::string> SettingWarnings(const StretchSettings &settings, int channels);

#endif
