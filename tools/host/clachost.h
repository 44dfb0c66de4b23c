#pragma once
// A small CLAP host: loads a .clap file, creates plug-in instances, answers
// their host calls (recording those made from a forbidden thread) and runs
// process blocks. Used by the tests, tools and benchmarks.

#include "tools/host/cputime.h"
#include "tools/host/events.h"
#include "tools/host/host.h"
#include "tools/host/instance.h"
#include "tools/host/library.h"
#include "tools/host/port.h"
#include "tools/host/presets.h"
#include "tools/host/streams.h"
