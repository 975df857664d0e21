#include "app/vormula_run/value_text.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "script/array.h"
#include "script/hash.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"
#include "script/structure.h"

namespace vormula_run {
namespace {

constexpr int kMaxDepth = 64;

std::string Utf8(const char16_t* text, uint32_t length) {
  return base::Utf16ToUtf8(std::u16string_view(text != nullptr ? text : u"", text != nullptr ? length : 0));
}

std::string Utf8(const EWideString& text) { return Utf8(text.GetText(), text.GetLength()); }

std::string RealText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string shortest(text, result.ptr);
  // A whole number keeps a decimal point, so that it reads as a Real.
  if (shortest.find_first_not_of("-0123456789") == std::string::npos) shortest += ".0";
  return shortest;
}

std::string QuotedText(const EWideString& text) {
  std::string quoted = "\"";
  for (char c : Utf8(text)) {
    switch (c) {
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string Text(EVSObject* value, int depth);

// The members of a structure, in the order they were declared; a name
// declared twice is one member.
std::string StructureText(EVSStructure& structure, int depth) {
  std::string text = Utf8(structure.GetStructureName()) + "{";
  const EVSStrTagArray& order = structure.GetMemberOrder();
  std::vector<std::u16string> written;
  for (uint32_t index = 0; index < order.GetCount(); ++index) {
    const auto* name = static_cast<const EWideString*>(order.GetAt(index));
    if (name == nullptr) continue;
    const std::u16string key(name->GetText() != nullptr ? name->GetText() : u"", name->GetLength());
    bool seen = false;
    for (const std::u16string& done : written) seen = seen || done == key;
    if (seen) continue;
    written.push_back(key);
    const int32_t slot = structure.FindTag(key.c_str());
    const EVSStrTag* record = slot >= 0 ? structure.GetRecord(static_cast<uint32_t>(slot)) : nullptr;
    text += (written.size() > 1 ? ", " : "") + Utf8(*name) + ": " +
            Text(record != nullptr ? record->GetValue() : nullptr, depth + 1);
  }
  return text + "}";
}

std::string Text(EVSObject* value, int depth) {
  if (depth > kMaxDepth) return "...";
  if (value == nullptr) return "null";
  switch (value->GetTypeCode()) {
    case kVSTypeInteger: return std::to_string(static_cast<EVSInteger*>(value)->GetValue());
    case kVSTypeReal: return RealText(static_cast<EVSReal*>(value)->GetValue());
    case kVSTypeString: return QuotedText(static_cast<EVSString*>(value)->GetStream());
    case kVSTypeReference: return Text(static_cast<EVSReference*>(value)->GetTarget(), depth + 1);
    default: break;
  }
  if (auto* structure = static_cast<EVSStructure*>(value->DynamicCast("EVSStructure"))) {
    return StructureText(*structure, depth);
  }
  if (value->GetTypeCode() == kVSTypeHash) {
    auto* hash = static_cast<EVSHash*>(value);
    std::string text = "{";
    for (uint32_t slot = 0; slot < hash->GetLength(); ++slot) {
      const EVSStrTag* record = hash->GetRecord(slot);
      text += (slot != 0 ? ", " : "") + Utf8(*record) + ": " + Text(record->GetValue(), depth + 1);
    }
    return text + "}";
  }
  // Type code 2 also covers the stack and global spaces: only arrays here.
  if (value->GetTypeCode() == kVSTypeArray && std::u16string_view(value->GetTypeName()) == u"Array") {
    auto* array = static_cast<EVSArray*>(value);
    std::string text = "{";
    for (uint32_t index = 0; index < array->GetLength(); ++index) {
      text += (index != 0 ? ", " : "") + Text(array->GetAt(index), depth + 1);
    }
    return text + "}";
  }
  const char16_t* type_name = value->GetTypeName();
  return "<" + Utf8(type_name, static_cast<uint32_t>(std::u16string_view(type_name).size())) + ">";
}

}  // namespace

std::string ValueText(EVSObject* value) { return Text(value, 0); }

}  // namespace vormula_run
