/*
 * Runs the pattern language of EStreamWideString against tables of patterns, texts and expected
 * results. Most tests go through Match, which builds fresh text and pattern streams, calls
 * MatchFormat and copies everything worth checking into an Outcome, so cases share no state. Other
 * tests call ParseFormat, MatchElement, FindFormat, ReplaceFormat and ExpandFormat directly to
 * check compiled elements, search results and rewritten text. Positions are checked along with
 * results, since callers continue reading from where a match left the stream. The last test
 * repeats matches with QuotedStream to show that the stream class decides what a token is.
 */
#include "base/format_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/quoted_stream.h"

namespace {

using Pattern = EStreamWideString::EFormatPattern;
using Captures = EStreamWideString::CaptureArray;

// Built from pointer and length, so a zero unit inside the string would not cut the comparison
// short.
std::u16string Units(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

// The length is passed on because a string_view need not end in a zero. The class is a parameter
// so that the same text can be read with another stream's idea of a token.
template <class Stream = EStreamWideString>
Stream Text(std::u16string_view text) {
  return Stream(text.data(), static_cast<uint32_t>(text.size()));
}

// Messages come back as code page text while this source spells them in UTF-8, so expected texts
// are converted before the bytes are compared.
std::string Ansi(const char8_t* utf8) { return base::AnsiLiteral(utf8); }

// Copies the captured strings by value; the result stays usable after the capture array of Match
// has ended.
std::vector<std::u16string> Strings(const Captures& captures) {
  std::vector<std::u16string> strings;
  for (uint32_t i = 0; i < captures.GetCount(); ++i) strings.push_back(Units(*captures.GetAt(i)));
  return strings;
}

// For failure output only. A unit of 128 or more becomes '?', so a pattern such as <あ> prints as
// <?> and two different cases can look alike in the log.
std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (char16_t unit : text) narrow += unit < 128 ? static_cast<char>(unit) : '?';
  return narrow;
}

// What one match left behind. The message stays empty on success; captures and position are filled
// in either way.
struct Outcome {
  bool matched = false;
  std::string message;
  std::vector<std::u16string> captures;
  uint32_t position = 0;
};

// Matches from unit `start` of the text. MatchFormat answers null for a match and the message text
// otherwise, so a non-null result means failure. The pattern stream has the same class as the text
// stream, which makes both split tokens alike.
template <class Stream = EStreamWideString>
Outcome Match(std::u16string_view pattern, std::u16string_view text, uint32_t start = 0) {
  Stream stream = Text<Stream>(text);
  stream.SetPosition(start);
  Stream pattern_stream = Text<Stream>(pattern);
  EString message;
  Captures captures;
  const char* result = stream.MatchFormat(pattern_stream, message, &captures);
  Outcome outcome;
  outcome.matched = result == nullptr;
  // Copied here because constructing a std::string from a null pointer is not allowed, and success
  // is reported as null.
  if (result != nullptr) outcome.message = result;
  outcome.captures = Strings(captures);
  outcome.position = stream.GetPosition();
  return outcome;
}

std::u16string Repeated(std::u16string_view part, int times) {
  std::u16string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// A table of patterns matched on texts from their start.
struct MatchCase {
  std::u16string_view pattern;
  std::u16string_view text;
  bool matched;
  uint32_t position;
  std::vector<std::u16string> captures;
};

// The position is compared for failed cases too: Match starts at 0 here, so a failing row must
// list 0. Captures are compared for matching rows alone, and what a failed match leaves in the
// array is not pinned down.
void ExpectMatches(const std::vector<MatchCase>& cases) {
  for (const auto& c : cases) {
    Outcome outcome = Match(c.pattern, c.text);
    EXPECT_EQ(outcome.matched, c.matched) << Narrow(c.pattern) << " on " << Narrow(c.text) << ": " << outcome.message;
    EXPECT_EQ(outcome.position, c.position) << Narrow(c.pattern) << " on " << Narrow(c.text);
    if (c.matched) {
      EXPECT_EQ(outcome.captures, c.captures) << Narrow(c.pattern) << " on " << Narrow(c.text);
    }
  }
}

// ---------------------------------------------------------------------------
// Statement syntax

TEST(FormatPattern, ConditionStatement) {
  // Three captures: condition, then part, else part. For " x THEN y else z" the first blank is
  // passed, %x runs up to THEN and yields "x ", the next runs up to else and yields "y ", and the
  // last takes "z" up to the end. With neither keyword present the first skip runs to the end of
  // the text and the other two captures are empty.
  const std::u16string_view pattern = u" (%x) [&!Then& (%x)] [&!Else& (%x)]\\";
  struct Case {
    std::u16string_view text;
    std::vector<std::u16string> captures;
  } cases[] = {
      // A skip capture ends where the next element was found, after blanks.
      {u" a == b then c", {u"a == b ", u"c", u""}},
      {u" a == b junk", {u"a == b junk", u"", u""}},
      {u" x THEN y else z", {u"x ", u"y ", u"z"}},
      {u" x else z", {u"x ", u"", u"z"}},
  };
  for (const auto& c : cases) {
    Outcome outcome = Match(pattern, c.text);
    EXPECT_TRUE(outcome.matched) << Narrow(c.text) << ": " << outcome.message;
    EXPECT_EQ(outcome.captures, c.captures) << Narrow(c.text);
    // The closing backslash demands the end of the text, so a match has to consume all of it.
    EXPECT_EQ(outcome.position, c.text.size()) << Narrow(c.text);
  }
}

// A capture around a keyword stores the word as found in the text, which lets a caller see whether
// that part was present. In " a then b" the missing else group still adds two empty strings, so
// the indexes of later captures do not shift.
TEST(FormatPattern, DirectiveStatements) {
  Outcome when = Match(u" (%x) [(&!then&) (%x)] [(&!else&) (%x)]\\", u" a then b");
  EXPECT_TRUE(when.matched) << when.message;
  EXPECT_EQ(when.captures, (std::vector<std::u16string>{u"a ", u"then", u"b", u"", u""}));

  // Eight captures whichever parts are present.
  const std::u16string_view loop =
      u" [(%t) | (%x)] [&!as& (%t) [:= (%x)]] [{&!to& (%x)|&!while& (%x)}] [{&!step& (%x)|&!by& (%x)}]\\";
  // The bar inside [ ] is an ordinary symbol of the text, unlike the one inside { }. "e | list "
  // fills captures 0 and 1, and "to 3" fills capture 4.
  Outcome each = Match(loop, u" e | list to 3");
  EXPECT_TRUE(each.matched) << each.message;
  EXPECT_EQ(each.captures, (std::vector<std::u16string>{u"e", u"list ", u"", u"", u"3", u"", u"", u""}));
  // The first group starts well, since "as" is a token, but then meets "i" where it needs the bar.
  // The group is given up and its capture of "as" must be dropped: captures 0 and 1 are empty, and
  // reading resumes at "as" for the second group.
  Outcome counted = Match(loop, u" as i := 1 while i < 9 by i += 2");
  EXPECT_TRUE(counted.matched) << counted.message;
  EXPECT_EQ(counted.captures, (std::vector<std::u16string>{u"", u"", u"i", u"1 ", u"", u"i < 9 ", u"", u"i += 2"}));
}

// An alternative that was not taken adds empty strings for its captures, so index 0 is the "to"
// value and index 1 the "while" value whichever one matched.
TEST(FormatPattern, ChoiceContributesEveryCapture) {
  const std::u16string_view pattern = u"{&!to& (%x)|&!while& (%x)}\\";
  Outcome to = Match(pattern, u"to 5");
  EXPECT_TRUE(to.matched) << to.message;
  EXPECT_EQ(to.captures, (std::vector<std::u16string>{u"5", u""}));
  Outcome loop = Match(pattern, u"WHILE x");
  EXPECT_TRUE(loop.matched) << loop.message;
  EXPECT_EQ(loop.captures, (std::vector<std::u16string>{u"", u"x"}));
  // None matches: the message of the last alternative tried.
  Outcome none = Match(pattern, u"until y");
  EXPECT_FALSE(none.matched);
  EXPECT_EQ(none.message, Ansi(u8"until が while と一致しません。"));
}

// Skipping the outer group must also count the captures of groups nested in it: the empty text
// gives two empty strings, just as "A x" gives "x" and one empty string for the inner group.
TEST(FormatPattern, OptionalGroupsCountTheirCaptures) {
  const std::u16string_view pattern = u"[&!a& (%t) [(%t)]]\\";
  Outcome absent = Match(pattern, u"");
  EXPECT_TRUE(absent.matched) << absent.message;
  EXPECT_EQ(absent.captures, (std::vector<std::u16string>{u"", u""}));
  Outcome present = Match(pattern, u"A x");
  EXPECT_TRUE(present.matched) << present.message;
  EXPECT_EQ(present.captures, (std::vector<std::u16string>{u"x", u""}));

  // MatchFormat empties the caller's array first.
  EStreamWideString stream(u"a");
  EStreamWideString format(u"(%t)");
  EString message;
  Captures captures;
  captures.Add(new EWideString(u"old"));
  captures.Add(new EWideString(u"older"));
  EXPECT_EQ(stream.MatchFormat(format, message, &captures), nullptr);
  EXPECT_EQ(Strings(captures), (std::vector<std::u16string>{u"a"}));
}

// ---------------------------------------------------------------------------
// Elements

TEST(FormatPattern, Elements) {
  // Some rows worth tracing: "- 42z" ends at 4, because %n takes a sign, blanks after it and the
  // digits. %c; stops in front of the semicolon at 5, and only a further ; in the pattern moves on
  // to 6. In "x [y] z" the blank after x has already taken the text's blank, so the one after the
  // absent group must accept none at all.
  ExpectMatches({
      {u"%n", u"", true, 0, {}},
      {u"%n", u"   ", true, 3, {}},
      {u"%n", u"- 42z", true, 4, {}},
      {u"%n", u"+7", true, 2, {}},
      {u"%41", u"AB", true, 1, {}},
      {u"%0D", u"\r", true, 1, {}},
      {u"%41", u"a", false, 0, {}},
      {u"\\((%t)\\)", u"(abc)", true, 5, {u"abc"}},
      {u"&!then&", u"THEN", true, 4, {}},
      {u"&!the&", u"then", false, 0, {}},  // a token element takes a whole token
      {u"then", u"Then", false, 0, {}},
      {u"&+ab&", u"aBc", true, 2, {}},
      {u"&ab&", u"aB", false, 0, {}},
      {u"&a b&", u"a b", true, 3, {}},
      {u"&a\\&b&", u"a&b", true, 3, {}},
      {u"%c;", u"ab cd;x", true, 5, {}},
      {u"(%c;);", u"ab cd;x", true, 6, {u"ab cd"}},
      {u"%t%t", u"ab+", true, 3, {}},
      {u"x\\", u"x  ", true, 3, {}},
      {u"a:=b", u"a:=b", true, 4, {}},
      {u"%s;", u"a b;", true, 4, {}},
      {u"(%t) (%t)", u"abc  def", true, 8, {u"abc", u"def"}},
      {u"x [y] z", u"x z", true, 3, {}},
  });
}

// A leading minus negates a set, a minus between two units makes a range, and an escaped minus
// stands for itself: <a-c>* takes three units of "abcd", while <a\-c>* takes "a-c" and stops at b.
// A negated set still needs a unit to test, so <-a> fails on an empty text.
TEST(FormatPattern, Sets) {
  struct Case {
    std::u16string_view pattern;
    std::u16string_view text;
    bool matched;
    uint32_t position;
  } cases[] = {
      {u"<0-9>*", u"123a", true, 3},    {u"<0-9>", u"123", true, 1},      {u"<-0-9>", u"a1", true, 1},
      {u"<-0-9>", u"1a", false, 0},     {u"<\\-+>*", u"-+-x", true, 3},    {u"<a-c>*", u"abcd", true, 3},
      {u"<a\\-c>*", u"a-cb", true, 3},  {u"<%41%42>*", u"ABC", true, 2},   {u"<%>", u"%", true, 1},
      {u"<あい>*", u"いあう", true, 2}, {u"<-あ>", u"あ", false, 0},       {u"<-あ>", u"x", true, 1},
      {u"<-a>", u"", false, 0},         {u"<--/>", u"a", true, 1},          {u"<--/>", u"!", false, 0},
      {u"<a>* b", u"aa b", true, 4},    {u"<a>", u"", false, 0},
  };
  for (const auto& c : cases) {
    Outcome outcome = Match(c.pattern, c.text);
    EXPECT_EQ(outcome.matched, c.matched) << Narrow(c.pattern) << " on " << Narrow(c.text);
    EXPECT_EQ(outcome.position, c.position) << Narrow(c.pattern) << " on " << Narrow(c.text);
    if (!c.matched) {
      EXPECT_EQ(outcome.message, Ansi(u8"文字コードが適合しません。"));
    }
  }
}

// A failure has to put the stream back where the match began, even after several elements
// succeeded. For "z a b d" from 2, both a and b match before d is refused, and the position
// returns to 2. Rows with a start other than 0 tell this apart from a plain rewind.
TEST(FormatPattern, FailuresKeepThePosition) {
  struct Case {
    std::u16string_view pattern;
    std::u16string_view text;
    uint32_t start;
    const char8_t* message;
  } cases[] = {
      {u"(%t)\\", u"a b", 0, u8"末尾に不正な文字を発見しました。"},
      {u"(%t)\\", u"x a b", 2, u8"末尾に不正な文字を発見しました。"},
      {u"If", u"While", 0, u8"While が If と一致しません。"},
      {u"%41", u"a", 0, u8"a が A と一致しません。"},
      {u"&+ab&", u"ac", 0, u8"ac が ab と一致しません。"},
      {u"&abc&", u"ab", 0, u8"ab が abc と一致しません。"},
      {u"%c;", u"abc", 0, u8"; 記号が見つかりません。"},
      {u"%n", u"abc", 0, u8"10進数字列ではありません。"},
      {u"%n", u"- x", 0, u8"10進数字列ではありません。"},
      {u"a %x z", u"a b c", 0, u8"適合する書式が見つかりません。"},
      {u"x [y] z", u"x q", 0, u8"q が z と一致しません。"},
      {u"a b c", u"z a b d", 2, u8"d が c と一致しません。"},
  };
  for (const auto& c : cases) {
    Outcome outcome = Match(c.pattern, c.text, c.start);
    EXPECT_FALSE(outcome.matched) << Narrow(c.pattern) << " on " << Narrow(c.text);
    EXPECT_EQ(outcome.message, Ansi(c.message)) << Narrow(c.pattern) << " on " << Narrow(c.text);
    EXPECT_EQ(outcome.position, c.start) << Narrow(c.pattern) << " on " << Narrow(c.text);
  }

  // Without a message object the element reports the fixed texts.
  EStreamWideString stream(u"abc");
  // The compiled elements are tried one at a time, without MatchFormat around them. "x%c;" gives
  // exactly two: the word x, which "abc" does not match, and the search for a semicolon, which
  // finds none. Neither may move the stream.
  Pattern root;
  EString message;
  EStreamWideString format(u"x%c;");
  ASSERT_EQ(stream.ParseFormat(root, format, message), 0);
  EXPECT_STREQ(stream.MatchElement(*root.GetAt(0), nullptr, nullptr), base::AnsiLiteral(u8"文字列が一致しません。"));
  EXPECT_STREQ(stream.MatchElement(*root.GetAt(1), nullptr, nullptr), base::AnsiLiteral(u8"閉じ記号が見つかりません。"));
  EXPECT_EQ(stream.GetPosition(), 0u);
}

// ---------------------------------------------------------------------------
// Compiling

TEST(FormatPattern, CompileErrors) {
  // Rows with near misses: %T is refused although %t exists, so type letters depend on case, and
  // %4a is refused because a lower-case a is not taken as a hexadecimal digit.
  struct Case {
    std::u16string_view pattern;
    const char8_t* message;
  } cases[] = {
      {u"%", u8"% は定義されていないトークンタイプの指定です。"},
      {u"a %q", u8"%q は定義されていないトークンタイプの指定です。"},
      {u"%T", u8"%T は定義されていないトークンタイプの指定です。"},
      {u"((", u8"() 括弧が二重に定義されています。"},
      {u"(a))", u8"')' 括弧に対応する '(' 括弧がありません。"},
      {u")", u8"')' 括弧に対応する '(' 括弧がありません。"},
      {u"%4x", u8"%## による文字コードの書式が不正です。"},
      {u"%4a", u8"%## による文字コードの書式が不正です。"},
      {u"%4", u8"%## による文字コードの書式が不正です。"},
      // An error inside a group is the error of the whole pattern.
      {u"x [ (( ]", u8"() 括弧が二重に定義されています。"},
      {u"{a|)}", u8"')' 括弧に対応する '(' 括弧がありません。"},
  };
  for (const auto& c : cases) {
    // The pattern starts at unit 2, behind two filler units. After an error its position must be 2
    // again, which a reset to 0 would not satisfy.
    EStreamWideString pattern = Text(u"##" + std::u16string(c.pattern));
    pattern.SetPosition(2);
    EStreamWideString stream(u"text");
    Pattern root;
    EString message;
    EXPECT_NE(stream.ParseFormat(root, pattern, message), 0) << Narrow(c.pattern);
    EXPECT_EQ(std::string(message.GetText()), Ansi(c.message)) << Narrow(c.pattern);
    EXPECT_EQ(pattern.GetPosition(), 2u) << Narrow(c.pattern);
    // Elements compiled before the error are dropped as well: in "a %q" the word a comes first,
    // yet the root ends up empty.
    EXPECT_EQ(root.GetCount(), 0u) << Narrow(c.pattern);

    // The same error seen through MatchFormat carries a prefix, so a caller can tell a bad pattern
    // from a text that does not match.
    Outcome outcome = Match(c.pattern, u"text");
    EXPECT_FALSE(outcome.matched);
    EXPECT_EQ(outcome.message, Ansi(u8"書式構文のエラー：") + Ansi(c.message)) << Narrow(c.pattern);
  }
}

// One pattern with each kind of element, compared with the compiled list in order. Two leading
// blanks become a single Blanks element. The star after the set leaves no element of its own, as
// the choice follows directly, whereas the star after the closing round bracket becomes a Repeat.
TEST(FormatPattern, CompiledElements) {
  EStreamWideString stream;
  Pattern root;
  EString message;
  EStreamWideString format(u"  If&!x&&+y&\\z%41%c)%t%s%x%n<-a%C3\u3042>*{p|q r}[s]( )*\\");
  ASSERT_EQ(stream.ParseFormat(root, format, message), 0) << message.GetText();
  struct Expected {
    int32_t kind;
    uint32_t flags;
    std::u16string text;
  } expected[] = {
      {Pattern::Blanks, 0, u""},       {Pattern::Token, 0, u"If"},       {Pattern::Token, 1, u"x"},
      {Pattern::Literal, 1, u"y"},     {Pattern::Literal, 0, u"z"},      {Pattern::Literal, 0, u"A"},
      {Pattern::ToSymbol, 0, u")"},    {Pattern::AnyToken, 0, u""},      {Pattern::SkipUnits, 0, u""},
      {Pattern::SkipTokens, 0, u""},   {Pattern::Number, 0, u""},        {Pattern::Set, 6, u"\u00C3\u3042"},
      {Pattern::Choice, 0, u""},       {Pattern::Optional, 0, u""},      {Pattern::CaptureBegin, 0, u""},
      {Pattern::Blanks, 0, u""},       {Pattern::CaptureEnd, 0, u""},    {Pattern::Repeat, 0, u""},
      {Pattern::End, 0, u""},
  };
  ASSERT_EQ(root.GetCount(), std::size(expected));
  for (uint32_t i = 0; i < root.GetCount(); ++i) {
    const Pattern& element = *root.GetAt(i);
    EXPECT_EQ(element.GetKind(), expected[i].kind) << "element " << i;
    EXPECT_EQ(element.GetFlags(), expected[i].flags) << "element " << i;
    EXPECT_EQ(Units(element.GetText()), expected[i].text) << "element " << i;
    EXPECT_EQ(element.GetParent(), &root) << "element " << i;
  }
  // GetSet holds the units as they were listed, not the outcome of the negation: it contains a
  // although the set is written as <-a...>. The listed units beyond ASCII are found in the
  // element's text instead. Code that tests a unit has to combine both with the flags.
  const Pattern& set = *root.GetAt(11);
  EXPECT_TRUE(set.GetSet().Contains(u'a'));
  EXPECT_FALSE(set.GetSet().Contains(u'b'));
  const Pattern& choice = *root.GetAt(12);
  // Each alternative is a Sequence whose parent is the choice, so "q r" keeps its three elements
  // together.
  ASSERT_EQ(choice.GetCount(), 2u);
  EXPECT_EQ(choice.GetAt(0)->GetKind(), Pattern::Sequence);
  EXPECT_EQ(choice.GetAt(0)->GetParent(), &choice);
  EXPECT_EQ(choice.GetAt(1)->GetCount(), 3u);  // q, blanks, r
  EXPECT_STREQ(root.GetClassName(), "EPtrArray");
}

TEST(FormatPattern, DeepNestingIsASyntaxError) {
  // Groups up to the limit compile and match; one more level is an error,
  // however deep the text goes.
  const auto depth = static_cast<int>(Pattern::kMaxGroupDepth);
  // Brackets nested exactly to the limit must still work; one more pair on each side gives the
  // error.
  Outcome deepest = Match(Repeated(u"[", depth) + u"x" + Repeated(u"]", depth), u"x");
  EXPECT_TRUE(deepest.matched) << deepest.message;
  EXPECT_EQ(deepest.position, 1u);
  const std::string too_deep = Ansi(u8"書式構文のエラー：") + Ansi(u8"書式の括弧の入れ子が深すぎます。");
  EXPECT_EQ(Match(Repeated(u"[", depth + 1) + u"x" + Repeated(u"]", depth + 1), u"x").message, too_deep);
  // These patterns never close their groups and go far beyond the limit; "{[" alone opens 20000
  // levels. The depth has to be checked on the way down, or recursion could exhaust the stack
  // before any missing bracket is noticed.
  for (const char16_t* opener : {u"[", u"{", u"{[", u"[x|"}) {
    Outcome outcome = Match(Repeated(opener, 10000), u"x");
    EXPECT_FALSE(outcome.matched);
    EXPECT_EQ(outcome.message, too_deep) << Narrow(opener);
  }
}

// ---------------------------------------------------------------------------
// Repeats and searches that must end

TEST(FormatPattern, RepeatsThatConsumeNothingEnd) {
  // An empty literal && matches without moving, so repeating it for as long as it matches would
  // never end; a round that consumes nothing has to stop the loop. With "a b c" the capture rounds
  // end at 2, 4 and 5, the last one accepting no blank at the end.
  ExpectMatches({
      {u" *x", u"  x", true, 3, {}},
      {u"&&*", u"ab", true, 0, {}},
      {u"[&&]*", u"a", true, 0, {}},
      {u"{x|&&}*", u"y", true, 0, {}},
      {u"%t*", u"", true, 0, {}},
      {u"%s*", u"a", true, 0, {}},
      {u"%x*\\", u"", true, 0, {}},
      {u"<a>**", u"aa", true, 2, {}},
      // Each round captures; the round at the end consumes nothing and stops.
      {u"[(%t) ]*\\", u"a b c", true, 5, {u"a", u"b", u"c"}},
      // A repeated choice matches its alternatives again.
      {u"{a |b }*\\", u"a b a", true, 5, {}},
  });
}

TEST(FormatPattern, LongRowsOfGroupsSearchOnce) {
  // Twenty thousand empty groups between a skip and its anchor, forty
  // choices whose every alternative leads past them, and a repeated group
  // that offers nothing: each search ends at once.
  const std::vector<std::u16string> captured{u"a b "};
  // The skip must look past every group that may be empty to find its anchor z. Following each
  // path through forty two-way choices would mean 2^40 attempts, so shared continuations may be
  // examined only once. The anchor is at unit 4, which makes the capture "a b " and the final
  // position 5.
  for (const std::u16string& pattern :
       {u"(%x)" + Repeated(u"[]", 20000) + u" z", u"(%x)" + Repeated(u"{|}", 40) + u" z", std::u16string(u"(%x) []* z"),
        u"(%x)" + Repeated(u"[[]]", 5000) + u" [q] z"}) {
    Outcome outcome = Match(pattern, u"a b z");
    EXPECT_TRUE(outcome.matched) << outcome.message;
    EXPECT_EQ(outcome.captures, captured);
    EXPECT_EQ(outcome.position, 5u);
  }
}

// ---------------------------------------------------------------------------
// Find, replace and expand

TEST(FormatPattern, Find) {
  // The result is the index of the earliest match, not of the first alternative: {b|c} in "a c b"
  // gives 2, where c stands. A pattern that does not compile gives -1, the same as no match, so
  // the result alone does not tell them apart.
  struct Case {
    std::u16string_view pattern;
    std::u16string_view text;
    int32_t found;
  } cases[] = {
      {u"b", u"a b c", 2},    {u"{b|c}", u"a c b", 2}, {u"z", u"a b", -1},   {u"%", u"a", -1},
      {u"[z] c", u"a b c", 4}, {u"(b) c", u"a b c", 2}, {u"&b c&", u"ab c", 1}, {u"\\", u"ab  ", 4},
      {u"{z|\\}", u"ab", -1},  // a choice found only at the end is not found
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Text(c.text);
    EStreamWideString pattern = Text(c.pattern);
    EXPECT_EQ(stream.FindFormat(pattern, 6), c.found) << Narrow(c.pattern) << " in " << Narrow(c.text);
    // Searching leaves the text stream where it was; a caller that wants to continue at the match
    // has to move it.
    EXPECT_EQ(stream.GetPosition(), 0u);
  }
}

TEST(FormatPattern, Replace) {
  // In "a=1" capture 0 is "a" and capture 1 is "1", so %1%:%0% writes "1:a", and the text between
  // matches is copied through. The final position is the end of the last match, not of the text:
  // "a  b" with < >* ends at 3, though the b behind it still reaches the output.
  struct Case {
    std::u16string_view text;
    uint32_t start;
    std::u16string_view pattern;
    std::u16string_view template_text;
    std::u16string_view output;
    uint32_t position;
  } cases[] = {
      {u"a=1, b=2", 0, u"(%t)=(%t)", u"%1%:%0%", u"1:a, 2:b", 8},
      {u"x=1 y=2", 4, u"(%t)=(%t)", u"%1%:%0%", u"2:y", 7},  // text before the start is left out
      {u"a c a b", 0, u"a b", u"X", u"a c X", 7},             // the first anchor does not lead to a match
      {u"ab", 0, u"&&", u"-", u"-a-b-", 2},                   // empty matches step on
      {u"a  b", 0, u"< >*", u"_", u"a_b", 3},
      {u"a  b", 0, u" ", u"_", u"a  b", 0},  // blanks alone are no anchor: nothing is found
      {u"abc", 0, u"z", u"-", u"abc", 0},
      {u"f(1) + f(22)", 0, u"f\\((<0-9>*)\\)", u"[%0%]", u"[1] + [22]", 12},
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Text(c.text);
    stream.SetPosition(c.start);
    EStreamWideString pattern = Text(c.pattern);
    // Filled beforehand so that an output left alone can be told from one that was written.
    // Finding no match is not an error: the result is null and the output receives the unchanged
    // text.
    EWideString output(u"untouched");
    EXPECT_EQ(stream.ReplaceFormat(output, pattern, EWideString(c.template_text.data(),
                                                                static_cast<int32_t>(c.template_text.size())),
                                   6),
              nullptr);
    EXPECT_EQ(Units(output), c.output) << Narrow(c.pattern) << " on " << Narrow(c.text);
    EXPECT_EQ(stream.GetPosition(), c.position) << Narrow(c.pattern) << " on " << Narrow(c.text);
  }

  EStreamWideString stream(u"abc");
  EStreamWideString bad(u"((");
  EWideString output(u"untouched");
  // Messages are code page 932 text.
  EXPECT_STREQ(stream.ReplaceFormat(output, bad, EWideString(u"-"), 6),
               "\x8F\x91\x8E\xAE\x8D\x5C\x95\xB6\x82\xCC\x83\x47\x83\x89\x81\x5B");
  EXPECT_EQ(Units(output), u"untouched");

  // The output may be the stream itself.
  EStreamWideString self(u"a-b-c");
  // If the result were built directly in the output, it would overwrite the text still being
  // searched.
  EStreamWideString dash(u"-");
  EXPECT_EQ(self.ReplaceFormat(self, dash, EWideString(u"+"), 6), nullptr);
  EXPECT_EQ(Units(self), u"a+b+c");
}

// The field number is read leniently: blanks, a sign and trailing letters are accepted, while a
// field that starts with a letter gives nothing rather than capture 0. In "%%%" the first two
// signs make one percent sign and the third, unclosed, stays. 4294967296 is 2^32; cut to 32 bits
// it would be 0 and wrongly give "x".
TEST(FormatPattern, Expand) {
  struct Case {
    std::u16string_view template_text;
    std::u16string_view result;
  } cases[] = {
      {u"[%0%][%%][%9%]", u"[x][%][]"},
      {u"no fields", u"no fields"},
      {u"a%0", u"a%0"},  // without its closing sign the field stays as it is
      {u"%1%%0%", u"yx"},
      {u"% 1 %", u"y"},
      {u"%+1%", u"y"},
      {u"%-1%", u""},
      {u"%-0%", u"x"},
      {u"%1a%", u"y"},
      {u"%a1%", u""},
      {u"%1 0%", u""},
      {u"%%%", u"%%"},
      // Field numbers beyond any capture are out of range, not wrapped.
      {u"%4294967296%", u""},
      {u"%99999999999999999999999%", u""},
  };
  Captures captures;
  captures.Add(new EWideString(u"x"));
  captures.Add(new EWideString(u"y"));
  // ExpandFormat rewrites the template passed to it, in place; the stream it is called on stays
  // empty throughout and adds nothing.
  EStreamWideString unused;
  for (const auto& c : cases) {
    EStreamWideString expanded = Text(c.template_text);
    EXPECT_EQ(unused.ExpandFormat(expanded, captures), 0);
    EXPECT_EQ(Units(expanded), c.result) << Narrow(c.template_text);
    EXPECT_EQ(expanded.GetPosition(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Refinement through the token slots

TEST(FormatPattern, MatchingGoesThroughTheTokenSlots) {
  // %s steps over whole strings, %x over tokens.
  Outcome units = Match<QuotedStream>(u"(%s);", u"\"a;b\" ;");
  EXPECT_TRUE(units.matched) << units.message;
  EXPECT_EQ(units.captures, (std::vector<std::u16string>{u"\"a;b\" "}));
  Outcome tokens = Match<QuotedStream>(u"(%x);", u"\"a;b\" ;");
  EXPECT_TRUE(tokens.matched) << tokens.message;
  EXPECT_EQ(tokens.captures, (std::vector<std::u16string>{u"\"a"}));
  EXPECT_EQ(Match<QuotedStream>(u"%c;", u"\"a;b\" ;").position, 6u);

  // The pattern's own tokens come from the pattern stream's slot: ">="
  // is one token for both streams here, and two for the base stream.
  EXPECT_TRUE(Match<QuotedStream>(u"x >= 1\\", u"x >= 1").matched);
  // Splitting ">=" in two does no harm as long as the text and the pattern are split the same way.
  // With a plain pattern on a quoted text the pattern asks for ">" and the text offers ">=", so
  // the match fails.
  EXPECT_TRUE(Match<EStreamWideString>(u"x >= 1\\", u"x >= 1").matched);
  QuotedStream text(u"x >= 1");
  EStreamWideString base_pattern(u"x >= 1\\");
  EString message;
  EXPECT_STREQ(text.MatchFormat(base_pattern, message, nullptr), base::AnsiLiteral(u8">= が > と一致しません。"));

  QuotedStream stream(u"\"a;b\" ;");
  QuotedStream semicolon(u";");
  EXPECT_EQ(stream.FindFormat(semicolon, 6), 2);
  // The pattern is read from its stream's current position, so it is rewound before being used
  // again. The last argument changes what is searched: 6 finds the semicolon within the quotes at
  // 2, 5 passes over the string and finds the one at 6.
  semicolon.SetPosition(0);
  EXPECT_EQ(stream.FindFormat(semicolon, 5), 6);
}

}  // namespace
