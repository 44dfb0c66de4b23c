/*
 * Declares, in plain C layout, the extension and factory tables and id strings of CLAP 1.2 that
 * the installed headers lack. An id is a string that a host and a plug-in exchange when one asks
 * the other for an extension or factory. Each table is a struct of function pointers that take
 * their owner (plugin, host, provider, indexer or factory) first. Discovery runs from factory to
 * provider to metadata receiver: the factory lists provider descriptors and creates a provider for
 * an indexer, which then reports presets to a receiver. Preset loading later names one of those
 * presets by location and load key.
 */
#pragma once
// CLAP 1.2 interfaces that the installed 1.1 headers lack: configurable audio
// ports, the enum parameter flag, preset discovery and preset loading; and
// the thread pool, which is older but missing from them too.

#include <clap/plugin.h>
#include <clap/version.h>

#include <cstdint>

// The _COMPAT strings are the draft spellings of the same interfaces, so code comparing requested
// ids can accept both.
static constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
static constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";

// Parameter flag: the stepped values are named choices, not numbers.
static constexpr uint32_t CLAP_PARAM_IS_ENUM = 1u << 16;

// Unversioned id, unlike the other ids here.
static constexpr const char CLAP_EXT_THREAD_POOL[] = "clap.thread-pool";

extern "C" {

// The host's worker threads, for work a plug-in splits into tasks.
typedef struct clap_plugin_thread_pool {
  // Runs task `task_index` of the current request. [thread-pool]
  void(CLAP_ABI *exec)(const clap_plugin_t *plugin, uint32_t task_index);
} clap_plugin_thread_pool_t;

// The task indices handed to exec run 0..num_tasks-1, so each task can pick its share of the work
// by its index alone.
typedef struct clap_host_thread_pool {
  // Runs exec(0 .. num_tasks - 1) and returns once all ran: true then, false
  // when the host refused. Only from inside process. [audio-thread]
  bool(CLAP_ABI *request_exec)(const clap_host_t *host, uint32_t num_tasks);
} clap_host_thread_pool_t;

// One requested change of one port: direction, index, channel count and type; port_details is
// untyped, and its contents go with port_type.
typedef struct clap_audio_port_configuration_request {
  bool is_input;
  uint32_t port_index;
  uint32_t channel_count;
  const char *port_type;
  const void *port_details;
} clap_audio_port_configuration_request_t;

// Both entries take the same array of request_count requests, so a host can ask with one and then
// apply the identical list with the other.
typedef struct clap_plugin_configurable_audio_ports {
  bool(CLAP_ABI *can_apply_configuration)(const clap_plugin_t *plugin,
                                          const clap_audio_port_configuration_request_t *requests,
                                          uint32_t request_count);
  bool(CLAP_ABI *apply_configuration)(const clap_plugin_t *plugin,
                                      const clap_audio_port_configuration_request_t *requests,
                                      uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

// Preset discovery: a factory of providers that tell an indexing host where
// presets are and what each one is.
static constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
static constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] =
    "clap.preset-discovery-factory/draft-2";

// The kinds travel as uint32_t in the location_kind and kind fields, so these numbers are fixed
// across the C ABI.
enum clap_preset_discovery_location_kind {
  CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
  CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,  // inside the plug-in; the location is null
};

// Bit flags, ORed into the uint32_t flags of locations and soundpacks and the argument of
// set_flags.
enum clap_preset_discovery_flags {
  CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
  CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
  CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
  CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

typedef uint64_t clap_timestamp_t;
// Zero stands for an unknown time in any timestamp field.
static constexpr clap_timestamp_t CLAP_TIMESTAMP_UNKNOWN = 0;

// Pairs an ABI name with an id, so the same field can also name plug-ins of other ABIs.
typedef struct clap_universal_plugin_id {
  const char *abi;  // "clap" for a CLAP plug-in
  const char *id;   // the plug-in's id
} clap_universal_plugin_id_t;

// receiver_data belongs to whoever built the receiver; each callback receives the receiver itself
// so it can reach that pointer.
typedef struct clap_preset_discovery_metadata_receiver {
  void *receiver_data;
  void(CLAP_ABI *on_error)(const struct clap_preset_discovery_metadata_receiver *receiver,
                           int32_t os_error, const char *error_message);
  // False: the provider must stop calling this receiver.
  bool(CLAP_ABI *begin_preset)(const struct clap_preset_discovery_metadata_receiver *receiver,
                               const char *name, const char *load_key);
  // These setters describe the preset opened by the most recent begin_preset that returned true.
  void(CLAP_ABI *add_plugin_id)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                const clap_universal_plugin_id_t *plugin_id);
  void(CLAP_ABI *set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                   const char *soundpack_id);
  void(CLAP_ABI *set_flags)(const struct clap_preset_discovery_metadata_receiver *receiver,
                            uint32_t flags);
  void(CLAP_ABI *add_creator)(const struct clap_preset_discovery_metadata_receiver *receiver,
                              const char *creator);
  void(CLAP_ABI *set_description)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                  const char *description);
  // Either time may be CLAP_TIMESTAMP_UNKNOWN.
  void(CLAP_ABI *set_timestamps)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                 clap_timestamp_t creation_time,
                                 clap_timestamp_t modification_time);
  void(CLAP_ABI *add_feature)(const struct clap_preset_discovery_metadata_receiver *receiver,
                              const char *feature);
  void(CLAP_ABI *add_extra_info)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                 const char *key, const char *value);
} clap_preset_discovery_metadata_receiver_t;

typedef struct clap_preset_discovery_filetype {
  const char *name;
  const char *description;
  const char *file_extension;
} clap_preset_discovery_filetype_t;

// flags and kind hold the two enums above as raw uint32_t values.
typedef struct clap_preset_discovery_location {
  uint32_t flags;  // clap_preset_discovery_flags
  const char *name;
  uint32_t kind;  // clap_preset_discovery_location_kind
  const char *location;
} clap_preset_discovery_location_t;

// A group of presets under an id that receivers can refer to through set_soundpack_id;
// release_timestamp may be unknown.
typedef struct clap_preset_discovery_soundpack {
  uint32_t flags;
  const char *id;
  const char *name;
  const char *description;
  const char *homepage_url;
  const char *vendor;
  const char *image_path;
  clap_timestamp_t release_timestamp;
} clap_preset_discovery_soundpack_t;

// id is the string that the factory's create takes as provider_id.
typedef struct clap_preset_discovery_provider_descriptor {
  clap_version_t clap_version;
  const char *id;
  const char *name;
  const char *vendor;
} clap_preset_discovery_provider_descriptor_t;

// provider_data is the provider's own storage, and every entry takes the provider so it can reach
// it; get_metadata reports the presets at one location to the given receiver.
typedef struct clap_preset_discovery_provider {
  const clap_preset_discovery_provider_descriptor_t *desc;
  void *provider_data;
  bool(CLAP_ABI *init)(const struct clap_preset_discovery_provider *provider);
  void(CLAP_ABI *destroy)(const struct clap_preset_discovery_provider *provider);
  bool(CLAP_ABI *get_metadata)(const struct clap_preset_discovery_provider *provider,
                               uint32_t location_kind, const char *location,
                               const clap_preset_discovery_metadata_receiver_t *metadata_receiver);
  const void *(CLAP_ABI *get_extension)(const struct clap_preset_discovery_provider *provider,
                                        const char *extension_id);
} clap_preset_discovery_provider_t;

// Supplied by the host to create; the provider calls its declare functions, each returning bool,
// to announce what it offers, and indexer_data is the host's own pointer.
typedef struct clap_preset_discovery_indexer {
  clap_version_t clap_version;
  const char *name;
  const char *vendor;
  const char *url;
  const char *version;
  void *indexer_data;
  bool(CLAP_ABI *declare_filetype)(const struct clap_preset_discovery_indexer *indexer,
                                   const clap_preset_discovery_filetype_t *filetype);
  bool(CLAP_ABI *declare_location)(const struct clap_preset_discovery_indexer *indexer,
                                   const clap_preset_discovery_location_t *location);
  bool(CLAP_ABI *declare_soundpack)(const struct clap_preset_discovery_indexer *indexer,
                                    const clap_preset_discovery_soundpack_t *soundpack);
  const void *(CLAP_ABI *get_extension)(const struct clap_preset_discovery_indexer *indexer,
                                        const char *extension_id);
} clap_preset_discovery_indexer_t;

// get_descriptor takes an index below count(); create takes the id from one of those descriptors
// together with the host's indexer.
typedef struct clap_preset_discovery_factory {
  uint32_t(CLAP_ABI *count)(const struct clap_preset_discovery_factory *factory);
  const clap_preset_discovery_provider_descriptor_t *(CLAP_ABI *get_descriptor)(
      const struct clap_preset_discovery_factory *factory, uint32_t index);
  const clap_preset_discovery_provider_t *(CLAP_ABI *create)(
      const struct clap_preset_discovery_factory *factory,
      const clap_preset_discovery_indexer_t *indexer, const char *provider_id);
} clap_preset_discovery_factory_t;

// Preset loading: the host names a preset by the location and load key that
// discovery gave it.
static constexpr const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static constexpr const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

// location is null for the in-plug-in kind, and the load key picks a preset at that location.
typedef struct clap_plugin_preset_load {
  bool(CLAP_ABI *from_location)(const clap_plugin_t *plugin, uint32_t location_kind,
                                const char *location, const char *load_key);
} clap_plugin_preset_load_t;

// The plug-in reports a load's outcome back with the same location and load key: on_error with an
// OS error and message, or loaded.
typedef struct clap_host_preset_load {
  void(CLAP_ABI *on_error)(const clap_host_t *host, uint32_t location_kind, const char *location,
                           const char *load_key, int32_t os_error, const char *msg);
  void(CLAP_ABI *loaded)(const clap_host_t *host, uint32_t location_kind, const char *location,
                         const char *load_key);
} clap_host_preset_load_t;
}
