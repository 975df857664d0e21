// The compile-time evaluator: the expression grammar, computing script
// values on the compiler's own context instead of writing code.
//
// Ownership: every value an evaluation step hands on is new and belongs to
// the step that receives it. A compile-time variable is handed on as a new
// reference bound to the stored value, so that an assignment through it
// changes the variable while deleting the reference leaves it alone.

#include <memory>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "compiler/image_access.h"
#include "script/array.h"
#include "script/image.h"
#include "script/real.h"
#include "script/reference.h"

using compiler::Text;

namespace compiler {
const char* UndefinedOperatorText();
const char* NestingTooDeepText();
const char* ReadQuotedString(EVSSourceStream& stream, EWideString& text);
// found_radix: what GetNumberRadix gave at the stream's position.
bool ReadNumber(EVSSourceStream& stream, int32_t found_radix, int64_t& integer, double& real);
}  // namespace compiler

namespace {

using ValuePointer = std::unique_ptr<EVSObject>;

// A copy of what a reference finally refers to; other values as they are.
// Null for a reference that leads nowhere.
ValuePointer Dereferenced(ValuePointer value) {
  if (value == nullptr || value->GetTypeCode() != kVSTypeReference) return value;
  EVSObject* target = EVSObject::GetReferredObject(value.get());
  return ValuePointer(target != nullptr ? target->Duplicate() : nullptr);
}

// value, or the result object its last operation left, which replaces it.
ValuePointer TakeResult(ValuePointer value) {
  if (EVSObject* result = value->TakeResultObject()) return ValuePointer(result);
  return value;
}

ValuePointer NewReferenceTo(EVSObject* target, EVSContext* context) {
  auto* reference = new EVSReference();
  if (reference == nullptr) return nullptr;
  reference->SetReference(target, context);
  return ValuePointer(reference);
}

bool IsString(EVSObject* value) {
  EVSObject* target = EVSObject::GetReferredObject(value);
  return target != nullptr && target->GetTypeCode() == kVSTypeString;
}

const EWideString& StringText(EVSObject* value) {
  return static_cast<EVSString*>(EVSObject::GetReferredObject(value))->GetStream();
}


}  // namespace

const char* EVSCompiler::EvaluateConstantExpression(EVSObject*& value_out, EVSSourceStream& stream,
                                                    int32_t minimum_level, const char16_t* terminators,
                                                    int32_t value_mode) {
  value_out = nullptr;
  compiler::DepthGuard guard(m_expression_depth);
  if (guard.Exceeded(kMaxExpressionDepth)) return compiler::NestingTooDeepText();
  if (compiler::PassBlanks(stream)) return Text(u8"定数式の解析中に行末に到達しました。");
  EVSObject* first = nullptr;
  if (const char* message = EvaluateOperand(first, stream, value_mode, terminators)) return message;
  ValuePointer value(first);

  for (;;) {
    if (compiler::PassBlanks(stream)) break;
    const uint32_t before = stream.GetPosition();
    if (terminators != nullptr && compiler::TestNext(stream, terminators) != 0) {
      stream.SetPosition(before);
      break;
    }
    int32_t token_class = 0;
    compiler::Token token;
    token.Read(stream, &token_class);
    if (token.IsEmpty()) break;
    OperatorDescription description;
    if (const char* message = ParseOperator(description, token.GetText(), 0)) {
      return message == compiler::UndefinedOperatorText() ? Text(u8"演算子が指定されていません。") : message;
    }
    if (OperatorLevel(description) <= minimum_level) {
      stream.SetPosition(before);
      break;
    }
    switch (description.kind) {
      case kBinary:
      case kComparison: {
        const bool compare = description.kind == kComparison;
        EVSObject* right_raw = nullptr;
        if (const char* message = EvaluateConstantExpression(right_raw, stream, compare ? 4 : OperatorLevel(description),
                                                             terminators, 1)) {
          return message;
        }
        ValuePointer right(right_raw);
        value = Dereferenced(std::move(value));
        if (value == nullptr || right == nullptr) return Text(u8"不正な定数型です。");
        if (compare) {
          int32_t result = 0;
          if (const char* message = value->Compare(&m_context, &result, description.compare, right.get())) return message;
          value.reset(new EVSInteger(result));
        } else {
          if (const char* message = value->Operate(&m_context, description.code_a, right.get())) return message;
          right.release();  // consumed by the operation
          value = TakeResult(std::move(value));
        }
        break;
      }
      case kAssign: {
        if (value_mode != 0) return Text(u8"不正な演算子です。");
        EVSObject* right_raw = nullptr;
        if (const char* message = EvaluateConstantExpression(right_raw, stream, 0, terminators, 0)) return message;
        ValuePointer right = Dereferenced(ValuePointer(right_raw));
        EVSObject* target = EVSObject::GetReferredObject(value.get());
        if (target == nullptr || right == nullptr) return Text(u8"不正な定数型です。");
        if (description.code_a < 0) {
          if (const char* message = target->Move(&m_context, right.get())) return message;
          right.release();
        } else {
          if (const char* message = target->Operate(&m_context, description.code_a, right.get())) return message;
          right.release();
          if (EVSObject* result = target->TakeResultObject()) {
            if (const char* message = target->Move(&m_context, result)) {
              delete result;
              return message;
            }
          }
        }
        break;
      }
      case kMember: {
        EWideString name = stream.GetToken(&token_class);
        if (!compiler::IsWordToken(token_class, name)) return Text(u8"不正なメンバ名が指定されています。");
        if (compiler::TestNext(stream, u"(") == 0) return Text(u8"メンバ関数の引数が指定されていません。");
        EVSArgumentArray arguments;
        arguments.Add(value.release());
        if (compiler::TestNext(stream, u")") == 0) {
          for (;;) {
            EVSObject* argument = nullptr;
            if (const char* message = EvaluateConstantExpression(argument, stream, 0, u",)", value_mode)) return message;
            arguments.Add(argument);
            const char16_t next = compiler::TestNext(stream, u",)");
            if (next == u')') break;
            if (next != u',') return Text(u8"メンバ関数の引数が ')' で閉じられていません。");
          }
        }
        EVSObject* object = arguments.GetAt(0);
        if (object == nullptr) return Text(u8"不正な定数型です。");
        int32_t index = -1;
        const uint32_t stack_before = m_context.GetStackCount();
        if (const char* message = object->GetMemberFunction(&m_context, &index, name.GetText())) return message;
        if (const char* message = object->CallMemberFunction(&m_context, index, arguments)) return message;
        if (m_context.GetStackCount() <= stack_before) return Text(u8"メンバ関数が値を返しませんでした。");
        value.reset(m_context.PopStack());
        while (m_context.GetStackCount() > stack_before) delete m_context.PopStack();
        if (value == nullptr) return Text(u8"メンバ関数が値を返しませんでした。");
        break;
      }
      case kElement: {
        EVSObject* index_raw = nullptr;
        if (const char* message = EvaluateConstantExpression(index_raw, stream, 0, u"]", 1)) return message;
        ValuePointer index_value(index_raw);
        if (compiler::TestNext(stream, u"]") == 0) return Text(u8"'[' に対応する ']' が見つかりません。");
        EVSObject* container = EVSObject::GetReferredObject(value.get());
        int32_t element_index = -1;
        EVSObject* element = nullptr;
        if (container != nullptr && index_value != nullptr &&
            container->GetElementReference(&element_index, index_value.get()) == nullptr) {
          element = container->GetElementAt(element_index);
        }
        if (element == nullptr) return Text(u8"配列の指標が範囲を超えています。");
        // Reached through a reference (a variable): the element itself, so
        // an assignment changes it in place; otherwise a copy.
        if (value->GetTypeCode() == kVSTypeReference) {
          value = NewReferenceTo(element, &m_context);
        } else {
          value.reset(element->Duplicate());
        }
        if (value == nullptr) return Text(u8"配列の指標が範囲を超えています。");
        break;
      }
      default: return Text(u8"不正な演算子です。");
    }
  }
  if (value_mode != 0) value = Dereferenced(std::move(value));
  value_out = value.release();
  return nullptr;
}

const char* EVSCompiler::EvaluateOperand(EVSObject*& value_out, EVSSourceStream& stream, int32_t value_mode,
                                         const char16_t* terminators) {
  value_out = nullptr;
  if (const int32_t radix = compiler::MayStartNumber(stream) ? stream.GetNumberRadix() : -1; radix >= 0) {
    int64_t integer = 0;
    double real = 0.0;
    if (compiler::ReadNumber(stream, radix, integer, real)) {
      value_out = new EVSReal(real);
    } else {
      value_out = new EVSInteger(integer);
    }
    return nullptr;
  }
  const char16_t unit = stream.PeekChar();
  if (unit == u'"' || unit == u'\'') {
    EWideString text;
    if (const char* message = compiler::ReadQuotedString(stream, text)) return message;
    value_out = new EVSString(text.GetText(), static_cast<int32_t>(text.GetLength()));
    return nullptr;
  }
  if (unit == u'(') {
    stream.ReadChar();
    EVSObject* inner = nullptr;
    if (const char* message = EvaluateConstantExpression(inner, stream, 0, u")", value_mode)) return message;
    ValuePointer owner(inner);
    if (compiler::TestNext(stream, u")") == 0) return Text(u8"'(' に対応する ')' が見つかりません。");
    value_out = owner.release();
    return nullptr;
  }
  if (unit == u'{') {
    stream.ReadChar();
    ValuePointer array(new EVSArray());
    if (compiler::TestNext(stream, u"}") == 0) {
      for (;;) {
        EVSObject* element = nullptr;
        if (const char* message = EvaluateConstantExpression(element, stream, 0, u",}", 1)) return message;
        ValuePointer element_owner(element);
        if (element != nullptr) {
          if (const char* message = array->Operate(&m_context, kVSOperatorAdd, element)) return message;
          element_owner.release();
          array = TakeResult(std::move(array));
        }
        const char16_t next = compiler::TestNext(stream, u",}");
        if (next == u'}') break;
        if (next != u',') return Text(u8"'{' に対応する '}' が見つかりません。");
      }
    }
    value_out = array.release();
    return nullptr;
  }

  int32_t token_class = 0;
  compiler::Token word;
  word.Read(stream, &token_class);
  if (EVSObject* variable = GetMacroVariable(word.GetText())) {
    value_out = NewReferenceTo(variable, &m_context).release();
    return nullptr;
  }
  if (MacroDefinition* macro = FindMacro(word.GetText()); macro != nullptr && macro->function_macro != 0) {
    EObjArray<EWideString> arguments;
    if (const char* message = ReadMacroArguments(arguments, stream)) return message;
    EVSObject* result = nullptr;
    if (const char* message = ExpandMacroFunction(*macro, arguments, &result)) return message;
    if (result == nullptr) return Text(u8"マクロ関数に返り値がありません。");
    value_out = result;
    return nullptr;
  }
  const bool is_compile = compiler::EqualNoCase(word.GetText(), u"@compile");
  if (is_compile || compiler::EqualNoCase(word.GetText(), u"@isdefined")) {
    const char8_t* name = is_compile ? u8"@compile" : u8"@isdefined";
    if (compiler::TestNext(stream, u"(") == 0) return Text(u8"@compile マクロ関数に引数がありません。");
    EVSObject* argument_raw = nullptr;
    if (const char* message = EvaluateConstantExpression(argument_raw, stream, 0, u")", 1)) return message;
    ValuePointer argument(argument_raw);
    if (compiler::TestNext(stream, u")") == 0) {
      return ComposeText((EString(Text(name)) + Text(u8" マクロ関数の引数が ')' 括弧で閉じられていません。")).GetText());
    }
    if (!IsString(argument.get())) {
      return ComposeText((EString(Text(name)) + Text(u8" マクロ関数の引数が文字列型でありません。")).GetText());
    }
    const EWideString text(StringText(argument.get()));
    if (!is_compile) {
      value_out = new EVSInteger(IsDefined(text.GetText()));
      return nullptr;
    }
    if (text.IsEmpty()) {
      value_out = new EVSInteger(0);
      return nullptr;
    }
    EVSSourceStream inner(text.GetText());
    return EvaluateConstantExpression(value_out, inner, 0, nullptr, value_mode);
  }
  {
    OperatorDescription description;
    if (ParseOperator(description, word.GetText(), 1) == nullptr) {
      if (description.kind != kUnary) return Text(u8"不正な演算子です。");
      EVSObject* operand_raw = nullptr;
      if (const char* message =
              EvaluateConstantExpression(operand_raw, stream, UnaryLevel(description), terminators, value_mode)) {
        return message;
      }
      ValuePointer operand = Dereferenced(ValuePointer(operand_raw));
      if (operand == nullptr) return Text(u8"不正な定数型です。");
      if (const char* message = operand->UnaryOperate(&m_context, description.code_b)) return message;
      value_out = TakeResult(std::move(operand)).release();
      return nullptr;
    }
  }
  if (token_class == 0) {
    const int32_t type_index = FindTypeCode(word.GetText());
    if (type_index > 0) {
      ValuePointer made;
      switch (type_index) {
        case kVSTypeArray: made.reset(new EVSArray()); break;
        case kVSTypeInteger: made.reset(new EVSInteger(0)); break;
        case kVSTypeReal: made.reset(new EVSReal(0.0)); break;
        case kVSTypeString: made.reset(new EVSString()); break;
        default: return Text(u8"定数式で使用できない型のオブジェクトを構築しようとしています。");
      }
      const uint32_t before = stream.GetPosition();
      if (compiler::TestNext(stream, u"(") != 0) {
        EVSObject* source_raw = nullptr;
        if (const char* message = EvaluateConstantExpression(source_raw, stream, 0, u")", 1)) return message;
        ValuePointer source(source_raw);
        if (compiler::TestNext(stream, u")") == 0) return Text(u8"'(' に対応する ')' が見つかりませんでした。");
        if (source != nullptr) {
          if (const char* message = made->Move(&m_context, source.get())) return message;
          source.release();
        }
      } else {
        stream.SetPosition(before);
      }
      value_out = made.release();
      return nullptr;
    }
  }
  // A trial's caller only sees that it failed.
  if (m_trial_evaluation) return "";
  return ComposeName(u8"定数式の中で使用できないシンボル '", word.GetText(), u8"' があります。");
}

int32_t EVSCompiler::IsDefined(const char16_t* name) {
  for (uint32_t index = 0; index < m_directives.GetCount(); ++index) {
    if (FindTaggedElement(m_directives.GetAt(index)->variables, name, nullptr) != nullptr) return 1;
  }
  if (FindTaggedElement(m_global_variables, name, nullptr) != nullptr) return 2;
  if (GetMacroVariable(name) != nullptr) return 1;
  if (FindTypeCode(name) > 0) return 3;
  if (FindLocalVariable(name) >= 0) return 4;
  EVSExecutionImage* images[2] = {m_current_image, m_target_image};
  for (EVSExecutionImage* image : images) {
    if (image == nullptr) continue;
    if (compiler::FindDefinition(*image, name, false) >= 0 || image->GetPendingGlobalReferences().FindKey(name) >= 0) {
      return 5;
    }
  }
  if (m_external_names.Find(name) >= 0) return 5;
  for (EVSExecutionImage* image : images) {
    if (image == nullptr) continue;
    if (compiler::FindDefinition(*image, name, true) >= 0 || image->GetPendingDataReferences().FindKey(name) >= 0) {
      return 6;
    }
  }
  return 0;
}
