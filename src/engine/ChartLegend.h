// The legend of a drawn chart: what its line is, read from the chart's title. An index is not a
// share price, and a symbol the title names says more than either.
#pragma once

#include <string>
#include <string_view>

namespace kestrill {

// "코스피 지수" for a title naming a known index, "지수" for one saying index, the symbol for a
// title naming one ("^KS11", "005930.KS", "AAPL"), and "주가" for anything else.
std::string ChartSeriesLabel(std::string_view ATitle);

}  // namespace kestrill
