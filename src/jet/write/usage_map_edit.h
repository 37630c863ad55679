// Usage maps changed inside a write unit (the format is usage_map.h's). Kept
// apart from page_edit.h so that index code, whose header names the index page
// types too, can use it without data_page.h.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "jet/format/row_locator.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

// Usage maps (usage_map.h) read and changed through the unit. `table` names
// the owner in failures.
Result<std::vector<PageNumber>> MapPages(WriteUnit& unit, RowLocator map, std::string_view table);
// The highest page of the map (MapPages(...).back()), found from the end
// without listing the others; nullopt when the map is empty.
Result<std::optional<PageNumber>> LastMapPage(WriteUnit& unit, RowLocator map,
                                              std::string_view table);
Result<bool> MapContains(WriteUnit& unit, RowLocator map, PageNumber page, std::string_view table);
// Adds or removes `page`. An inline map whose window cannot hold the page is
// moved when its pages allow it, else turned into a reference map.
Status MapSet(WriteUnit& unit, RowLocator map, PageNumber page, bool present,
              std::string_view table);

// A new inline map row as Access writes them: type, start page, 64 bytes of
// bitmap (512 pages). It marks `page` when given, over the window that holds
// it (from page 0 when that window reaches it).
inline constexpr std::size_t kInlineUsageMapBitmapBytes = 64;
std::vector<std::byte> InlineUsageMapRow(std::optional<PageNumber> page);

}  // namespace tarnlow::jet
