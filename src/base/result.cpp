/*
 * Turns result words into message text and message text into result words. MessageResult stores
 * the address of the converted text in the word, and tnlGetErrorMessage casts it back.
 */
#include "base/result.h"

#include "base/ansi.h"

const char* tnlGetErrorMessage(TNLRESULT result) {
  // Must come before the switch, where an address would match no case and end as an unknown code.
  // The word 8 has no high bit set, so it does reach the default text.
  if (tnlIsResultText(result)) return reinterpret_cast<const char*>(result);
  switch (result) {
    case TNL_RESULT_SUCCESS:
      return base::AnsiLiteral(u8"関数は成功しました。");
    case TNL_RESULT_ERROR:
      return base::AnsiLiteral(u8"一般的なエラーが発生しました。");
    case TNL_RESULT_ABORTED:
      return base::AnsiLiteral(u8"処理が中断されました。");
    case TNL_RESULT_INVALID_PARAMETER:
      return base::AnsiLiteral(u8"不正なパラメータが指定されました。");
    case TNL_RESULT_TIMEOUT:
      return base::AnsiLiteral(u8"関数はタイムアウトしました。");
    case TNL_RESULT_PENDING:
      return base::AnsiLiteral(u8"処理がペンディング状態です。");
    case TNL_RESULT_CONTINUING:
      return base::AnsiLiteral(u8"処理は継続中です。");
    case TNL_RESULT_NOT_SUPPORTED:
      return base::AnsiLiteral(u8"未対応の機能を利用しようとしました。");
    default:
      return base::AnsiLiteral(u8"未知のエラーコードです。");
  }
}

namespace base {

TNLRESULT MessageResult(const char8_t* text) { return reinterpret_cast<TNLRESULT>(AnsiLiteral(text)); }

}  // namespace base
