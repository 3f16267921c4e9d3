// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/page_image_check.h"

#include <set>

#include <poppler-config.h>

#include <Object.h>  // before Dict.h, which it includes half-way
#include <Page.h>

namespace {

// Objects looked at, at most: a page naming more is looked at no further.
constexpr int kMaxObjects = 100000;

uint64_t Dimension(Dict* dict, const char* key, const char* abbreviation) {
  Object value = dict->lookup(key);
  if (value.isNull()) value = dict->lookup(abbreviation);
  if (!value.isNum()) return 0;
  const double number = value.getNum();
  // poppler truncates a real size to an int; a negative or absurd one is
  // refused there, but counts here as what it claims.
  if (!(number > 0)) return 0;
  return number >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(number);
}

class Walk {
 public:
  explicit Walk(uint64_t max_pixels) : max_pixels_(max_pixels) {}

  ImageSize found() const { return found_; }

  void Resources(Dict* resources, int depth) {
    if (resources == nullptr || Done() || depth > kMaxResourceDepth) return;
    EachValue(resources, "XObject", depth, [this](const Object& x, int d) { XObject(x, d); });
    // A tiling pattern's cells, a Type 3 font's glyphs: content streams with
    // resources of their own.
    EachValue(resources, "Pattern", depth, [this](const Object& p, int d) { Stream(p, d); });
    EachValue(resources, "Font", depth, [this](const Object& f, int d) {
      if (!f.isDict()) return;
      const Object resources = f.dictLookup("Resources");
      if (resources.isDict()) Resources(resources.getDict(), d + 1);
    });
  }

  void Annotations(const Object& annots) {
    if (!annots.isArray()) return;
    for (int i = 0; i < annots.arrayGetLength() && !Done(); ++i) {
      if (!FirstVisit(annots.arrayGetNF(i))) continue;
      const Object annot = annots.arrayGet(i);
      if (!annot.isDict()) continue;
      const Object appearances = annot.dictLookup("AP");
      if (!appearances.isDict()) continue;
      // /N, /R and /D: each a form, or a dictionary of forms by state.
      Dict* ap = appearances.getDict();
      for (int j = 0; j < ap->getLength() && !Done(); ++j) {
        if (!FirstVisit(ap->getValNF(j))) continue;
        const Object entry = ap->getVal(j);
        if (entry.isStream()) {
          Stream(entry, 1);
        } else if (entry.isDict()) {
          Dict* states = entry.getDict();
          for (int k = 0; k < states->getLength() && !Done(); ++k) {
            if (FirstVisit(states->getValNF(k))) Stream(states->getVal(k), 1);
          }
        }
      }
    }
  }

 private:
  bool Done() const { return found_.width != 0 || visited_ >= kMaxObjects; }

  // Indirect objects are looked at once, whoever names them.
  bool FirstVisit(const Object& maybe_ref) {
    ++visited_;
    return !maybe_ref.isRef() || seen_.insert(maybe_ref.getRef()).second;
  }

  template <typename Visit>
  void EachValue(Dict* resources, const char* category, int depth, Visit visit) {
    const Object named = resources->lookup(category);
    if (!named.isDict()) return;
    Dict* dict = named.getDict();
    for (int i = 0; i < dict->getLength() && !Done(); ++i) {
      if (FirstVisit(dict->getValNF(i))) visit(dict->getVal(i), depth);
    }
  }

  void Stream(const Object& stream, int depth) {
    if (!stream.isStream()) return;
    Dict* dict = stream.streamGetDict();
    const Object resources = dict->lookup("Resources");
    if (resources.isDict()) Resources(resources.getDict(), depth + 1);
  }

  void Image(Dict* dict) {
    ImageSize size{Dimension(dict, "Width", "W"), Dimension(dict, "Height", "H")};
    if (size.width != 0 && size.height != 0 && size.Pixels() > max_pixels_) found_ = size;
  }

  void XObject(const Object& xobject, int depth) {
    if (!xobject.isStream()) return;
    Dict* dict = xobject.streamGetDict();
    const Object subtype = dict->lookup("Subtype");
    if (subtype.isName("Image")) {
      Image(dict);
      if (Done()) return;
      const Object mask = dict->lookup("SMask");
      if (mask.isStream()) Image(mask.streamGetDict());
      if (Done()) return;
      const Object stencil = dict->lookup("Mask");
      if (stencil.isStream()) Image(stencil.streamGetDict());
    } else if (subtype.isName("Form")) {
      Stream(xobject, depth);
    }
  }

  const uint64_t max_pixels_;
  ImageSize found_;
  int visited_ = 0;
  std::set<Ref> seen_;
};

}  // namespace

ImageSize FindOversizedImage(Page* page, uint64_t max_pixels) {
  Walk walk(max_pixels);
  walk.Resources(page->getResourceDict(), 0);
  walk.Annotations(page->getAnnotsObject());
  return walk.found();
}
