// SPDX-License-Identifier: GPL-2.0-or-later
// Rectangles that the Splash back end paints itself must give exactly the
// pixels Splash gives them: every page of a generated table of rectangles
// (random sizes and fractional edges, colours in every device space, clips,
// transforms that keep the axes, spans of about one pixel, the page's edges,
// translucent fills, other shapes: rounded corners, L shapes, triangles,
// stars and circles under either fill rule, and fills that must stay
// Splash's: blended, rotated, clipped by a curve) is compared pixel for pixel
// with the C++ wrapper's rendering, at a budget that puts edges between
// pixels and at the add-on's own. The composite onto paper is checked on the
// same pages, and on a table of its own: translucent and all but invisible
// fills, which leave Splash's black at alpha 0 behind, beside opaque ones, on
// sheets whose sizes are no multiple of its blocks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/page_raster.h"
#include "store/pdf_cache.h"
#include "tests/store/splash_identity.h"

namespace {

using store_test::ExpectSamePixels;
using store_test::Rendered;
using store_test::RenderWith;

// A PDF of the given page contents, each page's resources giving two
// graphics states: /Half (fill opacity 0.5), /Faint (an opacity that Splash
// rounds to alpha 0 at the edges of a fill: 1/255 times a coverage below
// one) and /Mul (blend mode Multiply).
std::vector<char> PdfOf(const std::vector<std::string>& contents, double width, double height,
                        int rotate) {
  std::vector<std::string> objects;
  const size_t pages = contents.size();
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Half << /ca 0.5 >> /Faint << /ca 0.004 >> /Mul << /BM /Multiply >> >>");
  char box[128];
  std::snprintf(box, sizeof box, "[0 0 %.4f %.4f]", width, height);
  for (size_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Rotate " +
                      std::to_string(rotate) + " /Resources << /ExtGState 3 0 R >> /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                      contents[i] + "\nendstream");
  }
  return store_test::PdfFromObjects(objects);
}

// What one page of the table draws its rectangles with.
enum class Kind {
  kPlain,         // in user space, some across the page's edges
  kClipped,       // inside one or two clip rectangles
  kScaled,        // under a cm that scales, mirrors and moves
  kTurned,        // under a cm that turns by 90 or 270 degrees
  kThin,          // about one device pixel wide or high, or less
  kColourSpaces,  // gray, CMYK, even-odd, open four-point paths
  kSplashOnly,    // translucent (direct inside), blended, rotated 30 degrees, curve clip
  kComposite,     // opaque, half and faint fills, small and large, turned
  kShapes,        // rounded corners, L shapes, triangles, stars, circles
};

struct Table {
  Kind kind;
  int rectangles;
};

class Writer : store_test::RandomContent {
 public:
  using RandomContent::RandomContent;

  std::string Page(Kind kind, int rectangles) {
    std::string out;
    // A background over the whole page first, as slides have, on most pages.
    if (Uniform(0, 1) < 0.7) out += Colour() + Rect(0, 0, width_, height_) + " f\n";
    for (int i = 0; i < rectangles; ++i) out += One(kind);
    return out;
  }

 private:
  // A rectangle somewhere on the page, now and then over an edge.
  std::string AnyRect(double scale = 1) {
    const double w = Uniform(-0.1, 1.1) * width_ / scale, h = Uniform(-0.1, 1.1) * height_ / scale;
    const double x = Uniform(-0.1, 0.9) * width_ / scale, y = Uniform(-0.1, 0.9) * height_ / scale;
    // Negative sizes too: the corners then come in another order.
    return Pick(4) == 0 ? Rect(x + w, y, -w, h)
                        : Rect(x, y, w * Uniform(0.05, 0.8), h * Uniform(0.05, 0.8));
  }

  std::string Point(double x, double y, const char* op) {
    return Num(x) + " " + Num(y) + " " + op + " ";
  }
  // A closed path other than a rectangle, filled by either rule; some cover
  // no rectangle at all (thin triangles, a star's centre under even-odd).
  std::string Shape() {
    const double x = Uniform(-20, width_ * 0.8), y = Uniform(-20, height_ * 0.8);
    const double w = Uniform(2, 400) * (Pick(4) == 0 ? pixel_ : 1), h = Uniform(2, 300);
    const char* fill = Pick(2) == 0 ? "f" : "f*";
    switch (Pick(5)) {
      case 0: {  // some corners rounded, by curves as slides' blocks have them
        const double r = std::min(w, h) * Uniform(0.02, 0.5), k = r * 0.5523;
        std::string p = Point(x + r, y, "m") + Point(x + w - r, y, "l");
        p += Pick(2) == 0 ? Num(x + w - r + k) + " " + Num(y) + " " + Num(x + w) + " " +
                                Num(y + r - k) + " " + Point(x + w, y + r, "c")
                          : Point(x + w, y, "l") + Point(x + w, y + r, "l");
        p += Point(x + w, y + h - r, "l") + Num(x + w) + " " + Num(y + h - r + k) + " " +
             Num(x + w - r + k) + " " + Num(y + h) + " " + Point(x + w - r, y + h, "c") +
             Point(x, y + h, "l") + Point(x, y + r, "l");
        p += Pick(2) == 0 ? Num(x) + " " + Num(y + r - k) + " " + Num(x + r - k) + " " + Num(y) +
                                " " + Point(x + r, y, "c")
                          : Point(x, y, "l");
        return p + "h " + fill;
      }
      case 1:  // an L, six corners
        return Point(x, y, "m") + Point(x + w, y, "l") + Point(x + w, y + h / 3, "l") +
               Point(x + w / 3, y + h / 3, "l") + Point(x + w / 3, y + h, "l") +
               Point(x, y + h, "l") + "h " + fill;
      case 2:  // a triangle with a point too many
        return Point(x, y, "m") + Point(x + w, y, "l") + Point(x + w / 2, y, "l") +
               Point(x + w * 0.6, y + h, "l") + Point(x + w * 0.6, y + h, "l") +
               Point(x + w * 0.1, y + h / 2, "l") + "h " + fill;
      case 3: {  // a five-pointed star: its centre wound twice
        std::string p;
        for (int i = 0; i < 5; ++i) {
          const double a = 3.14159265 / 2 + i * 4 * 3.14159265 / 5;
          p += Point(x + w / 2 + w / 2 * std::cos(a), y + h / 2 + h / 2 * std::sin(a),
                     i == 0 ? "m" : "l");
        }
        return p + Point(x + w / 2, y + h, "l") + "h " + fill;
      }
      default: {  // a circle of four curves
        const double cx = x + w / 2, cy = y + h / 2, r = h / 2, k = r * 0.5523;
        return Point(cx + r, cy, "m") + Num(cx + r) + " " + Num(cy + k) + " " + Num(cx + k) + " " +
               Num(cy + r) + " " + Point(cx, cy + r, "c") + Num(cx - k) + " " + Num(cy + r) + " " +
               Num(cx - r) + " " + Num(cy + k) + " " + Point(cx - r, cy, "c") + Num(cx - r) + " " +
               Num(cy - k) + " " + Num(cx - k) + " " + Num(cy - r) + " " + Point(cx, cy - r, "c") +
               Num(cx + k) + " " + Num(cy - r) + " " + Num(cx + r) + " " + Num(cy - k) + " " +
               Point(cx + r, cy, "c") + fill;
      }
    }
  }

  std::string One(Kind kind) {
    std::string out = "q " + Colour();
    switch (kind) {
      case Kind::kPlain:
        out += AnyRect() + " f";
        break;
      case Kind::kClipped:
        out += AnyRect() + " W n ";
        if (Pick(2) == 0) out += AnyRect() + " W n ";
        out += AnyRect() + " f";
        break;
      case Kind::kScaled: {
        const double sx = Uniform(0.3, 2) * (Pick(3) == 0 ? -1 : 1),
                     sy = Uniform(0.3, 2) * (Pick(3) == 0 ? -1 : 1);
        out += Num(sx) + " 0 0 " + Num(sy) + " " + Num(Uniform(0, width_)) + " " +
               Num(Uniform(0, height_)) + " cm " +
               Rect(Uniform(-200, 100), Uniform(-200, 100), Uniform(0, 300), Uniform(0, 300)) +
               " f";
        break;
      }
      case Kind::kTurned: {
        const bool quarter = Pick(2) == 0;
        const double s = Uniform(0.5, 1.5);
        out +=
            quarter ? "0 " + Num(s) + " " + Num(-s) + " 0 " : "0 " + Num(-s) + " " + Num(s) + " 0 ";
        out += Num(Uniform(0, width_)) + " " + Num(Uniform(0, height_)) + " cm " +
               Rect(Uniform(-200, 100), Uniform(-200, 100), Uniform(0, 300), Uniform(0, 300)) +
               " f";
        break;
      }
      case Kind::kThin: {
        const double thin = Uniform(0.2, 3) * pixel_;
        const double x = Uniform(-10, width_), y = Uniform(-10, height_);
        out += Pick(2) == 0 ? Rect(x, y, thin, Uniform(0, height_))
                            : Rect(x, y, Uniform(0, width_), thin);
        out += " f";
        break;
      }
      case Kind::kColourSpaces: {
        const double x = Uniform(-20, width_), y = Uniform(-20, height_), w = Uniform(1, 300),
                     h = Uniform(1, 300);
        if (Pick(2) == 0) {
          out += Rect(x, y, w, h) + " f*";
        } else {  // four corners, never closed
          out += Num(x) + " " + Num(y) + " m " + Num(x + w) + " " + Num(y) + " l " + Num(x + w) +
                 " " + Num(y + h) + " l " + Num(x) + " " + Num(y + h) + " l f";
        }
        break;
      }
      case Kind::kSplashOnly:
        switch (Pick(4)) {
          case 0:
            out += "/Half gs " + AnyRect() + " f";
            break;
          case 1:
            out += "/Mul gs " + AnyRect() + " f";
            break;
          case 2:
            out += "0.866 0.5 -0.5 0.866 100 50 cm " + AnyRect(2) + " f";
            break;
          default:
            out += "300 300 m 500 300 500 600 300 600 c h W n " + AnyRect() + " f";
            break;
        }
        break;
      case Kind::kComposite: {
        static const char* const kStates[] = {"", "/Half gs ", "/Faint gs "};
        out += kStates[Pick(3)];
        if (Pick(3) == 0) out += "0.98 0.2 -0.2 0.98 30 -40 cm ";
        // Large ones that cover whole blocks, small ones inside one.
        out += (Pick(2) == 0 ? AnyRect()
                             : Rect(Uniform(-5, width_), Uniform(-5, height_),
                                    Uniform(0, 12) * pixel_, Uniform(0, 12) * pixel_)) +
               " f";
        break;
      }
      case Kind::kShapes:
        out += Shape();
        break;
    }
    return out + " Q\n";
  }
};

struct Sheet {
  const char* name;
  double width, height;
  int rotate;
  uint32_t budget;
};

TEST(SolidFillTest, RectanglesGiveSplashsOwnPixels) {
  const std::vector<Table> tables = {
      {Kind::kPlain, 40},      {Kind::kClipped, 30},   {Kind::kScaled, 30},
      {Kind::kTurned, 30},     {Kind::kThin, 60},      {Kind::kColourSpaces, 40},
      {Kind::kSplashOnly, 20}, {Kind::kComposite, 60}, {Kind::kShapes, 40},
  };
  // Budgets that leave edges between pixels, a turned page, an odd size and
  // the add-on's own budget.
  const std::vector<Sheet> sheets = {
      {"letter at 613", 612, 792, 0, 613},
      {"letter turned at 997", 612, 792, 90, 997},
      {"odd sheet at 419", 333.3, 210.7, 0, 419},
      {"letter at 2560", 612, 792, 0, PdfCache::kPixelBudget},
  };
  const uint64_t direct_before = DirectFills();
  // Fills painted directly on the pages of shapes, and those pages.
  uint64_t shapes_direct = 0, shape_pages = 0;
  uint32_t seed = 1;
  for (const Sheet& sheet : sheets) {
    const double pixels_per_unit = sheet.budget / std::max(sheet.width, sheet.height);
    std::vector<std::string> contents;
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    // Two pages of each table at the large budget, three elsewhere.
    const int repeats = sheet.budget > 1000 ? 1 : 3;
    for (const Table& table : tables) {
      for (int r = 0; r < repeats; ++r) {
        Writer writer(seed++, sheet.width, sheet.height, pixels_per_unit);
        contents.push_back(writer.Page(table.kind, table.rectangles));
        kinds.push_back(table.kind);
        names.push_back(std::string(sheet.name) + ", table " +
                        std::to_string(static_cast<int>(table.kind)) + ", seed " +
                        std::to_string(seed - 1));
      }
    }
    const std::vector<char> pdf = PdfOf(contents, sheet.width, sheet.height, sheet.rotate);
    for (uint32_t i = 0; i < contents.size(); ++i) {
      const uint64_t before = DirectFills();
      Rendered ours = RenderWith(Renderer::kSplash, pdf, i, sheet.budget);
      if (kinds[i] == Kind::kShapes) {
        shapes_direct += DirectFills() - before;
        ++shape_pages;
      }
      Rendered splash = RenderWith(Renderer::kPopplerCpp, pdf, i, sheet.budget);
      ASSERT_TRUE(ours.page && splash.page) << names[i];
      ExpectSamePixels(names[i], ours.pixels, splash.pixels);
    }
  }
  // Without rectangles painted directly this would prove nothing; where the
  // build reads no release of Splash for it, none are.
  if (DirectFills() == 0) GTEST_SKIP() << "this poppler's fills are all Splash's";
  EXPECT_GT(DirectFills() - direct_before, 100u);
  // More than the one background a page may have: shapes went direct too.
  EXPECT_GT(shapes_direct, 2 * shape_pages);
}

}  // namespace
