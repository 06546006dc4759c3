// The LV2 entry points of the bundle's two plugins, mono and stereo: thin
// forwarders to TralvoPlugin.
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <new>
#include <string_view>

#include "TralvoPlugin.h"

#ifndef TRALVO_LV2_URI_PREFIX
#error "TRALVO_LV2_URI_PREFIX must be defined"
#endif

namespace {

// The channel count is a template argument, so each descriptor below carries its own instantiate
// function and the host need not say which of the two plugins it wants.
template <uint32_t Channels>
LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features)
{
    LV2_Log_Logger logger{};
    const LV2_URID_Map *map = nullptr;
    const LV2_Log_Log *log = nullptr;
    // The host's feature list ends with a null pointer, and a null list counts as empty. URIs are
    // compared by content; the type cast of the data pointer rests on that match.
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        const LV2_Feature *f = features[i];
        if (std::string_view(f->URI) == LV2_URID__map) map = static_cast<const LV2_URID_Map *>(f->data);
        if (std::string_view(f->URI) == LV2_LOG__log) log = static_cast<const LV2_Log_Log *>(f->data);
    }
    // At another rate: refused with the reason in the host's log, or, for a
    // host without a log, an instance that passes its input through.
    if (!TralvoPlugin::RateSupported(rate) && map != nullptr && log != nullptr) {
        // The logger needs both features: the log to write to and the URID map that turns the
        // message type into the number the log takes. With one of them absent the refusal is
        // skipped.
        lv2_log_logger_init(&logger, const_cast<LV2_URID_Map *>(map), const_cast<LV2_Log_Log *>(log));
        lv2_log_error(&logger, "Tralvo: the sample rate %g Hz is outside the rates the plugin takes, "
                               "44100 to 48000 Hz\n", rate);
        return nullptr;
    }
    // A failed allocation of the object gives null, which tells the host that instantiation
    // failed, instead of an exception thrown through a C interface. Otherwise the host holds the
    // instance until it calls cleanup.
    return new (std::nothrow) TralvoPlugin(Channels, rate);
}

TralvoPlugin *plugin_of(LV2_Handle handle) { return static_cast<TralvoPlugin *>(handle); }

void connect_port(LV2_Handle handle, uint32_t port, void *data) { plugin_of(handle)->Connect(port, data); }
void activate(LV2_Handle handle) { plugin_of(handle)->Activate(); }
void run(LV2_Handle handle, uint32_t frames) { plugin_of(handle)->Run(frames); }
void deactivate(LV2_Handle handle) { plugin_of(handle)->Deactivate(); }
void cleanup(LV2_Handle handle) { delete plugin_of(handle); }
const void *extension_data(const char *) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {TRALVO_LV2_URI_PREFIX "mono", instantiate<1>, connect_port, activate, run, deactivate, cleanup,
     extension_data},
    {TRALVO_LV2_URI_PREFIX "stereo", instantiate<2>, connect_port, activate, run, deactivate, cleanup,
     extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    // Hosts count up from 0 until they get null: 0 is mono, 1 is stereo, 2 ends the list.
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
