#pragma once
// EVSString (type code 6): script text, which is at the same time a text
// stream with a read position; conversions of a string to a number read
// from that position.
//
// FIXME: only the parts numbers and the argument accessors rely on are
// here (the text, copies, assignment from another string, text order); the
// string operators and methods report that they are not available yet.

#include "base/stream_wide_string.h"
#include "script/value.h"

class EVSString : public EVSObject {
  TNL_DECLARE_CLASS("EVSString", EVSObject)

 public:
  EVSString() : EVSObject(kVSTypeString) {}
  explicit EVSString(const char16_t* text, int32_t length = -1);

  const char16_t* GetTypeName() const override { return u"String"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;

  EStreamWideString& GetStream() { return m_text; }
  const EStreamWideString& GetStream() const { return m_text; }

  // The number the text reads as from the read position, which is left
  // where it was (a text that is no number reads 0).
  int64_t ReadInteger64() const;
  double ReadReal() const;

 private:
  EStreamWideString m_text;
};
