/*
 * Defines the one State and trace record the stages share.
 */
#include "ztrn/tool_state.h"

ToolState State;
TraceRecord TamrillTrace = {"Tamrill", 1, 1, 0};
