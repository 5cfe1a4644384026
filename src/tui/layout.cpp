/*
 * Divides one axis of a Rect among its constraints. sizes_along works out every area's size in
 * whole units of 1/scale cell, calling shrink when the Length and Min values alone overfill the
 * axis, and split turns the running sum of those units into cell edges. Scaling keeps each
 * percentage share and each equal Min share exact, so rounding happens only once, at the edges.
 */
#include "tui/layout.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace kestrel::tui {

namespace {

using Kind = Constraint::Kind;

// Cuts the areas of `group` down to `keep` cells in all, each keeping a share
// in proportion to its size; the cells that the rounding down leaves go to
// the largest remainders, earlier areas first on ties.
void shrink(std::vector<std::uint64_t>& sizes, const std::vector<std::size_t>& group,
            std::uint64_t keep) {
  std::uint64_t total = 0;
  for (std::size_t i : group)
    total += sizes[i];
  if (keep >= total)
    return;
  // Example: sizes 5 and 3 (total 8) kept to 4 give shares 20 and 12, so floors 2 and 1 with
  // remainders 4 and 4; the tie sends the last cell to the first area, giving 3 and 1.
  std::vector<std::uint64_t> remainder(group.size());
  std::uint64_t given = 0;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const std::uint64_t share = keep * sizes[group[k]];
    sizes[group[k]] = share / total;
    remainder[k] = share % total;
    given += sizes[group[k]];
  }
  std::vector<std::size_t> order(group.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  // The floors fall short of keep by less than the group's size, so k stays inside order.
  for (std::size_t k = 0; given < keep; ++k, ++given)
    ++sizes[group[order[k]]];
}

std::vector<std::size_t> indices_of(const std::vector<Constraint>& constraints, Kind kind) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind == kind)
      out.push_back(i);
  }
  return out;
}

// The areas' sizes in units of 1/scale cell, so that every share is whole.
struct Sizes {
  std::vector<std::uint64_t> units;
  std::uint64_t scale;
};

Sizes sizes_along(const std::vector<Constraint>& constraints, std::uint64_t length) {
  std::vector<std::uint64_t> sizes(constraints.size(), 0);
  std::uint64_t fixed = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind != Kind::Percentage) {
      sizes[i] = constraints[i].value;
      fixed += sizes[i];
    }
  }
  // Sizes stay in whole cells (scale 1) and Percentage areas stay 0; Lengths are cut first and
  // Mins take whatever excess remains.
  if (fixed > length) {
    std::uint64_t excess = fixed - length;
    for (Kind kind : {Kind::Length, Kind::Min}) {
      const auto group = indices_of(constraints, kind);
      std::uint64_t group_total = 0;
      for (std::size_t i : group)
        group_total += sizes[i];
      const std::uint64_t cut = std::min(excess, group_total);
      shrink(sizes, group, group_total - cut);
      excess -= cut;
    }
    return {sizes, 1};
  }
  const auto percentages = indices_of(constraints, Kind::Percentage);
  const auto mins = indices_of(constraints, Kind::Min);
  const auto percent = [&](std::size_t i) {
    return std::min<std::uint64_t>(constraints[i].value, 100);
  };
  std::uint64_t percent_total = 0;
  for (std::size_t i : percentages)
    percent_total += percent(i);
  // Both percent_total and the Min count divide scale, so room / percent_total and (room - wanted)
  // / mins.size() below are exact.
  const std::uint64_t per_percent =
      std::max<std::uint64_t>(percent_total, 1) * std::max<std::uint64_t>(mins.size(), 1);
  const std::uint64_t scale = 100 * per_percent;
  for (std::uint64_t& size : sizes)
    size *= scale;
  // Example: length 10 with Length(2), Percentage(50), Min(1) gives scale 5000, room 35000 and
  // wanted 25000; the Percentage gets 5 cells, the Min 1 + 2 = 3 cells and the Length 2, filling
  // all 10.
  const std::uint64_t room = (length - fixed) * scale;
  std::uint64_t wanted = 0;
  for (std::size_t i : percentages)
    wanted += length * percent(i) * per_percent;
  if (wanted > room) {
    for (std::size_t i : percentages)
      sizes[i] = room / percent_total * percent(i);
  } else {
    for (std::size_t i : percentages)
      sizes[i] = length * percent(i) * per_percent;
    for (std::size_t i : mins)
      sizes[i] += (room - wanted) / mins.size();
  }
  return {sizes, scale};
}

}  // namespace

Layout Layout::vertical(std::vector<Constraint> constraints) {
  return Layout(true, std::move(constraints));
}

Layout Layout::horizontal(std::vector<Constraint> constraints) {
  return Layout(false, std::move(constraints));
}

std::vector<Rect> Layout::split(Rect area) const {
  // Measured by the edges, which saturate, so no area can pass the parent's.
  const std::uint16_t length = vertical_ ? area.bottom() - area.top() : area.right() - area.left();
  const auto [units, scale] = sizes_along(constraints_, length);
  std::vector<Rect> areas;
  areas.reserve(units.size());
  const std::uint16_t origin = vertical_ ? area.y : area.x;
  std::uint64_t sum = 0;
  std::uint16_t start = 0;
  for (std::uint64_t size : units) {
    sum += size;
    // The running sum to the nearest cell, halves up.
    const auto end = static_cast<std::uint16_t>((2 * sum + scale) / (2 * scale));
    const auto pos = static_cast<std::uint16_t>(origin + start);
    // Edges come from the running sum, so they never decrease and rounding errors never build up
    // from one area to the next.
    const auto n = static_cast<std::uint16_t>(end - start);
    areas.push_back(vertical_ ? Rect{area.x, pos, area.width, n}
                              : Rect{pos, area.y, n, area.height});
    start = end;
  }
  return areas;
}

}  // namespace kestrel::tui
