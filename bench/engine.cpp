// tralvo_bench_engine: the whole engine through the C interface, beside
// Rubber Band and SoundTouch (when built with them), on the same signal in
// the same process, pinned to one core. Prints Markdown tables.
//
// Table A (default): speed as a multiple of real time and the worst host
// call, at stretch 1.5 and at pitch +3 semitones. Table B (--wide): seconds
// of CPU per second of output of every mode and quality at four pitches.
#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Contender.h"
#include "TralvoContender.h"
#include "engine_run.h"
#include "mixture.h"
#include "tralvo.h"

#ifdef TRALVO_BENCH_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>

#include "RubberBandContender.h"
#endif
#ifdef TRALVO_BENCH_HAVE_SOUNDTOUCH
#include <soundtouch/SoundTouch.h>

#include "SoundTouchContender.h"
#endif

namespace {

constexpr long kModes[] = {200, 201, 202, 203, 204, 205};
constexpr long kTableAQualities[] = {300, 301};
constexpr long kTableBQualities[] = {300, 301, 302, 303};
constexpr double kTableBPitches[] = {0.5, 1.0, 2.0, 10.0};
// Table A compares modes from this one up with Rubber Band R3 as well as R2.
constexpr long kFirstBandMode = 202;

constexpr int kDefaultReps = 5;
constexpr double kDefaultSeconds = 60;
constexpr double kDefaultWideSeconds = 10;
constexpr double kDefaultWideBudget = 1.0;  // CPU seconds per run of a cell
// Input length of the untimed run that estimates what a table B cell costs.
constexpr double kWideProbeSeconds = 1;
constexpr double kWideMinSeconds = 1;
constexpr long kDefaultBlock = 512;

struct Options {
    int reps = kDefaultReps;
    double seconds = 0;  // 0: the table's default
    bool wide = false;
    double budget = kDefaultWideBudget;
    long block = kDefaultBlock;
    bool peers = true;
    bool bandLimit = false;
    // The mode and quality pairs to run; empty means all of them.
    std::vector<std::pair<long, long>> only;
    std::string commandLine;
};

// One column group of table A: a label and the two factors handed to every engine.
struct Setting {
    const char *name;
    double stretch;
    double pitch;
};

void print_usage(const char *program)
{
    std::printf(
        "usage: %s [options]\n"
        "  --reps N        runs per engine and setting, medians are printed (default %d)\n"
        "  --seconds S     input length; with --wide the longest input of a cell (default %g, %g with --wide)\n"
        "  --wide          table B: every mode and quality at pitch 0.5, 1, 2, 10 instead of table A\n"
        "  --budget B      with --wide: a cell's input is shortened so that one run costs about B s of CPU\n"
        "                  (at least %g s of input; default %g)\n"
        "  --block N       frames per host call (default %ld)\n"
        "  --only M/Q      only Tralvo mode M at quality Q (repeatable)\n"
        "  --no-peers      leave out Rubber Band and SoundTouch\n"
        "  --band-limit    each Tralvo setting also with the low-pass against fold-over on\n"
        "  --help          this text\n"
        "The process pins itself to the core it starts on.\n",
        program, kDefaultReps, kDefaultSeconds, kDefaultWideSeconds, kWideMinSeconds, kDefaultWideBudget,
        kDefaultBlock);
}

// Splits text such as "203/301" into mode 203 and quality 301 and adds the pair to the selection;
// the caller prints the message on failure.
bool parse_only(const char *text, Options &options)
{
    long mode = 0, quality = 0;
    if (std::sscanf(text, "%ld/%ld", &mode, &quality) != 2) return false;
    options.only.emplace_back(mode, quality);
    return true;
}

// Returns false (after a message) for a bad command line; exits for --help.
bool parse_options(int argc, char **argv, Options &options)
{
    for (int i = 0; i < argc; ++i) options.commandLine += (i ? " " : "") + std::string(argv[i]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // "unknown or incomplete" message.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            print_usage(argv[0]);
            std::exit(0);
        } else if (a == "--wide") {
            options.wide = true;
        } else if (a == "--no-peers") {
            options.peers = false;
        } else if (a == "--band-limit") {
            options.bandLimit = true;
        } else if (a == "--reps" && hasValue) {
            options.reps = std::atoi(argv[++i]);
        } else if (a == "--seconds" && hasValue) {
            options.seconds = std::atof(argv[++i]);
        } else if (a == "--budget" && hasValue) {
            options.budget = std::atof(argv[++i]);
        } else if (a == "--block" && hasValue) {
            options.block = std::atol(argv[++i]);
        } else if (a == "--only" && hasValue) {
            if (!parse_only(argv[++i], options)) {
                std::fprintf(stderr, "--only wants mode/quality, e.g. 203/301\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "unknown or incomplete option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    // atoi(), atol() and atof() give 0 for text that is not a number, so this also rejects such
    // values for the three options that must be positive. Zero seconds has to pass, because it
    // selects the table's default length.
    if (options.reps < 1 || options.seconds < 0 || options.block < 1 || options.budget <= 0) {
        std::fprintf(stderr, "--reps, --block and --budget must be positive, --seconds not negative\n");
        return false;
    }
    return true;
}

bool selected(const Options &options, long mode, long quality)
{
    if (options.only.empty()) return true;
    for (const auto &mq : options.only)
        if (mq.first == mode && mq.second == quality) return true;
    return false;
}

// Pins the process to the core it runs on now; returns the core or -1.
int pin_to_current_cpu()
{
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Process id 0 means the calling thread; threads it starts later inherit the mask.
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Prints how the figures were obtained: command, core, input, block size and engine versions. The
// Rubber Band and SoundTouch parts appear only when they are built in and options.peers is set, so
// a caller that runs neither has to clear that flag.
void print_preamble(const Options &options, int cpu, double seconds)
{
    std::printf("Command: `%s`\n\n", options.commandLine.c_str());
    if (cpu >= 0)
        std::printf("Pinned to CPU %d. ", cpu);
    else
        std::printf("Not pinned (sched_setaffinity failed). ");
    std::printf("Input: %g s of a mono mixture at 44100 Hz (harmonic tone, sung vowel, clicks). "
                "Output pulled in host calls of %ld frames. Medians of %d interleaved runs.\n\n",
                seconds, options.block, options.reps);
    std::printf("Engines: Tralvo %s", TralvoVersion());
#ifdef TRALVO_BENCH_HAVE_RUBBERBAND
    if (options.peers)
        std::printf("; Rubber Band %s, real-time mode (OptionProcessRealTime, other options default), fed as "
                "getSamplesRequired() asks until available() covers the call, then retrieve()",
                RUBBERBAND_VERSION);
#endif
#ifdef TRALVO_BENCH_HAVE_SOUNDTOUCH
    if (options.peers)
        std::printf("; SoundTouch %s, default settings, setTempo(1/stretch) and setPitchSemiTones, putSamples() "
                "in blocks of the call size until numSamples() covers the call (flush() at the end), then "
                "receiveSamples()",
                soundtouch::SoundTouch::getVersionString());
#endif
    std::printf(".\n\n");
}

// ---- table A ----

struct Entry {
    std::unique_ptr<Contender> contender;
    // Decides whether the row gets a "vs R3" figure.
    bool bandMode = false;
};

// Positions of the two Rubber Band engines in the entry list, which are also their positions in
// each row of summaries. -1 means the engine is not run, and ratio_cell() then prints "-".
struct Peers {
    int r2 = -1;
    int r3 = -1;
};

// Builds the engines in the order in which they run and in which the table prints them. With
// --band-limit each Tralvo setting yields two neighbouring entries, first without and then with
// the low-pass. The positions in `peers` stay valid only while nothing is inserted before them or
// reordered.
std::vector<Entry> table_a_entries(const Options &options, Peers &peers)
{
    std::vector<Entry> entries;
    for (long mode : kModes) {
        for (long quality : kTableAQualities) {
            if (!selected(options, mode, quality)) continue;
            entries.push_back({std::unique_ptr<Contender>(new TralvoContender(mode, quality)),
                               mode >= kFirstBandMode});
            if (options.bandLimit)
                entries.push_back({std::unique_ptr<Contender>(new TralvoContender(mode, quality, true)),
                                   mode >= kFirstBandMode});
        }
    }
    if (!options.peers) return entries;
#ifdef TRALVO_BENCH_HAVE_RUBBERBAND
    // The size before the push is the index the new entry will get.
    peers.r2 = (int)entries.size();
    entries.push_back({std::unique_ptr<Contender>(new RubberBandContender(false)), false});
    peers.r3 = (int)entries.size();
    entries.push_back({std::unique_ptr<Contender>(new RubberBandContender(true)), false});
#endif
#ifdef TRALVO_BENCH_HAVE_SOUNDTOUCH
    entries.push_back({std::unique_ptr<Contender>(new SoundTouchContender()), false});
#endif
    (void)peers;
    return entries;
}

// Medians of one engine at one setting; the figures mean something only when ok is set.
struct Summary {
    bool ok = false;
    double timesRealTime = NAN;
    double worstCallMicros = NAN;
};

Summary summarize(const std::vector<RunResult> &runs)
{
    Summary s;
    std::vector<double> speed, worst;
    for (const RunResult &r : runs) {
        // One failed run fails the whole cell, so a median is not taken over fewer runs than the
        // preamble states.
        if (!r.ok) return s;
        speed.push_back(r.TimesRealTime());
        worst.push_back(r.worstCallMicros);
    }
    s.ok = !runs.empty();
    s.timesRealTime = median(speed);
    s.worstCallMicros = median(worst);
    return s;
}

// Divides this engine's speed by the peer's at the same setting: 120 against 40 times real time
// prints "3.00". `row` must be the summaries of that one setting, indexed like the entries. A peer
// that is absent or failed gives "-".
std::string ratio_cell(const Summary &s, const std::vector<Summary> &row, int peer)
{
    if (peer < 0 || !s.ok || !row[(size_t)peer].ok) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s.timesRealTime / row[(size_t)peer].timesRealTime);
    return text;
}

void print_table_a(const std::vector<Entry> &entries, const Peers &peers, const std::vector<Setting> &settings,
                   const std::vector<std::vector<Summary>> &summaries)
{
    std::printf("x RT: seconds of output per second of CPU. worst: the longest host call in CPU microseconds "
                "(median over the runs of each run's longest). vs R2 / vs R3: x RT divided by Rubber Band "
                "R2's / R3's (above 1: faster), R3 for the band modes only.\n\n");
    std::printf("| engine |");
    for (const Setting &s : settings) std::printf(" %s: x RT | worst us | vs R2 | vs R3 |", s.name);
    std::printf("\n|---|");
    for (size_t k = 0; k < settings.size(); ++k) std::printf("---:|---:|---:|---:|");
    std::printf("\n");
    for (size_t e = 0; e < entries.size(); ++e) {
        std::printf("| %s |", entries[e].contender->Name().c_str());
        for (size_t k = 0; k < settings.size(); ++k) {
            // Summaries are stored by setting first and engine second, while the table prints an
            // engine per line, so e stays fixed as k moves across the columns.
            const Summary &s = summaries[k][e];
            if (!s.ok) {
                std::printf(" failed | - | - | - |");
                continue;
            }
            // The R2 row would only show 1.00 against itself, so it gets "-". The R3 row needs no
            // such test, because it is not flagged as a band mode.
            const std::string vsR2 = (int)e == peers.r2 ? "-" : ratio_cell(s, summaries[k], peers.r2);
            const std::string vsR3 = entries[e].bandMode ? ratio_cell(s, summaries[k], peers.r3) : "-";
            std::printf(" %.1f | %.0f | %s | %s |", s.timesRealTime, s.worstCallMicros, vsR2.c_str(), vsR3.c_str());
        }
        std::printf("\n");
    }
}

// Measures all entries at both settings, then reduces the runs to medians and prints. Nothing goes
// to standard output until the last run is done; progress goes to standard error, so redirected
// output holds only the report.
int run_table_a(const Options &options, int cpu)
{
    const double seconds = options.seconds > 0 ? options.seconds : kDefaultSeconds;
    const std::vector<float> input = make_mixture(seconds, kEngineRate);
    // Three semitones up is a factor of 2^(3/12), about 1.189, with the duration unchanged.
    const std::vector<Setting> settings = {{"stretch 1.5", 1.5, 1.0}, {"pitch +3", 1.0, std::pow(2.0, 3.0 / 12.0)}};
    Peers peers;
    std::vector<Entry> entries = table_a_entries(options, peers);
    // Indexed as runs[setting][engine], each holding one result per repetition.
    std::vector<std::vector<std::vector<RunResult>>> runs(settings.size(),
                                                          std::vector<std::vector<RunResult>>(entries.size()));
    // Round-robin: every repetition runs every engine once per setting.
    for (int rep = 0; rep < options.reps; ++rep) {
        // Interleaving spreads a slow change in the machine's speed over all engines instead of
        // loading it onto the one that happened to run then.
        for (size_t k = 0; k < settings.size(); ++k) {
            for (size_t e = 0; e < entries.size(); ++e) {
                // The same Contender serves every setting and repetition, so its Start() must
                // carry nothing over from the previous stream.
                const RunResult r = run_stream(*entries[e].contender, input.data(), (long)input.size(),
                                               settings[k].stretch, settings[k].pitch, options.block);
                runs[k][e].push_back(r);
                std::fprintf(stderr, "run %d/%d, %s, %s: %.1f x RT, %.2f s out in %ld calls\n", rep + 1,
                             options.reps, settings[k].name, entries[e].contender->Name().c_str(),
                             r.ok ? r.TimesRealTime() : 0.0, r.outputSeconds, r.calls);
            }
        }
    }
    std::vector<std::vector<Summary>> summaries(settings.size());
    for (size_t k = 0; k < settings.size(); ++k)
        for (size_t e = 0; e < entries.size(); ++e) summaries[k].push_back(summarize(runs[k][e]));
    print_preamble(options, cpu, seconds);
    print_table_a(entries, peers, settings, summaries);
    return 0;
}

// ---- table B ----

struct Cell {
    // One figure of table B with the runs behind it. The input length stays 0 until size_cells()
    // sets it, which must happen before the timed runs.
    long mode;
    long quality;
    double pitch;
    double seconds = 0;  // input length of the timed runs
    std::vector<double> cpuPerSecond;
};

// Keeps the pitches of one mode and quality next to each other and in table order. print_table_b()
// relies on this to find where its lines begin and end.
std::vector<Cell> table_b_cells(const Options &options)
{
    std::vector<Cell> cells;
    for (long mode : kModes)
        for (long quality : kTableBQualities)
            if (selected(options, mode, quality))
                for (double pitch : kTableBPitches) cells.push_back({mode, quality, pitch, 0.0, {}});
    return cells;
}

// A probe run on a short input sets each cell's input length: as long as
// one run stays within the budget, between the shortest and the longest.
void size_cells(std::vector<Cell> &cells, const std::vector<float> &input, const Options &options,
                double longest)
{
    const long probeFrames = (long)(kWideProbeSeconds * kEngineRate);
    for (Cell &c : cells) {
        TralvoContender engine(c.mode, c.quality);
        const RunResult probe = run_stream(engine, input.data(), probeFrames, 1.0, c.pitch, options.block);
        // A failed probe counts as costing nothing, which gives the cell the longest input.
        const double cost = probe.ok ? probe.CpuPerOutputSecond() : 0;
        // At stretch 1 a second of input gives about a second of output, so budget / cost is the
        // affordable input length. With a budget of 1 and a longest input of 10 s, a cost of 0.3
        // gives 3 s, a cost of 2 gives 0 and is raised to 1 s, and a cost of 0.05 gives 20 and is
        // cut to 10 s.
        double s = cost > 0 ? std::floor(options.budget / cost) : longest;
        c.seconds = std::fmin(longest, std::fmax(kWideMinSeconds, s));
        std::fprintf(stderr, "probe %ld/%ld pitch %g: %.3g s/s, input %g s\n", c.mode, c.quality, c.pitch, cost,
                     c.seconds);
    }
}

std::string cost_cell(const Cell &c, double longest)
{
    char text[48];
    const double m = median(c.cpuPerSecond);
    // Only a shortened cell names its length, for example "0.352 (3 s)"; the others used the
    // longest input, which the text above the table states.
    if (c.seconds < longest)
        std::snprintf(text, sizeof text, "%.3g (%g s)", m, c.seconds);
    else
        std::snprintf(text, sizeof text, "%.3g", m);
    return text;
}

void print_table_b(const std::vector<Cell> &cells, double longest, const Options &options)
{
    std::printf("Seconds of CPU per second of output (stretch 1; above 1: slower than real time). Each cell's "
                "input is the first %g s of the mixture, or less where marked (n s), so that one run costs "
                "about %g s of CPU or less (at least %g s of input).\n\n",
                longest, options.budget, kWideMinSeconds);
    std::printf("| mode/quality |");
    for (double p : kTableBPitches) std::printf(" pitch %g |", p);
    std::printf("\n|---|");
    for (size_t k = 0; k < sizeof kTableBPitches / sizeof kTableBPitches[0]; ++k) std::printf("---:|");
    std::printf("\n");
    for (size_t i = 0; i < cells.size(); ++i) {
        // The first pitch opens a line. Comparing doubles exactly works because the cells hold
        // copies of these same constants, but the table's first pitch must not occur in it twice.
        if (cells[i].pitch == kTableBPitches[0]) std::printf("| %ld/%ld |", cells[i].mode, cells[i].quality);
        std::printf(" %s |", cost_cell(cells[i], longest).c_str());
        // Closes the line after the last cell or when the next cell opens a new one.
        if (i + 1 == cells.size() || cells[i + 1].pitch == kTableBPitches[0]) std::printf("\n");
    }
}

// Sizes every cell with a probe, runs all cells once per repetition, then prints the medians. Only
// Tralvo engines take part, at stretch 1.
int run_table_b(const Options &options, int cpu)
{
    const double longest = options.seconds > 0 ? options.seconds : kDefaultWideSeconds;
    const std::vector<float> input = make_mixture(longest, kEngineRate);
    std::vector<Cell> cells = table_b_cells(options);
    size_cells(cells, input, options, longest);
    std::vector<std::unique_ptr<TralvoContender>> engines;
    // engines[i] belongs to cells[i]; neither list may change its order or length after this.
    for (const Cell &c : cells) engines.emplace_back(new TralvoContender(c.mode, c.quality));
    for (int rep = 0; rep < options.reps; ++rep) {
        for (size_t i = 0; i < cells.size(); ++i) {
            Cell &c = cells[i];
            // Takes the first part of the shared mixture; size_cells() never sets more than
            // `longest`, the length the mixture was made for.
            const long frames = (long)(c.seconds * kEngineRate);
            const RunResult r = run_stream(*engines[i], input.data(), frames, 1.0, c.pitch, options.block);
            // A failed run is stored as NAN instead of being dropped, so back() below is always
            // the run just made.
            c.cpuPerSecond.push_back(r.ok ? r.CpuPerOutputSecond() : NAN);
            std::fprintf(stderr, "run %d/%d, %ld/%ld pitch %g: %.3g s/s\n", rep + 1, options.reps, c.mode,
                         c.quality, c.pitch, c.cpuPerSecond.back());
        }
    }
    // Works on a copy with the peers switched off, so the preamble does not name engines this
    // table never runs; the table itself still gets the caller's options.
    Options shown = options;
    shown.peers = false;
    print_preamble(shown, cpu, longest);
    print_table_b(cells, longest, options);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    // Pins before the input is made and the engines are built, so set-up, probes and timed runs
    // all share the core. A failure does not stop the benchmark; the preamble reports it.
    const int cpu = pin_to_current_cpu();
    return options.wide ? run_table_b(options, cpu) : run_table_a(options, cpu);
}
