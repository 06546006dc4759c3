/* The LV2 host of the plugin's tests and benchmark: lilv's world, the
 * urid:map and log features, and one plugin instance with its buffers. */
#define _GNU_SOURCE
#include "test_host.h"

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ------------------------------------------------------------------ */
/* Features: urid:map and log                                          */

#define MAX_URIDS 256
static char *gUris[MAX_URIDS];
static uint32_t gUriCount = 0;
int gLogMessages = 0;
char gLastLog[512];

static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char *uri)
{
    (void)handle;
    /* Ids are the table index plus one, so the first URI stored gets 1 and 0 stays free to mean
       failure. A URI seen before returns its old id, which keeps the mapping stable across every
       instance in the process. */
    for (uint32_t i = 0; i < gUriCount; ++i)
        if (strcmp(gUris[i], uri) == 0) return i + 1;
    /* A full table still answers for known URIs; a new one gets 0, which LV2 defines as a failed
       mapping. */
    if (gUriCount == MAX_URIDS) return 0;
    gUris[gUriCount] = strdup(uri);
    return ++gUriCount;
}

static int log_vprintf(LV2_Log_Handle handle, LV2_URID type, const char *fmt, va_list ap)
{
    (void)handle;
    (void)type;
    ++gLogMessages;
    /* Text beyond 511 characters is cut in gLastLog, while the return value is still the full
       formatted length. Each message overwrites the one before it. */
    return vsnprintf(gLastLog, sizeof gLastLog, fmt, ap);
}

static int log_printf(LV2_Log_Handle handle, LV2_URID type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = log_vprintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

static LV2_URID_Map gMap = {NULL, map_uri};
static LV2_Log_Log gLog = {NULL, log_printf, log_vprintf};
static const LV2_Feature gMapFeature = {LV2_URID__map, &gMap};
static const LV2_Feature gLogFeature = {LV2_LOG__log, &gLog};
static const LV2_Feature *gFeatures[] = {&gMapFeature, &gLogFeature, NULL};
/* Only the terminator: an empty feature list is still a valid array, so host_open can pass either
   one. */
static const LV2_Feature *gNoFeatures[] = {NULL};
bool gOfferFeatures = true;

/* ------------------------------------------------------------------ */
/* The host                                                            */

static LilvWorld *gWorld;


const LilvPlugin *find_plugin(const char *uri)
{
    /* The world is loaded on the first lookup and then kept, since the plugin pointers handed out
       belong to it and port_index makes its nodes in it. */
    if (gWorld == NULL) {
        gWorld = lilv_world_new();
        lilv_world_load_all(gWorld);
    }
    LilvNode *node = lilv_new_uri(gWorld, uri);
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(gWorld), node);
    lilv_node_free(node);
    return plugin;
}

uint32_t port_index(const Host *h, const char *symbol)
{
    LilvNode *node = lilv_new_string(gWorld, symbol);
    const LilvPort *port = lilv_plugin_get_port_by_symbol(h->plugin, node);
    lilv_node_free(node);
    if (port == NULL) {
        fprintf(stderr, "no port %s\n", symbol);
        exit(2);
    }
    return lilv_port_get_index(h->plugin, port);
}

void set_control(Host *h, const char *symbol, float value) { h->controls[port_index(h, symbol)] = value; }

float latency(Host *h) { return h->controls[port_index(h, "latency")]; }

/* Instantiates the plugin with every control at its default, connects the
 * ports; the caller sets controls and then calls activate(). */
bool host_open(Host *h, const char *uri, double rate)
{
    /* Clearing first leaves instance null on both failure returns, so host_close after a failed
       open does nothing. It also starts the audio buffers as silence. */
    memset(h, 0, sizeof *h);
    h->plugin = find_plugin(uri);
    if (h->plugin == NULL) return false;
    h->portCount = lilv_plugin_get_num_ports(h->plugin);
    h->channels = strcmp(uri, STEREO_URI) == 0 ? 2 : 1;
    float defaults[MAX_PORTS];
    lilv_plugin_get_port_ranges_float(h->plugin, NULL, NULL, defaults);
    /* gOfferFeatures is read here, so a test has to change it before calling host_open. */
    h->instance = lilv_plugin_instantiate(h->plugin, rate, gOfferFeatures ? gFeatures : gNoFeatures);
    if (h->instance == NULL) return false;
    for (uint32_t p = 0; p < h->portCount; ++p) {
        const uint32_t c = h->channels;
        /* The expected port order is audio inputs, audio outputs, then controls. For stereo, ports
           0 and 1 are inputs, 2 and 3 outputs, and 4 onward controls. */
        if (p < c) {
            lilv_instance_connect_port(h->instance, p, h->in[p]);
        } else if (p < 2 * c) {
            lilv_instance_connect_port(h->instance, p, h->out[p - c]);
        } else {
            /* lilv reports NaN for a port without a default. The slot is the port's own index, so
               set_control and latency can use port_index directly. */
            h->controls[p] = isnan(defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port(h->instance, p, &h->controls[p]);
        }
    }
    return true;
}

void host_close(Host *h)
{
    if (h->instance == NULL) return;
    lilv_instance_deactivate(h->instance);
    lilv_instance_free(h->instance);
    /* Makes a second close harmless. */
    h->instance = NULL;
}

