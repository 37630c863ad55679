// <windows.h> for the Win32 layer, and nothing of it outside this folder.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The A/W selector macros would rename the interfaces' own members of these names.
#undef CopyFile
#undef MessageBox
