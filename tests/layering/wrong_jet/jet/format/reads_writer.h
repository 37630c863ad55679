// A format file that reaches up into the writer: the check must refuse it.
#pragma once
#include "jet/format/page_io.h"
#include "jet/write/write_unit.h"
