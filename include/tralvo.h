/*
 * Tralvo: time stretching, transposition, formant shifting and automatic
 * pitch correction of sampled audio.
 *
 * Usage in brief:
 *   1. Create an engine with TralvoCreate (planar input) or
 *      TralvoCreateInterleaved (one channel each), or with
 *      TralvoCreateMultichannel / TralvoCreateMultichannelInterleaved (1 to
 *      256 channels, and a reason when they refuse), giving a mode, a
 *      quality, the channel count and the sample rate, and the callback
 *      through which the engine pulls its input.
 *   2. Optionally set properties (factors, pitch correction) with
 *      TralvoSetProperty. Properties can only be set at the start of a
 *      stream: after creation or after TralvoReset(true, ...); from the first
 *      process call on they are locked until such a reset.
 *   3. Call TralvoProcess (or TralvoProcessInterleaved) repeatedly; each call
 *      fills the host's buffers with the number of frames asked for and
 *      calls the input callback, on the calling thread, whenever the engine
 *      needs more input. A result of 0 means the input is used up;
 *      TralvoGetDeliveredFrames then tells how many frames of that last call
 *      hold output.
 *   4. TralvoReset starts a new stream; TralvoDestroy releases the engine.
 *
 * Samples are 32-bit floats. A frame holds one sample per channel. Planar
 * buffers are one array per channel; interleaved buffers hold frame i of
 * channel c at element i * channelCount + c.
 *
 * Every function that takes a handle takes it as its last argument and
 * accepts a null handle, in which case it does nothing and returns 0 (0.0
 * for the property getters). The library starts no threads, takes no locks
 * and keeps no global state; one engine must be driven by one thread at a
 * time, different engines are independent and may run on different threads.
 *
 * Memory: only the create functions allocate (about 2 MB per channel in
 * mode 201 up to 6 MB in mode 205 at 44100 Hz, 1.2 MB more at quality 300,
 * most of it the input window sized for the smallest factors). Process
 * calls, resets and the property functions allocate nothing; TralvoDestroy
 * releases everything.
 *
 * Timing: the engine works in blocks of its own ("driver blocks" of 341 to
 * 1024 frames before resampling, depending on mode and quality, the same at
 * every rate; a block consumes block / (pitch * stretch) frames of input and
 * becomes block / pitch frames of output). A process call hands out what is
 * left of the current block and runs the driver for as many new blocks as
 * the request needs: none when the frames in hand cover it, one for a
 * request up to a block's output (at the very start of a stream, where the
 * first 13 frames are held back, possibly two). A call's cost is therefore
 * zero or a whole number of blocks: measured on one x86-64 core, the worst
 * 512-frame call took 0.37 ms in mode 201, 0.38 ms in mode 200, 0.53 ms in
 * mode 202, 0.51 ms in mode 203, 0.66 ms in mode 204 and 1.1 ms in mode 205
 * (quality 301, stretch 1.5). The cost per second of output, in seconds of
 * one such core at pitch 1 (it grows about in proportion to the pitch factor;
 * the stretch factor does not change it):
 *
 *   quality  mode 200  201     202     203     204     205
 *   300      0.005     0.003   0.007   0.008   0.015   0.027
 *   301      0.007     0.005   0.011   0.013   0.023   0.043
 *   302      0.006     0.005   0.027   0.041   0.093   0.156
 *   303      0.006     0.004   0.049   0.080   0.187   0.333
 *
 * so mode 205 at quality 303 runs slower than real time from a pitch factor
 * of about 3 on, and at 10 takes 3.4 s per second of output.
 *
 * Alignment: an event at input frame x comes out near output frame
 * stretch * x + TralvoGetOutputOffset(...). The offset is -1 at factor 1 and
 * grows with pitch * stretch (content comes early when stretching); the
 * stream the engine delivers does not end exactly at round(frames *
 * stretch). A host that needs an exact length or alignment drops the first
 * frames or pads, as the tool does.
 *
 * The time line at small total factors R = pitch * stretch: a block turns
 * block / R frames of input into block / pitch frames of output, so the
 * stream ends within one block's output of the input's end (at R = 0.01 in
 * mode 201, 3410 of 8820 frames for 2 s of input at stretch 0.1), and a
 * frame's content lags its read position by about half a frame divided by
 * R: 2.3 s of input at R = 0.01 in mode 201, more than a short input lasts,
 * so that the stream shows only the input's start unless the host feeds
 * silence after the input and drops the first offset frames (as the tool
 * does). In the band modes the bands' lags also differ, by the band delays
 * and frame lengths, divided by the pitch: at pitch 1 their content comes out
 * within 2 ms of each other at R = 0.5, 13 to 15 ms at R = 0.3 and 28 to 32
 * ms at R = 0.1; at pitch 0.1, 0.3 to 0.4 s apart. TralvoGetOutputOffset is
 * their mean. The one-band modes keep one time line at every factor.
 */
#ifndef TRALVO_H
#define TRALVO_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An engine. Created by TralvoCreate or TralvoCreateInterleaved, released by
 * TralvoDestroy; the host never looks inside it. */
typedef void *TralvoHandle;

/* Input callbacks. The engine asks for `frames` frames (at least 1), the
 * callback writes up to that many from the start of the buffers it is given
 * and returns the number it delivered.
 *
 * **A callback that returns fewer frames than it was asked for gives
 * silence for the rest of that request: the engine takes all `frames`
 * frames, the unwritten ones as zeros, and asks for the frames after them
 * next time.** (A callback that handed out 100 frames per call turned 1 s of
 * input into 44 s of output, 98 % of it silent.) So fill the whole request
 * while input remains, looping over the host's own sources as needed, and
 * return less only at the end of the input. A host that receives its input
 * in blocks keeps TralvoGetInputLookahead(...) frames ready before each
 * process call.
 *
 * Samples that are not finite (NaN, plus or minus infinity) are taken as 0,
 * and finite samples beyond plus or minus 2^32 as plus or minus 2^32, so that
 * one bad sample cannot overflow the engine's sums and squares and silence
 * the rest of the stream; TralvoGetInputRepairs counts them. A burst of
 * non-finite samples is therefore a gap of silence: the output is bit for
 * bit that of the same input with zeros there. In the band modes 202 to 205
 * with spectral bands (TralvoPropertyTimeDomainOnly 0), a steady partial
 * close to the crossover frequency of two bands can come out up to about
 * 1 dB lower or higher after a gap, or any onset, than in a stream without
 * it, until the next onset: at an onset each band takes up the phases of its
 * own frame, and adjacent bands read the input at positions up to a detected
 * period apart (each band moves its reads by whole periods of its own). A
 * sine at 1036 Hz, a crossover of mode 205, at stretch 1.2 came out 0.8 dB
 * lower for all of the 5.8 s of input after a gap of 0.2 s; modes 200 and
 * 201 have one band and keep the level, the time-domain form kept it within
 * 0.2 dB.
 *
 * A result of 0 or less means that no more input will come; the engine then
 * never calls it again until the next TralvoReset, and serves the rest of
 * the stream from what it holds. `userData` is the pointer given to the
 * process call during which the callback runs, passed on unchanged.
 *
 * Planar: `channels` holds one buffer per channel, each with room for
 * `frames` samples. Interleaved: `samples` has room for `frames` frames of
 * channelCount samples each. */
typedef long (*TralvoPlanarInputCallback)(float **channels, long frames, void *userData);
typedef long (*TralvoInterleavedInputCallback)(float *samples, long frames, void *userData);

/* Processing modes: how many frequency bands the engine works in and how
 * long their frames are (frame lengths at 44100 Hz, scaled with the rate).
 * Modes 201 to 205 window and overlap-add their bands unless property
 * TralvoPropertyTimeDomainOnly is set to 0. */
#define TralvoModeSingleBandLong 200L  /* one band of 4096 frames, spectral, crossfaded output */
#define TralvoModeSingleBandShort 201L /* one band of 2048 frames */
#define TralvoModeThreeBands 202L      /* 4096, 2048, 1024; edges 700, 2500 Hz */
#define TralvoModeFourBands 203L       /* 4096, 4096, 2048, 1024; also any unlisted mode */
#define TralvoModeSixBands 204L        /* 4096, 4096, 2048, 2048, 1024, 512 */
#define TralvoModeElevenBands 205L     /* eleven bands from 4096 down to 512 */

/* Quality settings. Level 0 uses an analysis overlap of 4, the others 6;
 * levels 0 and 2 narrow the period search around the previous period,
 * levels 0 and 1 decimate the frame before the period search, and levels 2
 * and 3 give every band the hop of the shortest band. Any unlisted value
 * behaves as level 1. */
#define TralvoQualityLevel0 300L
#define TralvoQualityLevel1 301L
#define TralvoQualityLevel2 302L
#define TralvoQualityLevel3 303L

/* Property identifiers for TralvoGetProperty and TralvoSetProperty.
 * Factors and pitch-correction settings; values travel as long double (or
 * as double through TralvoSetPropertyDouble / TralvoGetPropertyDouble).
 * Values outside a range are clamped and NaN gives the upper limit, except:
 * 103 and 105 take any nonzero value as on (NaN as off), 104 truncates to
 * an integer (NaN gives 0), 109 is stored as given.
 *
 *  id   name                 range                                                          default
 *  100  PitchFactor          0.1 .. 10 (2 is an octave up)                                 1
 *  101  StretchFactor        0.1 .. 10 (2 plays twice as long)                             1
 *  102  FormantFactor        0.1 .. 10 (spectral envelope scaled along frequency)          1
 *  103  TimeDomainOnly       nonzero: window and overlap-add only; 0: spectral (no effect in mode 200)
 *                                                                   1, 0 in mode 200
 *  104  InputReadAhead       0 .. 4096 frames at 44100 Hz asked of the callback beyond need  4096
 *  105  PitchCorrection      nonzero switches automatic pitch correction on (one-band modes) 0
 *  106  ReferenceFrequency   400 .. 500 Hz, tuning of the semitone grid                     440
 *  107  CorrectionSmoothing  0 .. 20, how slowly the correction follows (0: at once)        0
 *  108  FormantCorrection    read-only, always 0
 *  109  CorrectionFrequency  fixed target in Hz instead of the nearest semitone; <= 0: none  -1
 *
 * The pitch correction (105) works in the one-band modes 200 and 201: after
 * every driver block it measures the period of the input (mode 201: by an
 * autocorrelation; mode 200: the strongest spectral peak, which needs the
 * phases of two frames, so it corrects from the third block on) and sets the
 * pitch factor toward the nearest note of the grid tuned to 106, or toward
 * the fixed frequency 109; it owns property 100 then. Reading 109 in a
 * one-band mode gives the frequency of the period found by the last block
 * (infinity before any processing). */
#define TralvoPropertyPitchFactor 100L
#define TralvoPropertyStretchFactor 101L
#define TralvoPropertyFormantFactor 102L
#define TralvoPropertyTimeDomainOnly 103L
#define TralvoPropertyInputReadAhead 104L
#define TralvoPropertyPitchCorrection 105L
#define TralvoPropertyReferenceFrequency 106L
#define TralvoPropertyCorrectionSmoothing 107L
#define TralvoPropertyFormantCorrection 108L
#define TralvoPropertyCorrectionFrequency 109L

/* Return codes. 0 means success where a function returns a status. */
#define TralvoErrorBadArgument (-1L)    /* frame count 0, null buffer, unknown property id */
#define TralvoErrorAlreadySetUp (-6L)   /* an engine's set-up ran twice */
#define TralvoErrorUnavailable (-7L)    /* property not settable now or in this mode; tuning tables */
#define TralvoErrorOutOfMemory (-108L)  /* an allocation of the set-up failed */

/* Creates an engine for `mode`, `quality`, `channelCount` channels and
 * `sampleRate` Hz, pulling input through `callback`. Allocates everything
 * the engine will need. Returns null when the sample rate lies outside
 * 44100 .. 48000 Hz or is NaN, when `channelCount` is not 1, or when memory
 * runs out. A null callback is a programming error: the library prints
 * "Can't set channel callback" and ends the process with exit status -1. */
TralvoHandle TralvoCreate(long mode, long quality, long channelCount, float sampleRate,
                          TralvoPlanarInputCallback callback);

/* As TralvoCreate, for an engine that pulls interleaved input. */
TralvoHandle TralvoCreateInterleaved(long mode, long quality, long channelCount, float sampleRate,
                                     TralvoInterleavedInputCallback callback);

/* Releases the engine. It must not be called while a process call on the
 * engine runs, nor from inside its input callback. */
void TralvoDestroy(TralvoHandle handle);

/* Returns the engine to the start of a stream: the next process call reads
 * from input position 0 and calls the callback afresh; the input the engine
 * held and the output of its current block are dropped. With `clearState`
 * true, properties may be set again, the first block fades in from the raw
 * input again, the bands' overlap-add accumulators are cleared, and the
 * resampler holds back its first 13 output frames again; kept are the
 * resampler's last 23 input samples (they reach the first output frames),
 * the analysis's phases and magnitudes of the last frame, and the pitch
 * correction's smoothed factor. With `clearState` false, only the positions
 * rewind and the input and output are dropped: properties stay locked, and
 * there is no fade-in. Property values survive both. Allocates nothing. */
void TralvoReset(bool clearState, TralvoHandle handle);

/* Fills channels[c][0 .. frames) for every channel with output, running
 * the driver for as many blocks as the request needs (see Timing above) and
 * calling the input callback, on this thread, whenever a block needs input
 * the engine does not hold. Returns `frames` when the request was served, 0
 * when the input is used up (the frames delivered before stay in the
 * buffers, the rest are 0; TralvoGetDeliveredFrames counts them), -1 for a
 * frame count of 0 or a null `channels`, and a negative `frames` unchanged.
 * `userData` is passed to every input callback call made meanwhile.
 * Allocates nothing. */
long TralvoProcess(float **channels, long frames, void *userData, TralvoHandle handle);

/* As TralvoProcess, writing frames * channelCount interleaved samples. */
long TralvoProcessInterleaved(float *samples, long frames, void *userData, TralvoHandle handle);

/* The nominal number of output frames that one internal block hands to the
 * process calls at the current pitch factor; the actual block length varies,
 * so hosts must not rely on it. */
long TralvoGetInputBufferSizeInFrames(TralvoHandle handle);

/* Reads property `id` (see the table above); an unknown id reads 0. */
long double TralvoGetProperty(long id, TralvoHandle handle);

/* Sets property `id`. Returns 0 on success, TralvoErrorBadArgument for an
 * unknown id, and TralvoErrorUnavailable (the value is then not stored) once
 * processing has started since creation or the last TralvoReset(true, ...)
 * and for 108; also TralvoErrorUnavailable, but with the value stored, for
 * 105 to 107 and 109 in a band mode and for 106, 107 and 109 while 105 is
 * off. */
long TralvoSetProperty(long id, long double value, TralvoHandle handle);

/* Custom tuning tables are not available: any nonzero `entryCount` returns
 * TralvoErrorUnavailable, 0 returns 0. `table` and `handle` are not read. */
long TralvoSetTuningTable(const float *table, TralvoHandle handle, long entryCount);

/* Returns `factor` limited to the stretch factors the engine takes,
 * 0.1 .. 10; NaN gives 10. */
long double TralvoValidateStretchFactor(long double factor);

/* Returns the version text, valid for the life of the program. */
const char *TralvoVersion(void);

/* ------------------------------------------------------------------------
 * Functions of this library's own, beside the ones above (which keep their
 * behaviour). They follow the same rules: the handle comes last, a null
 * handle does nothing and returns 0 (0.0 for the double getter).
 * ------------------------------------------------------------------------ */

/* The largest channel count that TralvoCreateMultichannel and
 * TralvoCreateMultichannelInterleaved take. */
#define TralvoMaxChannelCount 256L

/* Reasons for a refused creation, written through the `error` argument of
 * the two functions below (TralvoErrorOutOfMemory too), and readable with
 * TralvoErrorMessage. */
#define TralvoErrorSampleRate (-20L)   /* outside 44100 .. 48000 Hz, or NaN */
#define TralvoErrorChannelCount (-21L) /* outside 1 .. TralvoMaxChannelCount */
#define TralvoErrorMode (-22L)         /* not one of 200 .. 205 */
#define TralvoErrorQuality (-23L)      /* not one of 300 .. 303 */
#define TralvoErrorNullCallback (-24L) /* the input callback is null */
/* Refusals of TralvoSetFactorLive. */
#define TralvoErrorNotLive (-25L)           /* the property cannot change while streaming */
#define TralvoErrorCorrectionOwnsPitch (-26L) /* the pitch correction sets the pitch factor */

/* Creates an engine for 1 .. TralvoMaxChannelCount channels, which share one
 * period detection and one set of read positions, so that their level and
 * phase relations (a stereo image) stay as they were. Otherwise as
 * TralvoCreate, except that an unknown mode or quality and a null callback
 * are refused instead of being mapped to 203 / 301 or ending the process.
 * Returns the handle, or null with the reason in *error (0 on success;
 * `error` may be null). Allocates everything the engine will need: about
 * 2 MB (mode 201) to 7 MB (mode 205) per channel. */
TralvoHandle TralvoCreateMultichannel(long mode, long quality, long channelCount, float sampleRate,
                                      TralvoPlanarInputCallback callback, long *error);

/* As TralvoCreateMultichannel, for an engine that pulls interleaved input. */
TralvoHandle TralvoCreateMultichannelInterleaved(long mode, long quality, long channelCount, float sampleRate,
                                                 TralvoInterleavedInputCallback callback, long *error);

/* A static English text for a return code of any function of this header
 * (0 included); "unknown error code" for others. */
const char *TralvoErrorMessage(long code);

/* The frames of engine output that the last process call wrote, from the
 * first frame of its buffers on: its result when it served the request,
 * and for the call that returned 0 the frames before the stream ended (the
 * rest of its buffers are zeros). 0 before any call and after a refused one. */
long TralvoGetDeliveredFrames(TralvoHandle handle);

/* An upper bound on the input frames that the callback calls of the next
 * process call of `frames` frames ask for, in all, beyond the input already
 * taken, for the current settings (frame lengths, band delays, read-ahead of
 * property 104, the pull-back of the read positions by up to a period).
 * A host that receives its input in blocks and keeps at least this many
 * frames ready never has to deliver fewer frames than asked (which would be
 * taken as silence). 0 once the input has ended or when the next call needs
 * no new block. With the pitch correction on, the bound covers every pitch
 * it may set; after a live change (TralvoSetFactorLive), the blocks over
 * which the pitch glides to its new value. Any `frames` is safe: where the
 * bound would pass LONG_MAX, the result is LONG_MAX. */
long TralvoGetInputLookahead(long frames, TralvoHandle handle);

/* Where the output lines up with the input, for the current settings: an
 * event at input frame x comes out near output frame stretch * x + offset,
 * for a stream that starts at creation or after a clearing reset. The value
 * collects the deterministic parts: the resampler (-1 at every factor of 1),
 * the band delays, and the lag of the frame centres that grows with
 * pitch * stretch (negative when stretching: without a compensation, content
 * comes early). The read positions' pull-back toward whole periods adds a
 * signal-dependent part of up to one period. In output frames. */
double TralvoGetOutputOffset(TralvoHandle handle);

/* The input samples the callback delivered since creation or the last
 * reset that were taken as 0 because they were not finite (written to
 * *replaced) or limited to plus or minus 2^32 (written to *limited); either
 * pointer may be null. Returns the sum of both. */
long TralvoGetInputRepairs(long *replaced, long *limited, TralvoHandle handle);

/* Changes property 100 (pitch), 101 (stretch) or 102 (formant) while the
 * stream runs, between process calls, with the clamping of
 * TralvoSetProperty; at the start of a stream it is TralvoSetProperty. The
 * change takes effect with the engine's next driver block (341 to 1024
 * frames before resampling, by mode and quality: the output frames of the
 * block in hand, up to block / pitch of them, keep the old factors). A
 * step of the stretch or formant factor is a step, smoothed only by the
 * overlap-add of the frames (so the waveform does not jump). A step of the
 * pitch factor glides: the resampler's ratio moves linearly from the old
 * factor to the new one over 1024 frames before resampling (23 ms at
 * 44.1 kHz), so a jump adds no click above the residual of a steady render.
 * The glide moves the rest of the stream: from pitch p0 to p1 the output
 * holds 1024 * (ln(p1 / p0) / (p1 - p0) - 1 / p1) frames more than a step
 * would give (+868 from 0.25 to 1, -2203 from 1 to 0.25, +28 a semitone up
 * from 1), which TralvoGetOutputOffset does not include; a host that keeps a
 * fixed delay adds them up.
 * In the band modes a change of the stretch or pitch factor moves the level
 * of a partial near a crossover frequency too (see the gaps of the input
 * callbacks): by up to 0.9 dB for a sine at 1036 Hz in mode 205 with
 * spectral bands, 0.6 dB in its time-domain form; modes 200 and 201 keep it
 * within 0.1 dB.
 * The stream follows: after a change of the stretch factor, an input event
 * comes out at the integral of the stretch factor up to it (plus the output
 * offset), so the output's length is the input's times the average stretch.
 * Allocates nothing and may be called at any rate; the last value before a
 * block counts. Returns 0, TralvoErrorNotLive for any other id, or
 * TralvoErrorCorrectionOwnsPitch for 100 while the pitch correction is on.
 * After a live change, a clearing reset does not give back a fresh engine's
 * bits: the engine then keeps following its target times from block to
 * block, as it does after a correction has moved the pitch. */
long TralvoSetFactorLive(long id, long double value, TralvoHandle handle);
long TralvoSetFactorLiveDouble(long id, double value, TralvoHandle handle);

/* The low-pass against fold-over. A transposition up shortens each block by
 * the pitch factor p, which folds whatever lies above the output's Nyquist
 * frequency, rate / (2p) of the block, back into the audible band (a 15 kHz
 * tone one octave up comes out at 14.1 kHz). Switched on, a linear-phase
 * low-pass removes that content before the resampler: for every factor from
 * 1 to 4 fold-over products stay at least 70 dB (about 100 dB) below the
 * tone, up to 10 at least 53 dB; the pass band is flat within 0.1 dB up to
 * 0.9 of the output's Nyquist frequency. It follows the pitch factor block
 * by block (a bank of filters on a 2 % grid, made when the limit is first
 * switched on: about 180 kB and the design take a few ms; processing still
 * allocates nothing). It delays the block by 384 frames at every factor,
 * which TralvoGetOutputOffset includes (384 / pitch output frames), and costs
 * about 5 to 10 ms per second of output per channel at pitch 2 on one core.
 * Off, the default, leaves the output as it is without the limit. Mode 200
 * and the spectral bands (property 103 off) silence that content themselves.
 *
 * TralvoSetBandLimit returns 0, TralvoErrorUnavailable once processing has
 * started since creation or the last TralvoReset(true, ...) (the same gate as
 * TralvoSetProperty), or TralvoErrorOutOfMemory (the limit stays off). */
long TralvoSetBandLimit(bool on, TralvoHandle handle);
bool TralvoGetBandLimit(TralvoHandle handle);

/* TralvoGetProperty and TralvoSetProperty with the value as a double, for
 * languages whose foreign-function interfaces cannot pass long double. The
 * value is widened exactly, and narrowed with rounding on reading. */
double TralvoGetPropertyDouble(long id, TralvoHandle handle);
long TralvoSetPropertyDouble(long id, double value, TralvoHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* TRALVO_H */
