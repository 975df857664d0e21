#pragma once
// EVSString (type code 6): script text, which is at the same time a text
// stream with a read position (an EVSSourceStream), so that scripts can edit
// text and parse it token by token. Conversions of a string to a number
// read from that position; the parsing methods advance it; assignment from
// another string copies it.
//
// Operators: "+" appends a string, "*" an integer repeats, "land" and "lor"
// give an Integer in the result object; unary "-" reverses the units and
// "lnot" gives an Integer. Comparisons order texts unit by unit as unsigned
// numbers, a proper prefix being the smaller.

#include <cstdint>

#include "base/ptr_array.h"
#include "script/source_stream.h"
#include "script/value.h"

class EVSString : public EVSObject {
  TNL_DECLARE_CLASS("EVSString", EVSObject)

 public:
  // The table plug-ins receive; each entry takes the table's address, the
  // string being found through the pointer stored just before it.
  struct EVS_STRING_INTERFACE {
    const char16_t* (*GetText)(EVS_STRING_INTERFACE* self);
    char16_t* (*GetBuffer)(EVS_STRING_INTERFACE* self, int32_t length);
    void (*ReleaseBuffer)(EVS_STRING_INTERFACE* self, int32_t length);
  };

  // The longest text DumpObject shows.
  static constexpr uint32_t kDumpUnits = 32;

  EVSString() : EVSObject(kVSTypeString) {}
  // count units of text; a negative count: up to its terminator.
  explicit EVSString(const char16_t* text, int32_t length = -1);

  const char16_t* GetTypeName() const override { return u"String"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
  void* QueryInterface(const char16_t* name) override;

  EVSSourceStream& GetStream() { return m_text; }
  const EVSSourceStream& GetStream() const { return m_text; }

  // The number the text reads as from the read position, which is left
  // where it was (a text that is no number reads 0).
  int64_t ReadInteger64() const;
  double ReadReal() const;

 private:
  const char* CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);
  const char* CallParsingMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);
  const char* MatchUsage(EVSContext* context, EVSArgumentArray& arguments, bool on_copy);
  const char* Calculate(EVSContext* context, EVSArgumentArray& arguments);

  EVSSourceStream m_text;
  EVSString* m_interface_back = nullptr;
  EVS_STRING_INTERFACE m_string_interface = {};
};

namespace script {

// The comparison the operators use: negative, 0 or positive as a sorts
// before, with or after b, unit by unit as unsigned numbers, a proper
// prefix first.
int CompareUnits(const EWideString& a, const EWideString& b);

// The pieces "Separate" makes, appended to pieces (which owns them): the
// text between occurrences of separator, searched from the start; with an
// empty separator, the tokens from the read position (on a copy) until
// only blanks are left.
void SeparateText(const EVSSourceStream& text, const EWideString& separator, ETypedPtrArray<EWideString>& pieces);

// "Calculate" evaluates its text with the compiler's compile-time
// evaluator, which lives in the library above this one: the compiler
// registers it at start-up. The calculator reads text from its read
// position (the stream is the calculator's own copy) and either gives a new
// value owned by the caller (null for none) and true, or fills message
// with the error text and gives false. Until one is registered, "Calculate"
// reports that it is not available. Null unregisters.
using StringCalculator = bool (*)(EVSObject*& value, EVSSourceStream& text, EWideString& message);
void SetStringCalculator(StringCalculator calculator);
StringCalculator GetStringCalculator();

}  // namespace script
