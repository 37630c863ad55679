// unixODBC's headers, included in one place: they define the C types of every
// entry point (SQLWCHAR is 16-bit UTF-16 there, SQLLEN 64-bit on 64-bit Linux).
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqltypes.h>
#include <sqlucode.h>
