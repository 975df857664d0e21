#pragma once
// Small makers and readers of description nodes for the tree and XML tests.

#include <string>

#include "base/description.h"

namespace test {

inline std::u16string Str(const EWideString& text) { return std::u16string(text.GetText(), text.GetLength()); }

// A new element or text node, for AddContent to own.
inline EDescription* Element(const char16_t* tag) {
  auto* node = new EDescription;
  node->SetTag(tag);
  return node;
}

inline EDescription* TextNode(const char16_t* text) {
  auto* node = new EDescription;
  node->SetText(text);
  return node;
}

}  // namespace test
