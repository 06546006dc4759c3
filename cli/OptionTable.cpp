/*
 * Keeps the command's options in one table and renders the help text from it. The table is built
 * at the first request and shared from then on; the help walks its groups between a fixed usage
 * text and fixed notes. Each option becomes a head in the left column and a description that
 * WrapText breaks to fit beside it. The semitone, target and job limits in the descriptions come
 * from the header's constants, so those figures follow when a constant changes.
 */
#include "OptionTable.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// Where the option texts start; a longer option head gets a line of its own.
constexpr int kTextColumn = 26;
// In the option texts, a space that no line break may replace.
constexpr char kNoBreak = '~';

// Goes into the help without passing through WrapText, so its lines have to be broken by hand to
// stay within kHelpColumns.
const char kUsage[] = R"(Usage: tralvo [options] INPUT OUTPUT
       tralvo [options] INPUT... -o DIR
       tralvo demo [DIR]

Stretches time, transposes and shifts the formants of audio files. INPUT or
OUTPUT '-' is standard input or output. Options go before, between or after
the files.
)";

// Like the usage text this is not wrapped. The newline it starts with leaves a blank line after
// the last option, whose description already ends its own line.
const char kNotes[] = R"(
Batches: with -o DIR every INPUT is processed with the same options, -j at a
time, one engine per file, into DIR under its own name and type (with --type,
the extension changes). Two INPUTs with the same name, or an output that would
replace an INPUT, are refused before any work starts. A summary table follows
on standard output; the exit status is 1 if any file failed, the other files
are still written.

Sample rates: the engine runs at 44100 to 48000 Hz. Files at other rates
(1000 to 768000 Hz, so every common rate from 8000 to 192000 Hz) are
converted with libsamplerate to the nearest of those rates and back, so the
output keeps the input's rate.

Channels: all channels of a file go through one engine, share its period
detection and read positions, and so keep their level and phase relations
(the stereo image).

Length and alignment: the output has exactly round(input frames x stretch)
frames. The engine's delay is compensated, so that what the input holds at
time t sounds near t x stretch and the input's end is kept. With every factor
1 and no correction the audio is copied as it is (1.0001 goes through the
engine).

Modes (-m), as the tool's measurement (tralvo_measure) rates them:
  short  the default: one band of 2048 frames, windowed overlap-add. The
         purest single tones and voices and the sharpest clicks.
  long   one spectral band of 4096 frames. Better for dense chords (about
         12 dB purer than short on a five-note chord), but it smears clicks.
  3, 4, 6, 11  that many bands, long frames for the low and short frames for
         the high register, for material whose registers need different
         frame lengths. -m 4 measured best of them, second to long on chords;
         on a bass-and-treble mix none was purer than short.
--spectral processes the bands of modes short to 11 spectrally; it measured
below the default. Pitch correction works in the one-band modes only.

Files: every type libsndfile reads (WAV, AIFF, FLAC, Ogg/Vorbis, Opus, MP3,
CAF, ...). The output type is --type, else OUTPUT's extension (.wav, .aiff,
.flac, .ogg, .opus, .mp3), else for '-' the input's type. PCM widths and float
are kept where the type allows it; compressed input becomes 16-bit. Opus and
MP3 outputs are converted to a rate they take, with a note. Text fields
(title, artist, album, ...) are kept where both types hold them. A pipe or
device as INPUT or OUTPUT goes through memory whole. The output is written to
an unnamed temporary file in the folder of OUTPUT (or of its link's target)
and put in place when processing succeeded, so a failure or a signal leaves
OUTPUT as it was and no file behind; a link is followed under the kernel's
rules (fs.protected_symlinks); a hard-linked OUTPUT is rewritten in place and
stays linked. An OUTPUT whose mode bits deny the caller's class writing is
refused, also for root. OUTPUT may not be INPUT. Non-finite samples become
silence and samples beyond +-2^32 are limited, with a line saying how many; a
file cut short is processed as far as it goes, with the warning "the file
ends after N of M frames".

Maps: --time-map and --pitch-map change the factors while the stream runs.
A change takes effect at the engine's next block (341 to 1024 frames before
the transposition, by mode), so points closer together than that act at the
next block; a pitch change glides over 1024 frames. Input frames count from 0
at the input's rate; '#' starts a comment. The output ends where the time map
puts the input's end. A map with one factor throughout is that factor (a map
of 1 copies the audio).

Demo: 'tralvo demo [DIR]' renders a built-in piece into DIR (default
demo-out/) with several settings and prints a table of the results.

Exit status: 0 on success (also when the input needed repairs or ended before
its header's length: a line says so), 1 for file or processing errors, 2 for
usage errors and for a call without arguments (which prints this help).
)";

// Formats a limit with %g, that is with six significant digits: kMaxSemitones, 39.86313713864835,
// reads 39.8631, and kMaxTargetHz reads 22050. The rounded semitone limit lies just inside the
// real one, so a user who types the number shown stays in range.
std::string shown(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Each entry gives the short name, the long name, the value's name and the description, in the
// order of OptionSpec's fields. An empty first string means there is no short form, an empty third
// one marks a flag. A '~' in a description ties its neighbours together, so that a range or a
// default is not split over two lines.
std::vector<OptionGroup> build_table()
{
    // Written out by hand, unlike the other ranges: it has to be changed together with kMinFactor
    // and kMaxFactor.
    const std::string factors = "0.1~to~10";
    // Gives "-39.8631~to~39.8631", which counts as a single word when the text is wrapped.
    const std::string semitones = shown(-kMaxSemitones) + "~to~" + shown(kMaxSemitones);
    return {
        {"Length (one of them)",
         {{"-t", "--time", "X", "stretch factor: output duration = input duration x X; " + factors + " (default~1)"},
          {"-T", "--tempo", "X", "tempo factor: output duration = input duration / X; " + factors + " (default~1)"},
          {"-D", "--duration", "SECONDS",
           "output duration in seconds, above 0; the stretch it needs must lie within " + factors +
               " (default:~the~input's~duration)"},
          {"", "--time-map", "FILE",
           "where input frames land: lines \"input-frame output-frame\", straight lines between them from 0~0, "
           "the last slope after the last point; each segment's stretch within " + factors + ". See Maps below"}}},
        {"Pitch (one of them, or --correct)",
         {{"-p", "--pitch", "SEMITONES", "transposition in semitones; " + semitones + " (default~0)"},
          {"-f", "--frequency", "RATIO", "transposition as a frequency ratio; " + factors + " (default~1)"},
          {"", "--pitch-map", "FILE",
           "the transposition along the input: lines \"input-frame semitones\", straight lines between them; " +
               semitones + ". See Maps below"}}},
        {"Formants (one of them)",
         {{"-F", "--keep-formants", "",
           "keep the formants under a transposition: formant factor = 1 / pitch factor (default~off)"},
          {"", "--formant", "RATIO",
           "spectral-envelope factor, applied before the transposition; " + factors + " (default~1)"},
          {"", "--formant-semitones", "S",
           "the same in semitones; " + semitones + " (default~0). -p~-5~--formant-semitones~5 keeps the formants"}}},
        {"Processing",
         {{"-m", "--mode", "NAME", "short (default), long, 3, 4, 6 or 11 bands; see Modes below"},
          {"", "--quality", "N",
           "0~to~3~(default~1). 0: overlap 4, narrow period search; 1: overlap 6; 2 and 3: overlap 6, every band "
           "with the shortest band's hop, without decimated period search"},
          {"", "--spectral", "",
           "process the bands spectrally instead of by windowed overlap-add (default~off; mode long always does)"},
          {"", "--no-antialias", "",
           "keep what a transposition up pushes above the Nyquist frequency, which then folds back "
           "(default:~removed by a low-pass before the engine's resampler)"}}},
        {"Pitch correction",
         {{"", "--correct", "", "correct the pitch to the nearest semitone (default~off; modes short and long)"},
          {"", "--reference", "HZ", "tuning of the semitone grid in Hz; 400~to~500 (default~440)"},
          {"", "--smoothing", "X", "how slowly the correction follows; 0~(at~once)~to~20 (default~0)"},
          {"", "--target", "HZ",
           "correct toward this frequency in Hz instead of the nearest semitone; above~0~up~to~" +
               shown(kMaxTargetHz) + " (default:~none)"}}},
        {"Files",
         {{"-o", "--output-dir", "DIR", "write every INPUT into DIR (created if missing); see Batches below"},
          {"-j", "--jobs", "N",
           "files processed at once with -o; 1~to~" + std::to_string(kMaxJobs) + " (default:~the~number~of~cores)"},
          {"", "--type", "TYPE",
           "the output's file type (wav, aiff, flac, ogg, opus, mp3), before OUTPUT's extension; needed "
           "for '-' when the input's type is not one of them (default:~OUTPUT's~extension)"},
          {"-q", "--quiet", "", "no progress bar (shown on a terminal for inputs over 5~s) and no summary"},
          {"-h", "--help", "", "print this help and exit"},
          {"-V", "--version", "", "print the tool's and the library's version and exit"}}},
    };
}

// "  -t, --time X" or "      --formant RATIO".
std::string option_head(const OptionSpec &o)
{
    // Without a short name, six spaces take the place of "  -t, ", which is just as wide, so the
    // long names line up.
    std::string head = o.shortName.empty() ? "      " : "  " + o.shortName + ", ";
    head += o.longName;
    if (!o.value.empty()) head += " " + o.value;
    return head;
}

}  // namespace

// The table is built during the first call, which C++ makes safe even when several threads call at
// once. The reference stays valid until the program's static objects are destroyed.
const std::vector<OptionGroup> &OptionTable()
{
    static const std::vector<OptionGroup> kTable = build_table();
    return kTable;
}

// Fills lines greedily: a word goes on the current line if it fits and starts a new one otherwise.
// Widths are counted in bytes, which equals columns for plain ASCII text.
std::string WrapText(const std::string &text, int width, int indent, int start)
{
    // Extraction splits at whitespace, so runs of spaces or newlines in the text come out as a
    // single space or a line break.
    std::istringstream words(text);
    std::string word, out;
    int column = start;
    // True at the beginning even when `start` is above 0: the caller has already padded the line,
    // so the first word gets no space before it.
    bool lineEmpty = true;
    while (words >> word) {
        // The space that joins a word to the one before it counts toward the width; the first word
        // of a line has none.
        const int needed = static_cast<int>(word.size()) + (lineEmpty ? 0 : 1);
        // With width 80 and column 75, a word of 4 letters needs 5 columns and ends exactly at 80,
        // while one of 5 needs 6 and moves down. An empty line is not broken again, which is why
        // an overlong word stays whole instead of leaving blank lines.
        if (!lineEmpty && column + needed > width) {
            out += "\n" + std::string(static_cast<size_t>(indent), ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) out += ' ';
        // Done only after the split, or the spaces put in here would become places to break. One
        // byte replaces another, so the width measured above still holds.
        std::replace(word.begin(), word.end(), kNoBreak, ' ');
        out += word;
        column += static_cast<int>(word.size()) + (lineEmpty ? 0 : 1);
        lineEmpty = false;
    }
    // A text without words yields just the newline.
    return out + "\n";
}

std::string HelpText()
{
    std::string help = kUsage;
    for (const OptionGroup &group : OptionTable()) {
        help += "\n" + group.title + ":\n";
        for (const OptionSpec &o : group.options) {
            const std::string head = option_head(o);
            // Demands at least two spaces between head and description. "  -D, --duration SECONDS"
            // has 24 characters and just fits; "      --formant-semitones S" has 27, so its
            // description starts on the next line, at the same column.
            if (head.size() + 2 > static_cast<size_t>(kTextColumn))
                help += head + "\n" + std::string(kTextColumn, ' ');
            else
                help += head + std::string(kTextColumn - head.size(), ' ');
            // Either branch leaves the line filled up to kTextColumn, so start and indent are
            // equal and 54 of the 80 columns remain for the text.
            help += WrapText(o.text, kHelpColumns, kTextColumn, kTextColumn);
        }
    }
    return help + kNotes;
}
