// The whole foundation library in one include: memory, lists, arithmetic, strings, print, pool, device paths,
// variables, languages, sorting, HII, file handles, port and MMIO access, network addresses.
#pragma once

#include "foundation/byte_reader.h"
#include "foundation/collections/lists.h"
#include "foundation/collections/sort.h"
#include "foundation/debug/debug_switch.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/hii/language.h"
#include "foundation/machine/math64.h"
#include "foundation/machine/port_io.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/print/print.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
