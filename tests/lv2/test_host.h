/* The LV2 host of the plugin's tests and benchmark (test_host.c). */
#ifndef TRALVO_TEST_HOST_H
#define TRALVO_TEST_HOST_H

#include <lilv/lilv.h>

#include <stdbool.h>
#include <stdint.h>

#define MONO_URI "urn:tralvo:lv2:mono"
#define STEREO_URI "urn:tralvo:lv2:stereo"
#define MAX_BLOCK 4096
#define MAX_PORTS 32

typedef struct {
    const LilvPlugin *plugin;
    LilvInstance *instance;
    uint32_t channels;
    uint32_t portCount;
    float controls[MAX_PORTS];
    float in[2][MAX_BLOCK];
    float out[2][MAX_BLOCK];
} Host;

/* Whether host_open offers urid:map and log (the default), or nothing. */
extern bool gOfferFeatures;
/* Messages the plugin wrote to the log, and the last one. */
extern int gLogMessages;
extern char gLastLog[512];

/* The plugin of `uri` among those LV2_PATH holds; null if there is none. */
const LilvPlugin *find_plugin(const char *uri);
/* Instantiates the plugin with every control at its default and connects
 * the ports; the caller sets controls and then calls activate(). False if
 * the plugin is missing or refused. */
bool host_open(Host *h, const char *uri, double rate);
void host_close(Host *h);
/* The port of `symbol` (the program ends if there is none). */
uint32_t port_index(const Host *h, const char *symbol);
void set_control(Host *h, const char *symbol, float value);
float latency(Host *h);

#endif
