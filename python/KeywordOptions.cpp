/*
 * Translates Python keyword arguments into an argument list and lets the command-line parser judge
 * it. ParseKeywordOptions looks each name up in a table, turns its value into text according to
 * its kind, and passes the list to parse_arguments, which returns the options or raises the
 * parser's message as a ValueError. LiveFactor sends a single keyword down the same path and picks
 * the resulting factor, so live changes meet the same range checks as creation.
 */
#include "KeywordOptions.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace py = pybind11;

namespace {

// Decides which Python types a keyword accepts and whether it gives an option with a value, a bare
// option or nothing.
enum class Kind { Number, Flag, InvertedFlag, Mode, Text };

struct Keyword {
    const char *name;
    const char *option;
    Kind kind;
};

// Python names and options do not always match: `semitones` is --pitch and `ratio` is --frequency.
// `antialias` is inverted, because the option switches the feature off.
const Keyword kKeywords[] = {
    {"time", "--time", Kind::Number},
    {"tempo", "--tempo", Kind::Number},
    {"duration", "--duration", Kind::Number},
    {"semitones", "--pitch", Kind::Number},
    {"ratio", "--frequency", Kind::Number},
    {"formant", "--formant", Kind::Number},
    {"formant_semitones", "--formant-semitones", Kind::Number},
    {"keep_formants", "--keep-formants", Kind::Flag},
    {"mode", "--mode", Kind::Mode},
    {"quality", "--quality", Kind::Number},
    {"spectral", "--spectral", Kind::Flag},
    {"correct", "--correct", Kind::Flag},
    {"reference", "--reference", Kind::Number},
    {"smoothing", "--smoothing", Kind::Number},
    {"target", "--target", Kind::Number},
    {"antialias", "--no-antialias", Kind::InvertedFlag},
    {"type", "--type", Kind::Text},
};

// Tells whether a known keyword is open to the calling function; just `type` and `duration` depend
// on the set.
bool in_set(const std::string &name, KeywordSet set)
{
    if (name == "type") return set == KeywordSet::File;
    if (name == "duration") return set != KeywordSet::Stream;
    return true;
}

const Keyword *find_keyword(const std::string &name)
{
    for (const Keyword &k : kKeywords)
        if (name == k.name) return &k;
    return nullptr;
}

// The shortest text that reads back as the same double, as Python's repr.
std::string number_text(const py::handle &value, const std::string &name)
{
    // Python's bool is a subclass of int and would pass as 0 or 1, so it is refused explicitly.
    if (py::isinstance<py::bool_>(value) || PyUnicode_Check(value.ptr()) || !PyNumber_Check(value.ptr()))
        throw py::type_error(name + " must be a number, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is both a legal value and the error return, so the error indicator decides.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    char text[64];
    // Without a precision, to_chars writes the shortest text that round-trips and ignores the
    // locale, so the decimal point is always a dot: 0.1 becomes \"0.1\".
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// Strict on purpose of type: the integers 0 and 1 are refused, not read as False and True.
bool flag_value(const py::handle &value, const std::string &name)
{
    if (!py::isinstance<py::bool_>(value)) throw py::type_error(name + " must be True or False");
    return value.cast<bool>();
}

// The integer 3 and the string \"3\" give the same argument; True is refused although it is an int
// to Python.
std::string mode_text(const py::handle &value)
{
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value))
        return std::to_string(value.cast<long long>());
    throw py::type_error("mode must be a name (\"short\", \"long\", \"3\", \"4\", \"6\", \"11\") or a number");
}

// The argument that `keyword` = `value` gives, or nothing (not given).
void add_argument(const Keyword &k, const py::handle &value, std::vector<std::string> &args)
{
    const std::string option = k.option;
    switch (k.kind) {
    // Option and value are two separate arguments: semitones=-3 gives \"--pitch\" and \"-3\".
    case Kind::Number: args.insert(args.end(), {option, number_text(value, k.name)}); break;
    case Kind::Flag:
        if (flag_value(value, k.name)) args.push_back(option);
        break;
    // antialias=False adds --no-antialias; True adds nothing, which leaves the default.
    case Kind::InvertedFlag:
        if (!flag_value(value, k.name)) args.push_back(option);
        break;
    case Kind::Mode: args.insert(args.end(), {option, mode_text(value)}); break;
    case Kind::Text:
        if (!py::isinstance<py::str>(value)) throw py::type_error(std::string(k.name) + " must be a string");
        args.insert(args.end(), {option, value.cast<std::string>()});
        break;
    }
}

ToolOptions parse_arguments(std::vector<std::string> args)
{
    // The parser receives a program name and two file operands, as from a shell. The real paths of
    // stretch_file go to StretchFile separately.
    args.insert(args.begin(), "tralvo");
    args.push_back("INPUT.wav");
    args.push_back("OUTPUT.wav");
    // These pointers lead into the strings of `args`, so the list must be complete before this
    // point and stay unchanged until parsing is done.
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    ToolOptions options;
    std::ostringstream out, err;
    // A negative return is taken as success. Any other value leads to the error text being raised.
    if (ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out, err) < 0) return options;
    std::string message = err.str();
    const std::string prefix = "tralvo: ";
    // A text \"tralvo: bad value\\n\" is raised as \"bad value\".
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw py::value_error(message);
}

}  // namespace

ToolOptions ParseKeywordOptions(const py::dict &keywords, KeywordSet set, const std::string &function)
{
    std::vector<std::string> args;
    for (const auto &item : keywords) {
        const std::string name = py::str(item.first);
        const Keyword *k = find_keyword(name);
        // The name is checked before the value, so an unknown keyword is an error even when it is
        // None.
        if (k == nullptr || !in_set(name, set))
            throw py::type_error(function + "() got an unexpected keyword argument '" + name + "'");
        if (!item.second.is_none()) add_argument(*k, item.second, args);
    }
    return parse_arguments(args);
}

long double LiveFactor(const std::string &keyword, const py::handle &value, long &id)
{
    // Without this test None would count as not given, and the parser's default factor would be
    // applied as if it had been asked for.
    if (value.is_none()) throw py::type_error(keyword + " must be a number, not None");
    py::dict one;
    one[py::str(keyword)] = value;
    // The keyword is parsed alone, so its range is checked but a conflict with the options given
    // at creation is not seen here.
    const StretchSettings s = ParseKeywordOptions(one, KeywordSet::Stream, "Stretcher").settings;
    if (keyword == "time" || keyword == "tempo") {
        id = TralvoPropertyStretchFactor;
        return s.stretch;
    }
    if (keyword == "semitones" || keyword == "ratio") {
        id = TralvoPropertyPitchFactor;
        return s.pitch;
    }
    // Reached for formant and formant_semitones: the parser leaves a factor in the same field for
    // both.
    id = TralvoPropertyFormantFactor;
    return s.formant;
}
