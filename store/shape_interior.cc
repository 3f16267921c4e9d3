// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/shape_interior.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <GfxState.h>

namespace {

// Pixels between any segment's box and the rectangle.
constexpr double kMargin = 2;
// Kept to where the arithmetic of the caller cannot overflow.
constexpr double kLimit = 1 << 24;

struct Point {
  double x, y;
};

struct Box {
  double left, top, right, bottom;
  double Area() const { return std::max(0.0, right - left) * std::max(0.0, bottom - top); }
};

// Cuts t to the largest of its parts beside k (a segment's box), if they meet.
void CutAway(const Box& k, Box* t) {
  const Box grown{k.left - kMargin, k.top - kMargin, k.right + kMargin, k.bottom + kMargin};
  if (grown.right <= t->left || grown.left >= t->right || grown.bottom <= t->top ||
      grown.top >= t->bottom)
    return;
  const Box parts[] = {
      {t->left, t->top, std::min(t->right, std::floor(grown.left)), t->bottom},
      {std::max(t->left, std::ceil(grown.right)), t->top, t->right, t->bottom},
      {t->left, t->top, t->right, std::min(t->bottom, std::floor(grown.top))},
      {t->left, std::max(t->top, std::ceil(grown.bottom)), t->right, t->bottom},
  };
  *t = *std::max_element(std::begin(parts), std::end(parts),
                         [](const Box& a, const Box& b) { return a.Area() < b.Area(); });
}

// How often the closed polygon winds around p, counterclockwise positive.
int WindingNumber(const std::vector<Point>& polygon, Point p) {
  int winding = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y && b.y > p.y && side > 0) ++winding;
    if (a.y > p.y && b.y <= p.y && side < 0) --winding;
  }
  return winding;
}

}  // namespace

bool ShapeInterior(const GfxPath* path, const SplashCoord* m, bool even_odd, double* left,
                   double* top, double* right, double* bottom) {
  if (path == nullptr || path->getNumSubpaths() != 1) return false;
  const GfxSubpath* sub = path->getSubpath(0);
  const int n = sub->getNumPoints();
  if (n < 6) return false;
  // The control polygon in device space, and the box of all of it.
  std::vector<Point> polygon(static_cast<size_t>(n));
  Box t{kLimit, kLimit, -kLimit, -kLimit};
  for (int i = 0; i < n; ++i) {
    const Point p{sub->getX(i) * m[0] + sub->getY(i) * m[2] + m[4],
                  sub->getX(i) * m[1] + sub->getY(i) * m[3] + m[5]};
    if (!(std::fabs(p.x) < kLimit && std::fabs(p.y) < kLimit)) return false;  // also NaN
    polygon[i] = p;
    t = {std::min(t.left, p.x), std::min(t.top, p.y), std::max(t.right, p.x),
         std::max(t.bottom, p.y)};
  }
  t = {std::floor(t.left), std::floor(t.top), std::ceil(t.right), std::ceil(t.bottom)};
  // Each segment, the closing one included: a line, or a curve's four points.
  for (int i = 0; i < n;) {
    const bool curve = i + 1 < n && sub->getCurve(i + 1);
    const int last = curve ? i + 3 : i + 1;
    if (curve && last >= n) return false;
    Box k{polygon[i].x, polygon[i].y, polygon[i].x, polygon[i].y};
    for (int j = i + 1; j <= last; ++j) {
      const Point p = polygon[j % n];
      k = {std::min(k.left, p.x), std::min(k.top, p.y), std::max(k.right, p.x),
           std::max(k.bottom, p.y)};
    }
    CutAway(k, &t);
    if (t.Area() <= 0) return false;
    i = last;
  }
  const int winding = WindingNumber(polygon, {(t.left + t.right) / 2, (t.top + t.bottom) / 2});
  if (even_odd ? (winding & 1) == 0 : winding == 0) return false;
  *left = t.left;
  *top = t.top;
  *right = t.right;
  *bottom = t.bottom;
  return true;
}
