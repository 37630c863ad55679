// The pages of one real index inside a write unit, as the B-tree maintenance
// (index_tree.h) sees them: decoded nodes that are read, staged, allocated and
// freed. Allocation and freeing keep the global usage map and the index's own
// used-pages map in step; every page carries the owning table's TDEF page.
#pragma once

#include <string>

#include "jet/index_page.h"
#include "jet/table_def.h"
#include "jet/write_unit.h"

namespace tarnlow::jet {

class UnitIndexNodeStore;  // implements IndexNodeStore (index_tree.h) over a WriteUnit

}  // namespace tarnlow::jet
