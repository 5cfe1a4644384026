#pragma once
// Splits a Rect into consecutive areas along one axis, one area per
// constraint, with no margin and no spacing.
//
// Sizing, over the length L of the axis being divided, in fractions of a
// cell:
//   Length(n)     takes n cells;
//   Min(n)        takes at least n cells;
//   Percentage(p) wants L * p / 100 (p above 100 counts as 100).
// When the Percentages want more than the Lengths and Mins leave, they share
// what is left in proportion to p. Space left over goes to the Min areas in
// equal shares; with no Min area it stays blank at the end. Each edge is then
// the running sum of the sizes rounded to the nearest cell, halves up.
// When the Lengths and Mins alone exceed L, the Percentage areas are empty,
// and the Length areas shrink first, then the Min areas, each group in
// whole cells in proportion to its sizes, the largest remainders taking the
// cells left (earlier areas first on ties).
// A split is deterministic; areas never overlap and never leave the parent.

#include <cstdint>
#include <vector>

#include "tui/rect.hpp"

namespace kestrel::tui {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Percentage };
  Kind kind;
  std::uint16_t value;
  bool operator==(const Constraint&) const = default;
};

constexpr Constraint Length(std::uint16_t n) {
  return {Constraint::Kind::Length, n};
}
constexpr Constraint Min(std::uint16_t n) {
  return {Constraint::Kind::Min, n};
}
constexpr Constraint Percentage(std::uint16_t p) {
  return {Constraint::Kind::Percentage, p};
}

class Layout {
 public:
  // Areas stacked top to bottom (full width) or left to right (full height).
  static Layout vertical(std::vector<Constraint> constraints);
  static Layout horizontal(std::vector<Constraint> constraints);

  // Exactly one Rect per constraint, in order.
  std::vector<Rect> split(Rect area) const;

 private:
  Layout(bool vertical, std::vector<Constraint> constraints)
      : vertical_(vertical), constraints_(std::move(constraints)) {}
  bool vertical_;
  std::vector<Constraint> constraints_;
};

}  // namespace kestrel::tui
