// SPDX-License-Identifier: GPL-2.0-or-later
// Rectangles painted on a transparency group's bitmap, or through a soft
// mask, must give exactly Splash's pixels: a table of groups (isolated and
// not, knockout, nested, luminosity soft masks in RGB and in gray, with and
// without a backdrop colour, alpha soft masks) over a backdrop that is in
// places bare, translucent and opaque, each filled with rectangles of random
// colours in every device space, fractional edges, clips and fill alphas, is
// rendered by the Splash back end and by the C++ wrapper and compared pixel
// for pixel, at a budget that puts edges between pixels and at the
// add-on's own.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/page_raster.h"
#include "store/pdf_cache.h"
#include "tests/store/splash_identity.h"

namespace {

// How a page uses its group form /G, and what /G is.
struct Case {
  const char* name;
  const char* group;  // the form's /Group dictionary, without << >>
  const char* inner;  // the /Group of the form /G paints inside itself
  const char* smask;  // null: /G is painted with Do; else the /SMask /G is drawn through
  bool direct;        // whether any of the group's fills can be painted directly
};

const Case kCases[] = {
    {"isolated group", "/S /Transparency /I true", "/S /Transparency /I true", nullptr, true},
    {"non-isolated group", "/S /Transparency", "/S /Transparency", nullptr, true},
    {"non-isolated in isolated", "/S /Transparency /I true", "/S /Transparency", nullptr, true},
    {"knockout group", "/S /Transparency /K true", "/S /Transparency /I true /K true", nullptr,
     false},
    {"luminosity soft mask", "/S /Transparency /CS /DeviceGray", "/S /Transparency",
     "/S /Luminosity", true},
    {"gray isolated luminosity mask", "/S /Transparency /CS /DeviceGray /I true",
     "/S /Transparency /I true", "/S /Luminosity", true},
    {"RGB isolated luminosity mask with a backdrop", "/S /Transparency /CS /DeviceRGB /I true",
     "/S /Transparency", "/S /Luminosity /BC [0.2 0.7 0.4]", true},
    {"gray luminosity mask with a backdrop", "/S /Transparency /CS /DeviceGray", "/S /Transparency",
     "/S /Luminosity /BC [0.6]", true},
    {"alpha soft mask", "/S /Transparency", "/S /Transparency /I true", "/S /Alpha", true},
};

class Writer : store_test::RandomContent {
 public:
  using RandomContent::RandomContent;

  // Rectangles of random colours, a few clipped, a few translucent, now and
  // then one over the whole page; with inner, the nested form /Inner too.
  std::string Rectangles(int count, bool inner) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += "q " + Colour();
      if (Pick(4) == 0) out += "/Half gs ";
      if (Pick(4) == 0) out += AnyRect() + " W n ";
      out += (Pick(8) == 0 ? Rect(-1, -1, width_ + 2, height_ + 2) : AnyRect()) +
             (Pick(6) == 0 ? " f*" : " f");
      out += " Q\n";
      if (inner && i == count / 2) out += "/Inner Do\n";
    }
    return out;
  }

  // Greys only, as a luminosity mask's content: its luminosity varies.
  std::string Greys(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "q " + Num(Uniform(0, 1)) + " g " + AnyRect() + " f Q\n";
    return out;
  }

 private:
  // Somewhere on the page, edges between pixels, some across the page's edge.
  std::string AnyRect() {
    const double x = Uniform(-0.1, 0.9) * width_, y = Uniform(-0.1, 0.9) * height_;
    const double w = Uniform(0.05, 0.7) * width_ + Uniform(0, 1) * pixel_;
    const double h = Uniform(0.05, 0.7) * height_ + Uniform(0, 1) * pixel_;
    return Rect(x, y, w, h);
  }
};

std::string Stream(const std::string& dictionary, const std::string& content) {
  return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
         content + "\nendstream";
}

std::string Ref(size_t object) { return std::to_string(object) + " 0 R"; }

// One page per case and seed: a backdrop of opaque and translucent
// rectangles with bare paper between, then the case's group painted over it
// or its soft mask in effect for more rectangles, opaque and translucent.
std::vector<char> PdfOf(const std::vector<Case>& cases, uint32_t seed, double width, double height,
                        double pixels_per_unit) {
  // Objects per page: page, contents, resources, /G, /Inner, the mask's form.
  constexpr size_t kPerPage = 6, kFirst = 4;
  std::vector<std::string> objects(kFirst - 1 + kPerPage * cases.size());
  std::string kids;
  for (size_t i = 0; i < cases.size(); ++i) kids += Ref(kFirst + kPerPage * i) + " ";
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(cases.size()) + " >>";
  // The resources of the nested form and of the mask's: no soft mask there.
  objects[2] = "<< /ExtGState << /Half << /ca 0.5 >> >> >>";
  char box[96];
  std::snprintf(box, sizeof box, "/BBox [0 0 %.4f %.4f]", width, height);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Writer writer(seed + static_cast<uint32_t>(i), width, height, pixels_per_unit);
    const size_t page = kFirst + kPerPage * i, resources = page + 2, group = page + 3,
                 inner = page + 4, mask = page + 5;
    std::string content = writer.Rectangles(6, false);
    if (c.smask == nullptr) {
      content += "q /G Do Q\n";
    } else {
      content += "q /SM gs\n" + writer.Rectangles(8, false) + "Q\n";
    }
    // A painted group's page has a luminosity mask of greys; a soft mask's
    // page has the case's group as its mask.
    const std::string smask =
        c.smask == nullptr ? "/S /Luminosity /G " + Ref(mask) : c.smask + (" /G " + Ref(group));
    objects[page - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                        " " + std::to_string(height) + "] /Resources " + Ref(resources) +
                        " /Contents " + Ref(page + 1) + " >>";
    objects[page] = Stream("", content);
    objects[resources - 1] = "<< /ExtGState << /Half << /ca 0.5 >> /SM << /SMask << " + smask +
                             " >> >> >> /XObject << /G " + Ref(group) + " /Inner " + Ref(inner) +
                             " >> >>";
    const std::string form = "/Type /XObject /Subtype /Form " + std::string(box) + " /Resources ";
    // Inside a painted group, the page's soft mask in effect for a while too.
    const std::string group_content =
        c.smask == nullptr
            ? writer.Rectangles(8, true) + "q /SM gs\n" + writer.Rectangles(3, false) + "Q\n"
            : writer.Greys(4) + writer.Rectangles(4, true);
    objects[group - 1] =
        Stream(form + Ref(resources) + " /Group << " + c.group + " >>", group_content);
    objects[inner - 1] = Stream(form + "3 0 R /Group << " + std::string(c.inner) + " >>",
                                writer.Rectangles(4, false));
    objects[mask - 1] =
        Stream(form + "3 0 R /Group << /S /Transparency /CS /DeviceGray >>", writer.Greys(5));
  }
  return store_test::PdfFromObjects(objects);
}

struct Sheet {
  const char* name;
  double width, height;
  uint32_t budget;
};

TEST(GroupFillTest, RectanglesInGroupsAndThroughSoftMasksGiveSplashsOwnPixels) {
  const std::vector<Sheet> sheets = {
      {"letter at 613", 612, 792, 613},
      {"odd sheet at 419", 333.3, 210.7, 419},
      {"slide at 2560", 362.835, 272.126, PdfCache::kPixelBudget},
  };
  const std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  // Per case: fills painted directly on a group's bitmap, and blended ones.
  std::vector<uint64_t> in_groups(cases.size()), blended(cases.size());
  uint32_t seed = 1;
  for (const Sheet& sheet : sheets) {
    const int rounds = sheet.budget > 1000 ? 1 : 3;
    for (int round = 0; round < rounds; ++round, seed += 100) {
      const std::vector<char> pdf = PdfOf(cases, seed, sheet.width, sheet.height,
                                          sheet.budget / std::max(sheet.width, sheet.height));
      for (uint32_t i = 0; i < cases.size(); ++i) {
        const std::string what =
            std::string(sheet.name) + ", " + cases[i].name + ", seed " + std::to_string(seed);
        const uint64_t groups_before = DirectFills(DirectFill::kInGroup);
        const uint64_t blended_before = DirectFills(DirectFill::kBlended);
        store_test::Rendered ours = store_test::RenderWith(Renderer::kSplash, pdf, i, sheet.budget);
        in_groups[i] += DirectFills(DirectFill::kInGroup) - groups_before;
        blended[i] += DirectFills(DirectFill::kBlended) - blended_before;
        store_test::Rendered splash =
            store_test::RenderWith(Renderer::kPopplerCpp, pdf, i, sheet.budget);
        ASSERT_TRUE(ours.page && splash.page) << what;
        store_test::ExpectSamePixels(what, ours.pixels, splash.pixels);
      }
    }
  }
  // Without rectangles painted directly this would prove nothing; where the
  // build reads no release of Splash for it, none are.
  if (DirectFills() == 0) GTEST_SKIP() << "this poppler's fills are all Splash's";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(in_groups[i] > 0, cases[i].direct)
        << cases[i].name << ": " << in_groups[i] << " in groups";
    // Each page has translucent fills, and the soft mask's pages fill through it.
    EXPECT_GT(blended[i], 0u) << cases[i].name;
  }
}

}  // namespace
