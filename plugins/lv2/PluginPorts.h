// Port numbers of the plugins: the audio ports come first (inputs, then
// outputs, one per channel), the controls after them in this order. The
// bundle's description lists the same order.
#ifndef TRALVO_LV2_PLUGIN_PORTS_H
#define TRALVO_LV2_PLUGIN_PORTS_H

#include <cstdint>

enum class Control : uint32_t {
    Pitch,         // semitones, live
    Formant,       // semitones, live
    KeepFormants,  // toggle, live
    Mix,           // 0 dry .. 1 wet, live
    Bypass,        // toggle, live
    Mode,          // 0 short, 1 long, 2..5 three, four, six, eleven bands; at activation
    Correction,    // toggle, at activation (one-band modes)
    Reference,     // Hz, at activation
    Smoothing,     // 0 .. 20, at activation
    Target,        // Hz, 0: nearest semitone; at activation
    Latency,       // output: frames
    Count
};

constexpr uint32_t kControlCount = static_cast<uint32_t>(Control::Count);

// Port number of control `control` for a plugin of `channels` channels.
constexpr uint32_t control_port(Control control, uint32_t channels)
{
    return 2 * channels + static_cast<uint32_t>(control);
}

#endif
