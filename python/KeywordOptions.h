#ifndef TRALVO_PYTHON_KEYWORD_OPTIONS_H
#define TRALVO_PYTHON_KEYWORD_OPTIONS_H

#include <string>

#include <pybind11/pybind11.h>

#include "CommandLine.h"

// The keyword arguments of the module's functions, read by the tool's own
// command-line parser: each keyword becomes the tool's option, so the ranges,
// conflicts and messages are the tool's.

// Which keywords a function takes: those of stretch(), those and `type` for
// stretch_file(), or those of the Stretcher (no duration).
enum class KeywordSet { Stretch, File, Stream };

// The tool's options for `keywords`. A None value counts as not given, as a
// False flag does. Throws TypeError for an unknown keyword or a value of the
// wrong type, ValueError with the tool's message (without its "tralvo: ")
// for a value out of range or a conflict.
ToolOptions ParseKeywordOptions(const pybind11::dict &keywords, KeywordSet set, const std::string &function);

// The factor that `keyword` (time, tempo, semitones, ratio, formant or
// formant_semitones) set to `value` gives, with the tool's checks; `id` is
// the engine's property it sets.
long double LiveFactor(const std::string &keyword, const pybind11::handle &value, long &id);

#endif
