// The run-time services of a tool of the chain, set up at program start-up in one fixed
// order: the system manager (with its completion hook at exit), the display, the
// Training Logger (closed at exit, so before the completion hook runs), GlobalLog, the
// memory counters. They live for the whole process and are never destroyed.
#pragma once

#include "runtime/dspmgr.h"
#include "runtime/logmgr.h"
#include "sysmgr/sysmgr.h"

SysMgr& Sys();
LogMgr& TrainingLog();
BitMgr& Bits();
