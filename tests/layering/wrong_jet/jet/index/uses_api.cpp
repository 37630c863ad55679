// An index file that includes the public API above it: refused too.
#include "jet/database.h"
#include "jet/index/index_key.h"
