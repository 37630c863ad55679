// Resource numbers shared by the program's .rc file and the Win32 layer. Plain
// #defines, because the resource compiler reads this header too.
#pragma once

// The program's icon group: the first one, so Explorer shows it for the .exe,
// and the one the wait window loads for its title bar.
#define TARNLOW_IDI_PROGRAM 1
