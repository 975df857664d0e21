#pragma once
// EVSCompiler: turns Vormula source into code of an execution image. One
// object compiles one unit at a time (a main file and what it includes)
// into an image of its own, which CheckUnclosedBlocks links into the
// caller's target image.
//
// A unit's run: Initialize, CompileSource on the main text (includes call
// CompileSource again through the same object, sharing every table and
// block), CheckUnclosedBlocks; then the caller resolves the target image's
// references and checks that nothing is left unresolved. Whether an error
// stops the run is OnError's decision: the base counts and goes on, a
// subclass that answers non-zero stops at the first error. A caller must
// treat a unit with a counted error as failed (GetErrorCount), whatever
// the operations returned.
//
// Two stacks hold what is open:
//   - statement blocks (Function, If, While, ...), innermost last; the
//     current block kind is always the kind of the innermost one, -1 at top
//     level. Each block remembers the image its code goes to, and closing a
//     block makes that of the block around it (or the unit image) current
//     again, so a pending jump is always patched in the image it was
//     written to;
//   - directive records (@If regions, @For and @Macro bodies being recorded,
//     macro and @For scopes), innermost last. Records left open at the end
//     of a unit are reported as warnings and dropped by the next Initialize.
//
// Handlers take the statement stream positioned after their keyword and
// return null or a message text: a static text, or one composed in the
// compiler's message string (valid until the next composed message).
//
// Compile-time values (macro variables, constant expressions) are script
// values owned by the tables that hold them; the evaluator hands out new
// values that belong to its caller, and a variable operand is a reference
// to the stored value, never the stored value itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/format_pattern.h"
#include "base/ptr_array.h"
#include "base/tag_record_array.h"
#include "script/context.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/source_stream.h"
#include "script/str_tag_array.h"
#include "script/string.h"

class EVSExecutionImage;
class TNLFileObject;

// ---- name-sorted tables ------------------------------------------------------

// The object of the record named name, or null; index (may be null) gets
// the record's position on a hit.
TNLObject* FindTaggedElement(const ETagRecordArray& table, const char16_t* name, int32_t* index);
namespace compiler {
class Token;
// FindTaggedElement without the call for an empty table: every operand
// word asks the macro and compile-time variable tables, which a plain
// program leaves empty.
inline TNLObject* FindTagged(const ETagRecordArray& table, const char16_t* name, int32_t* index) {
  return table.GetCount() == 0 ? nullptr : FindTaggedElement(table, name, index);
}
}  // namespace compiler
// Stores object under name: an existing record's object is replaced (the
// old one deleted), else a record is inserted at its sorted place. The
// record's index, or -1 when memory ran out (object then deleted).
int32_t SetTaggedElement(ETagRecordArray& table, const char16_t* name, TNLObject* object);

class EVSCompiler : public TNLObject {
  TNL_DECLARE_CLASS("EVSCompiler", TNLObject)

 public:
  class StatementBlock;
  class DirectiveBlock;
  class LabelEntry;
  class MacroDefinition;

  // Statement keyword indexes, which are also the statement block kinds.
  enum Keyword : int32_t {
    kInclude = 0, kDeclareType, kDeclareDef, kExternDef, kVariable, kConstant, kData, kEndData,
    kStructure, kEndStruct, kFunction, kEndFunc,
    kIf, kElseIf, kElse, kEndIf, kBegin, kEnd, kBreak, kContinue,
    kReturn, kGoto, kLabel,
    kTry, kCatch, kEndTry, kThrow,
    kFor, kNext, kWhile, kEndWhile, kRepeat, kUntil,
    kKeywordCount,
  };
  // Directive indexes; 3, 9 and 12 are also directive record kinds, 5 the
  // region after @Else and 16 a scope.
  enum Directive : int32_t {
    kDirectiveError = 0, kDirectiveWarning, kDirectiveCompile, kDirectiveIf, kDirectiveElseIf,
    kDirectiveElse, kDirectiveEndIf, kDirectiveLet, kDirectiveLocal, kDirectiveFor, kDirectiveNext,
    kDirectiveLiteral, kDirectiveMacro, kDirectiveEndMacro, kDirectiveExitMacro, kDirectiveUndefMacro,
    kDirectiveCount,
    kRecordScope = 16,
  };
  // Bits of "@macromode".
  enum MacroMode : int64_t {
    kModeStatementMacros = 1,
    kModeCutAfterExpansion = 2,
    kModeTextMacrosLate = 4,
    kModeNoTextMacros = 8,
  };

  // An operator as ParseOperator recognised it.
  struct OperatorDescription {
    int32_t kind = 0;  // 0 assignment, 1 ".", 2 "[", 3 comparison, 4 unary, 5 binary
    int32_t code_a = 0;
    int32_t code_b = 0;
    int32_t compare = 0;
  };
  enum OperatorKind : int32_t { kAssign = 0, kMember, kElement, kComparison, kUnary, kBinary };

  using StatementHandler = const char* (EVSCompiler::*)(EVSSourceStream& stream);

  // Guards against unbounded recursion on hostile text: includes nested
  // deeper than this fail, and so do expressions (brackets, unary chains,
  // @compile) and compile-time statements (@Compile) nested deeper.
  static constexpr int32_t kMaxIncludeDepth = 64;
  static constexpr int32_t kMaxExpressionDepth = 256;
  static constexpr int32_t kMaxCompileDepth = 64;
  // More directive records than this refuse a macro expansion.
  static constexpr uint32_t kMaxDirectiveRecords = 255;

  // An optional guard for compiles of untrusted text: at most limit @For
  // passes and macro expansions together in one unit (counted from
  // Initialize); one more fails the statement. 0, the default, sets no
  // limit, since an @For with no parts rightly loops until @ExitMacro.
  void SetRepetitionLimit(uint64_t limit) { m_repetition_limit = limit; }
  uint64_t GetRepetitionLimit() const { return m_repetition_limit; }

  EVSCompiler();
  EVSCompiler(const EVSCompiler&) = delete;
  EVSCompiler& operator=(const EVSCompiler&) = delete;
  ~EVSCompiler() override;

  // ---- slots 4 to 12 -----------------------------------------------------------
  virtual int32_t Initialize(EVSExecutionImage* target, const char* source_name);
  virtual intptr_t CompileSource(EVSSourceStream& source, const char* file_name);
  virtual const char* CompileStatement(EVSSourceStream& statement, int32_t line, const char* file_name,
                                       int32_t statement_macros);
  virtual intptr_t CheckUnclosedBlocks();
  virtual TNLFileObject* OpenIncludeFile(const char* file_name);
  virtual intptr_t OnError(const char* message, const char* file_name, int32_t line);
  virtual intptr_t OnWarning(const char* message, const char* file_name, int32_t line);
  virtual const char* ExpandTextMacros(EVSSourceStream& statement);
  virtual EVSObject* GetMacroVariable(const char16_t* name);

  // The whole run of one main unit into target: Initialize, CompileSource,
  // CheckUnclosedBlocks, then target's references resolved and checked.
  // 0 only when no error was counted, the unit linked, resolution succeeded
  // and no name is left unresolved; every failure has gone to OnError
  // (the resolver's message, or the first unresolved name + " は未解決です。").
  // A non-zero result means the image must not be run.
  intptr_t CompileUnit(EVSExecutionImage& target, EVSSourceStream& source, const char* file_name);

  // ---- expressions ---------------------------------------------------------------
  const char* CompileExpression(EVSSourceStream& stream, int32_t minimum_level, const char16_t* terminators);
  const char* ParseOperator(OperatorDescription& description, const EWideString& text, int32_t operand_position) {
    return ParseOperator(description, text.GetText(), operand_position);
  }
  // The same for a zero-terminated text.
  const char* ParseOperator(OperatorDescription& description, const char16_t* text, int32_t operand_position);
  const char* CompileArguments(int32_t& count, EVSSourceStream& stream);
  int32_t FindTypeCode(const char16_t* name) const;
  // False where FindTypeCode would answer -1 for a word starting with
  // first because no type name starts so (case ignored for the built-in
  // names): every operand word is asked.
  bool MayBeTypeWord(char16_t first) const {
    if (m_type_names.GetCount() > 9) return true;
    const int folded = base::FoldedUnit(first);
    return folded == 'R' || folded == 'A' || folded == 'H' || folded == 'I' || folded == 'S';
  }
  // Every name an expression reads is asked: a name whose first unit (a-z
  // read as A-Z) starts no storage word is none, without the comparisons.
  int32_t FindStorageClass(const char16_t* name) const {
    if (name == nullptr) return 0;
    const char16_t first = name[0] >= u'a' && name[0] <= u'z' ? static_cast<char16_t>(name[0] - 32) : name[0];
    if (first >= 128 || (m_storage_class_starts[first >> 6] >> (first & 63) & 1) == 0) return 0;
    return FindStorageWord(name);
  }
  int32_t FindLocalVariable(const char16_t* name) const;
  // The same for a name of name_length units (UINT32_MAX: not known).
  int32_t FindLocalVariable(const char16_t* name, uint32_t name_length) const;
  int32_t ReferGlobal(const char16_t* name, uint32_t code_position);
  int32_t ReferStatic(const char16_t* name, uint32_t code_position);
  // Asked for every operator an expression reads: inline.
  static int32_t OperatorLevel(const OperatorDescription& description);
  static int32_t UnaryLevel(const OperatorDescription& description) {
    return description.code_b == kVSUnaryPlus || description.code_b == kVSUnaryMinus ? 11 : 8;
  }

  // ---- compile-time values -------------------------------------------------------
  // value receives a new value owned by the caller (null when there is none).
  const char* EvaluateConstantExpression(EVSObject*& value, EVSSourceStream& stream, int32_t minimum_level,
                                         const char16_t* terminators, int32_t value_mode);
  void SetGlobalMacroVariable(const char16_t* name, EVSObject* value);
  const char* ReadMacroArguments(EObjArray<EWideString>& arguments, EVSSourceStream& stream);
  const char* ExpandMacroFunction(MacroDefinition& definition, EObjArray<EWideString>& arguments,
                                  EVSObject** result);

  // ---- shared routines -----------------------------------------------------------
  const char* ParseParameterList(EVSSourceStream& stream, std::vector<int32_t>& type_codes,
                                 EObjArray<EWideString>& names);
  // Writes the parameter descriptors; the names move to the block's locals.
  void WriteParameters(StatementBlock& block, const std::vector<int32_t>& type_codes,
                       EObjArray<EWideString>& names);
  uint32_t PatchJumps(const std::vector<uint32_t>& offsets, uint32_t target);
  // The same for one jump operand; true when it was patched.
  bool PatchJump(uint32_t offset, uint32_t target);
  StatementBlock* FindBlock(int32_t lowest_kind, int32_t highest_kind, int32_t* depth) const;
  static char16_t ReadUnit(EVSSourceStream& stream);
  static void MakeUpper(EWideString& text);

  // ---- observation ---------------------------------------------------------------
  int32_t GetErrorCount() const { return m_error_count; }
  int32_t GetWarningCount() const { return m_warning_count; }
  int32_t GetCurrentBlockKind() const { return m_block_kind; }
  uint32_t GetStatementBlockCount() const { return m_blocks.GetCount(); }
  uint32_t GetDirectiveRecordCount() const { return m_directives.GetCount(); }
  const EString& GetCurrentFileName() const { return m_file_name; }
  int32_t GetCurrentLine() const { return m_line; }
  EVSExecutionImage* GetUnitImage() const { return m_unit_image.get(); }
  EVSExecutionImage* GetCurrentImage() const { return m_current_image; }
  MacroDefinition* FindMacro(const char16_t* name) const;
  const EVSStrTagArray& GetTypeNames() const { return m_type_names; }

  // ---- statement handlers (indexes 0 to 32) --------------------------------------
  const char* StatementInclude(EVSSourceStream& stream);
  const char* StatementDeclareType(EVSSourceStream& stream);
  const char* StatementDeclareDef(EVSSourceStream& stream);
  const char* StatementExternDef(EVSSourceStream& stream);
  const char* StatementVariable(EVSSourceStream& stream);
  const char* StatementConstant(EVSSourceStream& stream);
  const char* StatementData(EVSSourceStream& stream);
  const char* StatementEndData(EVSSourceStream& stream);
  const char* StatementStructure(EVSSourceStream& stream);
  const char* StatementEndStruct(EVSSourceStream& stream);
  const char* StatementFunction(EVSSourceStream& stream);
  const char* StatementEndFunc(EVSSourceStream& stream);
  const char* StatementIf(EVSSourceStream& stream);
  const char* StatementElseIf(EVSSourceStream& stream);
  const char* StatementElse(EVSSourceStream& stream);
  const char* StatementEndIf(EVSSourceStream& stream);
  const char* StatementBegin(EVSSourceStream& stream);
  const char* StatementEnd(EVSSourceStream& stream);
  const char* StatementBreak(EVSSourceStream& stream);
  const char* StatementContinue(EVSSourceStream& stream);
  const char* StatementReturn(EVSSourceStream& stream);
  const char* StatementGoto(EVSSourceStream& stream);
  const char* StatementLabel(EVSSourceStream& stream);
  const char* StatementTry(EVSSourceStream& stream);
  const char* StatementCatch(EVSSourceStream& stream);
  const char* StatementEndTry(EVSSourceStream& stream);
  const char* StatementThrow(EVSSourceStream& stream);
  const char* StatementFor(EVSSourceStream& stream);
  const char* StatementNext(EVSSourceStream& stream);
  const char* StatementWhile(EVSSourceStream& stream);
  const char* StatementEndWhile(EVSSourceStream& stream);
  const char* StatementRepeat(EVSSourceStream& stream);
  const char* StatementUntil(EVSSourceStream& stream);

  // ---- directive handlers (indexes 0 to 15) --------------------------------------
  const char* DirectiveError(EVSSourceStream& stream);
  const char* DirectiveWarning(EVSSourceStream& stream);
  const char* DirectiveCompile(EVSSourceStream& stream);
  const char* DirectiveIf(EVSSourceStream& stream);
  const char* DirectiveElseIf(EVSSourceStream& stream);
  const char* DirectiveElse(EVSSourceStream& stream);
  const char* DirectiveEndIf(EVSSourceStream& stream);
  const char* DirectiveLet(EVSSourceStream& stream);
  const char* DirectiveLocal(EVSSourceStream& stream);
  const char* DirectiveFor(EVSSourceStream& stream);
  const char* DirectiveNext(EVSSourceStream& stream);
  const char* DirectiveLiteral(EVSSourceStream& stream);
  const char* DirectiveMacro(EVSSourceStream& stream);
  const char* DirectiveEndMacro(EVSSourceStream& stream);
  const char* DirectiveExitMacro(EVSSourceStream& stream);
  const char* DirectiveUndefMacro(EVSSourceStream& stream);

 protected:
  // ---- emission (into the current image) -----------------------------------------
  uint32_t CodePosition() const { return m_current_image->GetCodeBufferLength(); }
  void WriteByte(uint8_t byte);
  // Two bytes (an opcode and its operand byte), or three, at once.
  void WriteBytes(uint8_t first, uint8_t second);
  void WriteBytes(uint8_t first, uint8_t second, uint8_t third);
  // Three bytes and a 32-bit operand at once (a load of an index or an
  // immediate number).
  void WriteBytesAndInt32(uint8_t first, uint8_t second, uint8_t third, int32_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  void WriteDouble(double value);
  void WriteString(const char16_t* text);
  void WriteConstString(const char16_t* text) { m_current_image->WriteConstString(text); }
  // The same without a copy of the text.
  void WriteConstString(const EWideString& text) { m_current_image->WriteConstString(text); }
  // Writes a jump opcode (and the flag byte of a conditional one) with a 0
  // operand; the operand's position.
  uint32_t WriteForwardJump(uint8_t opcode, int32_t flag = -1);
  void WriteBackwardJump(uint8_t opcode, uint32_t target, int32_t flag = -1);
  // Stores value as the 4 bytes at position of the current image's code;
  // false (nothing written) when they do not lie within the code.
  bool PatchInt32(uint32_t position, int32_t value);
  void WriteEnterEmpty();
  // The load of an integer, real or string value; false for other types.
  bool WriteValueLoad(EVSObject* value, bool integer_always_wide);
  void WriteTypeDescriptor(int32_t type_index, const char16_t* type_name);

  // ---- blocks ----------------------------------------------------------------------
  StatementBlock* OpenBlock(int32_t kind, uint8_t lazy, int32_t code_position);
  void CloseBlock();
  StatementBlock* InnermostBlock() const;
  DirectiveBlock* InnermostDirective() const;
  void RemoveDirectivesFrom(uint32_t depth);

  // ---- messages ---------------------------------------------------------------------
  // Composes first + name + second in the message string.
  const char* ComposeName(const char8_t* first, const char16_t* name, const char8_t* second);
  const char* ComposeText(const char* text);
  const char* Warn(const char8_t* message);
  // OnError, remembering a non-zero answer: a text that comes back up as a
  // statement's message has been reported already and is not reported
  // (or counted) again.
  intptr_t ReportError(const char* message, const char* file_name, int32_t line);

  // A new value of the type's prototype (index 1 to 6, or 9 and more).
  EVSObject* MakePrototype(int32_t type_index, const char16_t* type_name) const;
  const char16_t* TypeNameAt(int32_t type_index) const;

 private:
  const char* DispatchStatement(EVSSourceStream& statement, bool statement_macros);
  const char* TryStatementMacros(EVSSourceStream& statement, bool& handled);
  // Whether a statement whose first token (of that class) has been read,
  // the position after it, declares variables: a type word followed by the
  // end or by a word that is no operator. The position does not move.
  bool IsDeclaration(EVSSourceStream& statement, const compiler::Token& first, int32_t first_class);
  bool InFunctionMacro() const;

  // Expressions.
  const char* CompileOperand(EVSSourceStream& stream, const char16_t* terminators);
  const char* CompileName(EVSSourceStream& stream, const compiler::Token& word);
  // name_length: the name's units, UINT32_MAX when not known.
  const char* CompileVariable(int32_t storage, const char16_t* name, uint32_t name_length);
  const char* CompileImmediate(EVSObject* value);
  const char* CompileExpressionText(const EWideString& text);
  bool HasThis() const;
  // Locals a catch body reaches are loaded by name: their slot numbers
  // depend on how far the try body ran before the throw.
  bool LoadLocalByName(const char16_t* name) const;

  // Compile-time evaluation.
  const char* EvaluateOperand(EVSObject*& value, EVSSourceStream& stream, int32_t value_mode,
                              const char16_t* terminators);
  const char* EvaluateText(EVSObject*& value, const EWideString& text, int32_t value_mode);
  int32_t IsDefined(const char16_t* name);

  // Declarations.
  const char* DeclareNames(EVSSourceStream& stream, EVSStrTagArray& table, const char8_t* bad_name,
                           const char8_t* bad_separator);

  // Control flow.
  const char* ElseBranch(StatementBlock& block);
  const char* EndIfBlock();
  const char* LeaveAndJump(bool is_break, EVSSourceStream& stream);

  // Directives.
  const char* ReportDirective(EVSSourceStream& stream, bool is_error);
  const char* RunRecordedLines(DirectiveBlock& scope_owner, const EObjArray<EVSSourceStream>& lines,
                               uint32_t depth, bool& exited);

  EVSStrTagArray m_external_names;
  EVSStrTagArray m_type_names;
  // The first units of the names in m_type_names, so that most words are
  // known not to be one of them without a search: a bit per code below 128,
  // and whether any name starts with a unit above. Rebuilt when the count
  // of names is not the one it was built for (names are only added, and
  // Initialize drops them all and marks it stale).
  struct TypeNameStarts {
    uint64_t bits[2] = {};
    bool wide = false;
    uint32_t count = UINT32_MAX;
  };
  mutable TypeNameStarts m_type_name_starts;
  bool MayNameType(char16_t first) const;
  // FindStorageClass past the first-unit test.
  int32_t FindStorageWord(const char16_t* name) const;
  EVSStrTagArray m_storage_classes;
  // The first units (all below 64 + 64) of the storage words, one bit each.
  uint64_t m_storage_class_starts[2] = {};
  ETagRecordArray m_global_variables;
  ETagRecordArray m_literals;
  ETagRecordArray m_macros;
  EVSInteger m_macro_mode;
  EObjArray<DirectiveBlock> m_directives;
  EVSInteger m_line_value;
  EVSString m_source_name;
  EObjArray<StatementBlock> m_blocks;
  // Closed blocks, emptied, kept with the room of their tables for the
  // blocks opened next.
  EObjArray<StatementBlock> m_spare_blocks;
  int32_t m_block_kind = -1;
  EVSExecutionImage* m_target_image = nullptr;
  EVSExecutionImage* m_current_image = nullptr;
  std::unique_ptr<EVSExecutionImage> m_unit_image;
  EVSContext m_context;
  EString m_file_name;
  int32_t m_line = 0;
  int32_t m_error_count = 0;
  int32_t m_warning_count = 0;
  EString m_message;
  // The If statement's pattern, compiled on its first use.
  EStreamWideString::EFormatPattern m_if_pattern;
  bool m_if_pattern_compiled = false;
  // Set while a declaration tries its initial value as a constant, where a
  // failure only means the value is compiled as code: the evaluator then
  // does not compose the texts of failures it would return. Statements
  // compiled meanwhile (by macros) compose theirs as always.
  bool m_trial_evaluation = false;
  // Set while the statement being expanded is known to hold no "@" (every
  // line it was joined from was scanned and had none); ExpandTextMacros
  // then needs no search for one.
  bool m_statement_without_at = false;
  // Catch blocks opened and not closed: while there are none, no local is
  // read by name.
  uint32_t m_catch_blocks = 0;
  // The operator at which a nested CompileExpression stopped (its level
  // too low there), parsed, for the call it returns to, which reads that
  // operator next: valid for that stream, text and position only, and
  // dropped when any expression starts.
  struct StoppedOperator {
    const EVSSourceStream* stream = nullptr;
    const char16_t* text = nullptr;
    uint32_t position = 0;
    uint32_t end = 0;
    OperatorDescription description;
  };
  StoppedOperator m_stopped_operator;
  // A Function statement's parameter types and names while it is read.
  std::vector<int32_t> m_parameter_types;
  EObjArray<EWideString> m_parameter_names;
  // Local names of closed blocks, kept (up to kSpareNames) as the strings
  // of the next locals' names: a function's names then cost no string to
  // make and delete.
  static constexpr uint32_t kSpareNames = 64;
  EObjArray<EWideString> m_spare_names;
  // A new local name string holding text (a spare one when there is one);
  // null when memory ran out.
  EWideString* NewLocalName(const char16_t* text);

  intptr_t m_last_report = 0;
  int32_t m_include_depth = 0;
  int32_t m_expression_depth = 0;
  int32_t m_compile_depth = 0;
  uint64_t m_repetition_limit = 0;
  uint64_t m_repetition_count = 0;
  // Counts one @For pass or macro expansion; an error text past the limit.
  const char* CountRepetition();
};

// ---- records ------------------------------------------------------------------------

// One open block statement.
class EVSCompiler::StatementBlock : public TNLObject {
  TNL_DECLARE_CLASS("EVSCompiler::StatementBlock", TNLObject)

 public:
  int32_t kind = -1;
  EWideString name;
  uint8_t lazy_namespace = 0;
  uint8_t goto_flag = 0;
  int32_t parameter_count = 0;
  int32_t code_position = 0;
  std::vector<uint32_t> pending_jumps;
  EObjArray<EVSObject> prototypes;
  EVSStrTagArray local_names;
  ETagRecordArray labels;  // label name -> LabelEntry (Function blocks)
  // The image that was current when the block opened, made current again
  // when it closes.
  EVSExecutionImage* outer_image = nullptr;

  bool HasLocals() const { return local_names.GetCount() != 0; }
  // Back to the state of a new block, keeping the room of the tables.
  void Empty();
  // One leave instruction is needed to leave this block.
  bool HasNamespace() const { return lazy_namespace == 0 || HasLocals(); }
};

class EVSCompiler::LabelEntry : public TNLObject {
  TNL_DECLARE_CLASS("EVSCompiler::LabelEntry", TNLObject)

 public:
  int32_t position = -1;
  std::vector<uint32_t> operands;
};

// One open directive block or scope.
class EVSCompiler::DirectiveBlock : public TNLObject {
  TNL_DECLARE_CLASS("EVSCompiler::DirectiveBlock", TNLObject)

 public:
  int32_t kind = 0;
  uint8_t function_macro = 0;
  uint8_t second_mark = 0;
  int32_t state = 0;
  int32_t nesting = 0;
  ETagRecordArray variables;
  EObjArray<EVSSourceStream> lines;
  EWideString macro_name;
  EWideString macro_syntax;
  EObjArray<EWideString> parameter_names;
  EWideString element_name;
  EWideString array_expression;
  EWideString index_name;
  EWideString initial_value;
  EWideString to_expression;
  EWideString while_expression;
  EWideString step_statement;
  // Where the record was opened, for the report of one left open.
  EString file_name;
  int32_t line = 0;

  bool IsReturnScope() const { return kind == kRecordScope && (function_macro != 0 || second_mark != 0); }
};

class EVSCompiler::MacroDefinition : public TNLObject {
  TNL_DECLARE_CLASS("EVSCompiler::MacroDefinition", TNLObject)

 public:
  EObjArray<EVSSourceStream> lines;
  uint8_t function_macro = 0;
  EWideString name;
  EStreamWideString::EFormatPattern pattern;
  EWideString syntax_text;
  EObjArray<EWideString> parameter_names;
};

inline int32_t EVSCompiler::OperatorLevel(const OperatorDescription& description) {
  switch (description.kind) {
    case kAssign: return 1;
    case kMember:
    case kElement: return 12;
    case kComparison: return 4;
    case kUnary: return UnaryLevel(description);
    case kBinary:
      switch (description.code_a) {
        case kVSOperatorAdd:
        case kVSOperatorSubtract: return 9;
        case kVSOperatorMultiply:
        case kVSOperatorDivide:
        case kVSOperatorModulo: return 10;
        case kVSOperatorAnd: return 7;
        case kVSOperatorOr: return 6;
        case kVSOperatorXor: return 5;
        case kVSOperatorLogicalAnd: return 3;
        case kVSOperatorLogicalOr: return 2;
        default: return 0;
      }
    default: return 0;
  }
}

// Code writing: straight into the current image's last chunk when it has
// room, as almost every instruction does.
inline void EVSCompiler::WriteByte(uint8_t byte) { m_current_image->WriteByte(byte); }

inline void EVSCompiler::WriteBytes(uint8_t first, uint8_t second) {
  const uint8_t bytes[2] = {first, second};
  m_current_image->WriteCode(bytes, 2);
}

inline void EVSCompiler::WriteBytes(uint8_t first, uint8_t second, uint8_t third) {
  const uint8_t bytes[3] = {first, second, third};
  m_current_image->WriteCode(bytes, 3);
}

inline void EVSCompiler::WriteBytesAndInt32(uint8_t first, uint8_t second, uint8_t third, int32_t value) {
  uint8_t bytes[7] = {first, second, third};
  for (int index = 0; index < 4; ++index) {
    bytes[3 + index] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * index));
  }
  m_current_image->WriteCode(bytes, 7);
}

inline void EVSCompiler::WriteInt32(int32_t value) {
  uint8_t bytes[4];
  for (int index = 0; index < 4; ++index) bytes[index] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * index));
  m_current_image->WriteCode(bytes, 4);
}

inline void EVSCompiler::WriteInt64(int64_t value) {
  uint8_t bytes[8];
  for (int index = 0; index < 8; ++index) bytes[index] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * index));
  m_current_image->WriteCode(bytes, 8);
}
