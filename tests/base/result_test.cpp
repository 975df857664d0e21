/*
 * Checks that tnlGetErrorMessage splits a TNLRESULT by its value: 0xFFFF and below is a code with
 * a fixed text, while a word with higher bits set is returned as a pointer to the text itself.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ansi.h"

namespace {

TEST(Result, CodesHaveTheirTexts) {
  struct Case {
    TNLRESULT result;
    const char8_t* text;
  } const cases[] = {
      {TNL_RESULT_SUCCESS, u8"関数は成功しました。"},
      {TNL_RESULT_ERROR, u8"一般的なエラーが発生しました。"},
      {TNL_RESULT_ABORTED, u8"処理が中断されました。"},
      {TNL_RESULT_INVALID_PARAMETER, u8"不正なパラメータが指定されました。"},
      {TNL_RESULT_TIMEOUT, u8"関数はタイムアウトしました。"},
      {TNL_RESULT_PENDING, u8"処理がペンディング状態です。"},
      {TNL_RESULT_CONTINUING, u8"処理は継続中です。"},
      {TNL_RESULT_NOT_SUPPORTED, u8"未対応の機能を利用しようとしました。"},
      {7, u8"未知のエラーコードです。"},
      {0xFFFF, u8"未知のエラーコードです。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_STREQ(tnlGetErrorMessage(c.result), base::AnsiLiteral(c.text));
  }
  // The texts are code page 932: "関数" is 8A D6 90 94.
  EXPECT_EQ(std::string(tnlGetErrorMessage(0)).substr(0, 4), "\x8A\xD6\x90\x94");
}

TEST(Result, AWordWithUpperBitsSetIsTheTextItself) {
  static const char kOwnText[] = "own message";
  const auto pointer = reinterpret_cast<TNLRESULT>(kOwnText);
  EXPECT_EQ(tnlGetErrorMessage(pointer), kOwnText);
  // Upper bits of a pointer-wide word, beyond 32 bits too; -2 has them all.
  for (TNLRESULT word : {TNLRESULT{0x10000}, TNLRESULT{-2}, static_cast<TNLRESULT>(uintptr_t{1} << 40)}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(tnlIsResultText(word));
    // These words are made-up addresses, so the result is compared as a number and never read as
    // text.
    EXPECT_EQ(reinterpret_cast<TNLRESULT>(tnlGetErrorMessage(word)), word);
  }
  EXPECT_FALSE(tnlIsResultText(TNL_RESULT_NOT_SUPPORTED));
  // 0xFFFF is the highest value still treated as a code; 0x10000 above is the first treated as
  // text.
  EXPECT_FALSE(tnlIsResultText(0xFFFF));
  static_assert(sizeof(TNLRESULT) == sizeof(void*));
}

}  // namespace
