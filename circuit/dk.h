#pragma once

#include "circuit/compile.h"
#include "circuit/dev.h"
#include "circuit/lu.h"
#include "circuit/mat.h"
#include "circuit/net.h"
#include "circuit/nodevoltages.h"
#include "circuit/restpoint.h"
#include "circuit/runner.h"
#include "circuit/sys.h"
