#pragma once

// The Windows SDK headers of the OS backend, then the OS layer's own headers.
// Include this before any other header.
//
// Some names that our headers declare the SDK defines as macros: STD_INPUT_HANDLE,
// STD_OUTPUT_HANDLE and STD_ERROR_HANDLE (Console.h) and RPC_E_CHANGED_MODE (Com.h). The
// macros are dropped here; our constants carry the SDK's values. (The message box class is
// MessageDialog: winuser.h's MessageBox macro would rename a class of that name.)
#include <windows.h>

#include <mmsystem.h>
#include <objbase.h>

#undef STD_INPUT_HANDLE
#undef STD_OUTPUT_HANDLE
#undef STD_ERROR_HANDLE
#undef RPC_E_CHANGED_MODE

#include "platform/os/Com.h"
#include "platform/os/Console.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/MessageDialog.h"
#include "platform/os/RiffFile.h"
