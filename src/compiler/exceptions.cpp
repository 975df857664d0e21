// Try, Catch, EndTry and Throw.

#include <vector>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"

using compiler::Text;

// Compiles exception statements into nested Enter and Leave scopes joined by forward jumps. Try
// opens a scope with a blank 32-bit jump target, which Catch patches to the start of its handler.
// Catch also ends the guarded code with a jump, which EndTry patches to the code behind the
// handler. The Try block's pending_jumps holds whichever of the two is still open. Throw is a call
// to the name "@CATCH" followed by a return.
const char* EVSCompiler::StatementTry(EVSSourceStream& /*stream*/) {
  if (m_block_kind == kData) return Text(u8"Try 文は Data ブロックの中では記述できません。");
  StatementBlock* block = OpenBlock(kTry, 0, static_cast<int32_t>(CodePosition()));
  WriteByte(kVSOpEnter);
  WriteConstString(u"@TRY");
  WriteInt32(-1);
  WriteByte(0);
  block->pending_jumps.push_back(CodePosition());
  WriteInt32(0);
  return nullptr;
}

const char* EVSCompiler::StatementCatch(EVSSourceStream& stream) {
  if (m_block_kind != kTry) return Text(u8"Catch 文に対応する Try 文がありません。");
  StatementBlock* try_block = InnermostBlock();
  const uint32_t over_handler = WriteForwardJump(kVSOpJump);
  // The jump over the handler is already written, so the position patched in lies just behind it
  // and normal flow doesn't run into the handler.
  PatchJumps(try_block->pending_jumps, CodePosition());
  try_block->pending_jumps.assign(1, over_handler);
  if (compiler::TestNext(stream, u"(") == 0) return Text(u8"Catch 文に引数リストが指定されていません。");
  std::vector<int32_t> type_codes;
  EObjArray<EWideString> names;
  if (const char* message = ParseParameterList(stream, type_codes, names)) return message;
  StatementBlock* block = OpenBlock(kCatch, 0, static_cast<int32_t>(CodePosition()));
  WriteByte(kVSOpEnter);
  WriteConstString(u"@CATCH");
  WriteInt32(static_cast<int32_t>(names.GetCount()));
  WriteParameters(*block, type_codes, names);
  return nullptr;
}

const char* EVSCompiler::StatementEndTry(EVSSourceStream& /*stream*/) {
  if (m_block_kind != kCatch) return Text(u8"EndTry 文に対応する Catch 文がありません。");
  WriteByte(kVSOpLeave);
  CloseBlock();
  if (m_block_kind != kTry) return Text(u8"EndTry 文に対応する Try 文がありません。");
  // The jump lands on the Leave written next, which closes the Try scope for both paths.
  PatchJumps(InnermostBlock()->pending_jumps, CodePosition());
  WriteByte(kVSOpLeave);
  CloseBlock();
  return nullptr;
}

const char* EVSCompiler::StatementThrow(EVSSourceStream& stream) {
  if (compiler::TestNext(stream, u"(") == 0) return Text(u8"Throw 文に引数が指定されています");
  int32_t count = 0;
  if (const char* message = CompileArguments(count, stream)) return message;
  WriteBytes(kVSOpCall, 0);
  WriteInt32(count);
  WriteConstString(u"@CATCH");
  WriteBytes(kVSOpReturn, 3);
  return nullptr;
}
